// Measures the real program's peak memory when the outside world answers
// with the costliest shapes that fit under the body bounds: arrays of small
// values and objects of many members under every key the program keeps,
// nesting at the reader's bounds and long texts, each just under the bound
// of its service. The figure that counts is each shape's peak over the peak
// of a normal tick; the goal is at most 32 MB above it.
//
// Run: tools/bench answer_memory_bench (or build-bench/bench/answer_memory_bench).
// Takes about a minute; needs GNU time (/usr/bin/time), which tools/bench
// installs.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "poller/address_lookup.h"
#include "provider/provider_client.h"
#include "provider/response_envelope.h"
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
// times as keep the whole within `bound` bytes, and at most `count` times.
std::string Fill(const std::string& head, const std::string& element, const std::string& tail,
                 std::size_t bound, std::size_t count = SIZE_MAX) {
  std::string body = head;
  if (element.empty()) return body + tail;
  const std::size_t room = bound - head.size() - tail.size();
  for (std::size_t i = 0; i < count && body.size() - head.size() + element.size() + 1 <= room;
       ++i) {
    if (i > 0) body += ',';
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
                    const std::string& result, const std::string& element,
                    std::size_t count = SIZE_MAX) {
  const std::string page = R"({"success":true,"errors":)" + errors + R"(,"messages":)" + messages +
                           R"(,"result":)" + result +
                           R"(,"result_info":{"page":1,"per_page":50,"count":1,"total_count":1,)"
                           R"("total_pages":1}})";
  const std::size_t at = page.find('@');
  return Fill(page.substr(0, at), element, page.substr(at + 1), kMaxProviderAnswer, count);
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
      // Just under the bound on kept values as well (the envelope and its
      // result_info keep a dozen).
      {"provider: errors of 9,980 {}", Service::kProvider,
       Listing("[@]", "[]", "[]", "{}", kMaxAnswerValues - 20)},
      {"provider: result of 9,980 {}", Service::kProvider,
       Listing("[]", "[]", "[@]", "{}", kMaxAnswerValues - 20)},
      {"provider: result of 4,990 long names", Service::kProvider,
       Listing("[]", "[]", "[@]", R"({"name":")" + std::string(190, 'n') + "\"}",
               kMaxAnswerValues / 2 - 20)},
      {"provider: data array of 9,980 0", Service::kProvider,
       Listing("[]", "[]", "[" + record + "[@]}]", "0", kMaxAnswerValues - 20)},
      {"provider: meta of 9,980 long keys", Service::kProvider,
       Listing("[]", "[]", R"([{"id":"id-a","name":"a.example.com","meta":{@}}])",
               "\"" + std::string(90, 'k') + "\":0", kMaxAnswerValues - 20)},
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

// The pid of `parent`'s first child, or 0.
int ChildOf(int parent) {
  const std::string path =
      "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  std::ifstream children(path);
  int pid = 0;
  children >> pid;
  return pid;
}

struct Measured {
  long peak_kb = 0;
  std::string stop;  // the program's last line when it stopped by itself
};

// Runs the program against `shape` until it stops or has held the answer for
// two ticks, and returns its peak resident memory. GNU time starts it with a
// fork of its own, so the figure is the program's alone; a peak read from
// /proc would be lost when the program stops at once after it.
Measured Measure(const Shape& shape) {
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
  const std::string dir = testing::MakeTempDir();
  // With its id, the record is updated whatever the listing holds.
  testing::WriteFile(dir + "/records.json", R"([{"name":"a.example.com","id":"id-a"}])");
  const std::string peak_file = dir + "/peak";
  ChildProcess timed("/usr/bin/time",
                     {"time", "-f", "%M", "-o", peak_file, TARNVIK_BINARY, "-zone-id", kZone,
                      "-api-token", kToken, "-records-file-name", "records.json", "-frequency", "1"},
                     (*internet)->Environment(), dir);
  Measured measured;
  bool stopped = false;
  for (int i = 0; i < 600 && !stopped; ++i) {  // at most a minute
    stopped = timed.WaitForExit(milliseconds(100)).has_value();
    if (!stopped && timed.WaitForOutput("sent record update.", milliseconds(0), 2)) break;
  }
  if (stopped) {
    const std::string out = timed.Stdout();
    const std::size_t line = out.size() < 2 ? 0 : out.rfind('\n', out.size() - 2) + 1;
    measured.stop = out.substr(line, 160);
    if (measured.stop.ends_with('\n')) measured.stop.pop_back();
  } else {
    const int program = ChildOf(timed.pid());
    if (program > 0) kill(program, SIGKILL);
    timed.WaitForExit(seconds(10));
  }
  // GNU time writes a note before the figure when the program was killed.
  std::ifstream figures(peak_file);
  for (std::string line; std::getline(figures, line);) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
      measured.peak_kb = std::stol(line);
    }
  }
  return measured;
}

}  // namespace
}  // namespace tarnvik

int main() {
  using tarnvik::Shape;
  long normal_kb = 0;
  long worst_kb = 0;
  for (const Shape& shape : tarnvik::Shapes()) {
    const tarnvik::Measured measured = tarnvik::Measure(shape);
    const long peak_kb = measured.peak_kb;
    if (shape.service == tarnvik::Service::kNone) normal_kb = peak_kb;
    const long above_kb = peak_kb - normal_kb;
    if (above_kb > worst_kb) worst_kb = above_kb;
    std::printf("%-40s %7zu bytes: peak RSS %7ld kB, %+7ld kB over a normal tick\n", shape.name,
                shape.body.size(), peak_kb, above_kb);
    if (!measured.stop.empty()) std::printf("    stopped: %s\n", measured.stop.c_str());
    std::fflush(stdout);
  }
  std::printf("worst: %+ld kB over a normal tick (goal: at most %+ld kB): %s\n", worst_kb,
              tarnvik::kGoalKb, worst_kb <= tarnvik::kGoalKb ? "met" : "MISSED");
  return worst_kb <= tarnvik::kGoalKb ? 0 : 1;
}
