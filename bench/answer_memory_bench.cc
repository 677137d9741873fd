// Measures the real program's peak memory when the outside world answers
// with the costliest shapes that fit under the body bounds: arrays of small
// values and objects of many members under every key the program keeps,
// nesting at the reader's bounds and long texts, each just under the bound
// of its service. The figure that counts is each shape's peak over the peak
// of a normal tick; the goal is at most 32 MB above it.
//
// Run: tools/bench answer_memory_bench (or build-bench/bench/answer_memory_bench).
// Takes about a minute.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "poller/address_lookup.h"
#include "provider/provider_client.h"
#include "testing/child_process.h"
#include "testing/fake_internet.h"

namespace tarnvik {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildProcess;
using testing::FakeInternet;
using testing::FakeRequest;
using testing::FakeResponse;

constexpr char kZone[] = "bench-zone";
constexpr char kToken[] = "bench-token";
constexpr long kGoalKb = 32 * 1024;

enum class Service { kNone, kAddress, kProvider };

struct Shape {
  const char* name;
  Service service;  // whose answer it is
  std::string body;
};

// `element` repeated, comma-separated, between `head` and `tail`, as many
// times as keep the whole within `bound` bytes.
std::string Fill(const std::string& head, const std::string& element, const std::string& tail,
                 std::size_t bound) {
  std::string body = head;
  if (element.empty()) return body + tail;
  const std::size_t room = bound - head.size() - tail.size();
  while (body.size() - head.size() + element.size() + 1 <= room) {
    if (body.size() > head.size()) body += ',';
    body += element;
  }
  return body + tail;
}

std::string Nested(const std::string& head, std::size_t depth, const std::string& tail) {
  return head + std::string(depth, '[') + std::string(depth, ']') + tail;
}

// A listing page of one page in all, with `errors`, `messages` and `result`
// as given, filled to the provider's bound at the element of the one that
// holds "@".
std::string Listing(const std::string& errors, const std::string& messages,
                    const std::string& result, const std::string& element) {
  const std::string page = R"({"success":true,"errors":)" + errors + R"(,"messages":)" + messages +
                           R"(,"result":)" + result +
                           R"(,"result_info":{"page":1,"per_page":50,"count":1,"total_count":1,)"
                           R"("total_pages":1}})";
  const std::size_t at = page.find('@');
  return Fill(page.substr(0, at), element, page.substr(at + 1), kMaxProviderAnswer);
}

std::vector<Shape> Shapes() {
  const std::size_t address = kMaxAddressAnswer;
  const std::string record = R"({"id":"id-a","name":"a.example.com","type":"A","data":)";
  return {
      {"normal tick", Service::kNone, ""},
      {"address: ip array of 0", Service::kAddress, Fill(R"({"ip":[)", "0", "]}", address)},
      {"address: ip array of []", Service::kAddress, Fill(R"({"ip":[)", "[]", "]}", address)},
      {"address: ip object of members", Service::kAddress,
       Fill(R"({"ip":{)", R"("a":0)", "}}", address)},
      {"address: ip repeated", Service::kAddress, Fill("{", R"("ip":"192.0.2.1")", "}", address)},
      {"address: ip nested 512", Service::kAddress, Nested(R"({"ip":)", 511, "}")},
      {"address: skipped nesting 10000", Service::kAddress,
       Nested(R"({"x":)", 9999, R"(,"ip":"192.0.2.1"})")},
      {"address: long ip text", Service::kAddress,
       Fill(R"({"ip":")", std::string(address - 16, 'a'), "\"}", address)},
      {"provider: errors array of 0", Service::kProvider, Listing("[@]", "[]", "[]", "0")},
      {"provider: errors array of {}", Service::kProvider, Listing("[@]", "[]", "[]", "{}")},
      {"provider: errors of long messages", Service::kProvider,
       Listing("[@]", "[]", "[]", R"({"code":1,"message":")" + std::string(1000, 'm') + "\"}")},
      {"provider: messages array of 0", Service::kProvider, Listing("[]", "[@]", "[]", "0")},
      {"provider: messages array of {}", Service::kProvider, Listing("[]", "[@]", "[]", "{}")},
      {"provider: result array of {}", Service::kProvider, Listing("[]", "[]", "[@]", "{}")},
      {"provider: result array of small records", Service::kProvider,
       Listing("[]", "[]", "[@]", R"({"name":"a"})")},
      {"provider: data array of 0", Service::kProvider,
       Listing("[]", "[]", "[" + record + "[@]}]", "0")},
      {"provider: data array of []", Service::kProvider,
       Listing("[]", "[]", "[" + record + "[@]}]", "[]")},
      {"provider: meta object of members", Service::kProvider,
       Listing("[]", "[]", R"([{"id":"id-a","name":"a.example.com","meta":{@}}])", R"("a":0)")},
      {"provider: data nested 512", Service::kProvider,
       Listing("[]", "[]", "[" + record + Nested("", 508, "") + "}]@", "")},
      {"provider: skipped nesting 10000", Service::kProvider,
       Listing("[]", "[]", R"([{"x":)" + Nested("", 9996, "") + "}]@", "")},
      {"provider: long name", Service::kProvider,
       Listing("[]", "[]", R"([{"id":"id-a","name":"@"}])", std::string(1000, 'n'))},
      {"provider: repeated kept key", Service::kProvider,
       Listing("[]", "[]", "[{@}]", R"("id":"id-a")")},
  };
}

// Runs the program against `shape` until it stops or has held the answer for
// two ticks, and returns its peak resident memory in kB.
long PeakKb(const Shape& shape) {
  Result<std::unique_ptr<FakeInternet>> internet = FakeInternet::Start(kZone, kToken);
  if (!internet) {
    std::fprintf(stderr, "cannot start the fakes: %s\n", internet.error().message().c_str());
    std::exit(1);
  }
  (*internet)->zone().Add({{"id", "id-a"}, {"name", "a.example.com"}, {"type", "A"}});
  const std::string body = shape.body;
  if (shape.service == Service::kAddress) {
    (*internet)->address_service().SetHandler(
        [body](const FakeRequest&) { return testing::Reply(200, body); });
  } else if (shape.service == Service::kProvider) {
    (*internet)->InterceptProvider([body](const FakeRequest& request) -> std::optional<FakeResponse> {
      if (request.target.find('?') == std::string::npos) return std::nullopt;
      return testing::Reply(200, body);
    });
  }
  std::unique_ptr<ChildProcess> program = (*internet)->StartProgram(
      TARNVIK_BINARY, testing::MakeTempDir(), R"([{"name":"a.example.com"}])", 1);
  for (int i = 0; i < 600; ++i) {  // at most a minute
    if (program->WaitForExit(milliseconds(100))) {
      const std::string out = program->Stdout();
      const std::size_t last_line = out.size() < 2 ? 0 : out.rfind('\n', out.size() - 2) + 1;
      std::printf("    stopped: %s", out.substr(last_line).c_str());
      return program->peak_resident_at_exit_kb();
    }
    if (program->WaitForOutput("sent record update.", milliseconds(0), 2)) break;
  }
  return program->Usage().peak_resident_kb;
}

}  // namespace
}  // namespace tarnvik

int main() {
  using tarnvik::Shape;
  long normal_kb = 0;
  long worst_kb = 0;
  for (const Shape& shape : tarnvik::Shapes()) {
    const long peak_kb = tarnvik::PeakKb(shape);
    if (shape.service == tarnvik::Service::kNone) normal_kb = peak_kb;
    const long above_kb = peak_kb - normal_kb;
    if (above_kb > worst_kb) worst_kb = above_kb;
    std::printf("%-40s %7zu bytes: peak RSS %7ld kB, %+7ld kB over a normal tick\n", shape.name,
                shape.body.size(), peak_kb, above_kb);
    std::fflush(stdout);
  }
  std::printf("worst: %+ld kB over a normal tick (goal: at most %+ld kB): %s\n", worst_kb,
              tarnvik::kGoalKb, worst_kb <= tarnvik::kGoalKb ? "met" : "MISSED");
  return worst_kb <= tarnvik::kGoalKb ? 0 : 1;
}
