// Measures the real program's peak memory when the outside world answers
// with the costliest shapes that fit under the body bounds: arrays of small
// values and objects of many members under every key the program keeps,
// nesting at the reader's bounds and long texts, each just under the bound
// of its service; and whole listings at the bounds on a listing: the most
// records, each keeping the most bytes, in pages as large as an answer may
// be, pages that advance for ever, and a provider stuck on one page. The
// figure that counts is each shape's peak over the peak of a normal tick;
// the goal is at most 32 MB above it. A listing that ends well is measured
// over two ticks, so that its peak includes the listing it replaces; for
// every shape of the provider the bench also gives the listing requests and
// the time from the first to the last.
//
// Run: tools/bench answer_memory_bench (or build-bench/bench/answer_memory_bench).
// Takes about fifteen minutes (a listing of 400 pages takes 100 s at 4
// requests a second); needs GNU time (/usr/bin/time), which tools/bench installs.
// build-bench/bench/answer_memory_bench listing measures the listings alone.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// The address of the first tick, which only the first update pass sends.
constexpr char kFirstAddress[] = "192.0.2.1";

enum class Service { kNone, kAddress, kProvider, kListing };

struct Shape {
  const char* name;
  Service service;  // whose answer it is
  std::string body;  // the answer of kAddress and kProvider
  // The answer of kListing to the request for each page.
  std::function<std::string(long page)> listing = nullptr;
  // When not zero, the first update pass holds the listing it loaded for
  // this long while the poller replaces it and gathers the next: the answers
  // to its GET and to its PATCH (the only one that sends the first address)
  // are each sent slowly over half the time. The program is then measured
  // over three ticks.
  seconds hold_first_listing{0};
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

// A 32-digit hexadecimal identifier, as the provider gives them.
std::string HexId(std::size_t seed) {
  char id[33];
  std::snprintf(id, sizeof id, "%016zx%016zx", seed, seed * 0x9e3779b97f4a7c15u);
  return id;
}

// `count` records, each keeping kMaxListedTextBytes / kMaxListedRecords
// (100) bytes of id, name and type, split 40, 40 and 20: of the ways to split
// them, one whose three allocations take the most memory. Each record holds
// `extra` besides (members of other fields, decoded and dropped).
std::string Records(std::size_t count, const std::string& extra) {
  static_assert(kMaxListedTextBytes / kMaxListedRecords == 100);
  const std::string name = std::string(28, 'n') + ".example.com";
  const std::string type(20, 'T');
  std::string result = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) result += ',';
    result += R"({"id":")" + HexId(i) + R"(-listing","type":")" + type + R"(","name":")" + name +
              '"' + extra + '}';
  }
  return result + "]";
}

// A listing of `total_pages` pages (0: advancing for ever) whose pages but
// the last hold `result`.
std::function<std::string(long page)> Pages(std::string result, long total_pages,
                                            std::string last = "[]") {
  return [=](long page) {
    return R"({"success":true,"errors":[],"messages":[],"result":)" +
           (page == total_pages ? last : result) + R"(,"result_info":{"page":)" +
           std::to_string(page) + R"(,"per_page":50,"total_pages":)" +
           std::to_string(total_pages > 0 ? total_pages : 1'000'000'000) + "}}";
  };
}

// Full pages of 50 records as large as an answer may be: besides its kept
// texts each record holds a "data" array of 190 numbers (the page keeps
// nearly kMaxAnswerValues values) and a "content" that fills the page to
// just under kMaxProviderAnswer bytes.
std::string LargestFullPage() {
  std::string data = R"(,"data":[0)";
  for (int i = 1; i < 190; ++i) data += ",0";
  data += "]";
  const std::size_t bare = Pages(Records(50, data + R"(,"content":"")"), 400)(1).size();
  const std::size_t content = (kMaxProviderAnswer - bare - 64) / 50;
  return Records(50, data + R"(,"content":")" + std::string(content, 'c') + '"');
}

std::vector<Shape> Shapes() {
  const std::size_t address = kMaxAddressAnswer;
  const std::string record = R"({"id":"id-a","name":"a.example.com","type":"A","data":)";
  const std::string full_page = LargestFullPage();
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
      // The bounds on a whole listing: 20,000 records of 100 bytes of text
      // (2,000,000 bytes in all) in 1 MB pages of 50 and in pages of as many as an
      // answer may hold, and pages that advance for ever.
      {"listing: 20,000 records, 400 1 MB pages", Service::kListing, "",
       Pages(full_page, 400, full_page)},
      {"listing: 20,000 records, pages of 2,490", Service::kListing, "",
       Pages(Records(2'490, ""), 9, Records(80, ""))},
      {"listing: pages of 2,490, held by a pass", Service::kListing, "",
       Pages(Records(2'490, ""), 9, Records(80, "")), seconds(10)},
      {"listing: 400 1 MB pages, held by a pass", Service::kListing, "",
       Pages(full_page, 400, full_page), seconds(220)},
      {"listing: 20,000 {} in pages of 9,990", Service::kListing, "",
       Pages(Fill("[", "{}", "]", kMaxProviderAnswer, 9'990), 3, Fill("[", "{}", "]", 100, 20))},
      {"listing for ever: empty pages", Service::kListing, "", Pages("[]", 0)},
      {"listing for ever: 1 MB pages of 50", Service::kListing, "", Pages(full_page, 0)},
      {"listing for ever: pages of 2,490", Service::kListing, "", Pages(Records(2'490, ""), 0)},
      {"listing for ever: 1,000,000 bytes of text a page", Service::kListing, "",
       Pages(R"([{"id":"i","type":"A","name":")" + std::string(999'998, 'n') + "\"}]", 0)},
      {"listing stuck: page 1 of 2 for ever", Service::kListing, "",
       [](long) { return Pages(Records(50, ""), 2)(1); }},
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
  std::size_t listing_requests = 0;
  double listing_seconds = 0;  // from the first listing request to the last
};

// The page a listing request asks for.
long RequestedPage(const FakeRequest& request) {
  const std::string& target = request.target;
  for (std::size_t at = target.find("page="); at != std::string::npos;
       at = target.find("page=", at + 1)) {
    if (at > 0 && (target[at - 1] == '?' || target[at - 1] == '&')) {
      return std::strtol(&target[at + 5], nullptr, 10);
    }
  }
  return 0;
}

// Runs the program against `shape` until it stops or has held the answer for
// two ticks (three when a pass holds the first listing), and returns its peak resident memory. GNU time starts it with a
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
  } else if (shape.service == Service::kListing) {
    auto lookups = std::make_shared<std::atomic<int>>(0);
    (*internet)->address_service().SetHandler([lookups](const FakeRequest&) {
      const std::string address = lookups->fetch_add(1) == 0 ? kFirstAddress : "198.51.100.2";
      return testing::Reply(200, R"({"ip":")" + address + R"("})");
    });
    auto gets = std::make_shared<std::atomic<int>>(0);
    (*internet)->InterceptProvider(
        [listing = shape.listing, hold = shape.hold_first_listing, gets,
         zone = &(*internet)->zone()](const FakeRequest& request) -> std::optional<FakeResponse> {
          if (request.target.find('?') != std::string::npos) {
            return testing::Reply(200, listing(RequestedPage(request)));
          }
          const bool first_pass =
              request.method == "GET" ? gets->fetch_add(1) == 0
                                      : request.body.find(kFirstAddress) != std::string::npos;
          if (hold == seconds(0) || !first_pass) return std::nullopt;
          FakeResponse answer = zone->Handle(request);
          answer.fault = FakeResponse::Fault::kDribble;
          answer.dribble_pause = std::chrono::duration_cast<milliseconds>(hold / 2) /
                                 static_cast<long>(answer.body.size());
          return answer;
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
  for (int i = 0; i < 5'000 && !stopped; ++i) {  // at most 500 s: three listings of 400 pages
    stopped = timed.WaitForExit(milliseconds(100)).has_value();
    const int ticks = shape.hold_first_listing > seconds(0) ? 3 : 2;
    if (!stopped && timed.WaitForOutput("sent record update.", milliseconds(0), ticks)) break;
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
  std::vector<Clock::TimePoint> listed;
  for (const FakeRequest& request : (*internet)->provider().Requests()) {
    if (request.target.find('?') != std::string::npos) listed.push_back(request.time);
  }
  measured.listing_requests = listed.size();
  if (!listed.empty()) {
    measured.listing_seconds =
        std::chrono::duration<double>(listed.back() - listed.front()).count();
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

// With an argument, measures the normal tick and only the shapes whose names
// hold it (for example: listing).
int main(int argc, char** argv) {
  using tarnvik::Shape;
  const std::string only = argc > 1 ? argv[1] : "";
  long normal_kb = 0;
  long worst_kb = 0;
  for (const Shape& shape : tarnvik::Shapes()) {
    if (shape.service != tarnvik::Service::kNone &&
        std::string_view(shape.name).find(only) == std::string_view::npos) {
      continue;
    }
    const tarnvik::Measured measured = tarnvik::Measure(shape);
    const long peak_kb = measured.peak_kb;
    if (shape.service == tarnvik::Service::kNone) normal_kb = peak_kb;
    const long above_kb = peak_kb - normal_kb;
    if (above_kb > worst_kb) worst_kb = above_kb;
    const std::size_t bytes = shape.listing ? shape.listing(1).size() : shape.body.size();
    std::printf("%-40s %7zu bytes: peak RSS %7ld kB, %+7ld kB over a normal tick\n", shape.name,
                bytes, peak_kb, above_kb);
    if (shape.service == tarnvik::Service::kProvider ||
        shape.service == tarnvik::Service::kListing) {
      std::printf("    %zu listing requests in %.1f s\n", measured.listing_requests,
                  measured.listing_seconds);
    }
    if (!measured.stop.empty()) std::printf("    stopped: %s\n", measured.stop.c_str());
    std::fflush(stdout);
  }
  std::printf("worst: %+ld kB over a normal tick (goal: at most %+ld kB): %s\n", worst_kb,
              tarnvik::kGoalKb, worst_kb <= tarnvik::kGoalKb ? "met" : "MISSED");
  return worst_kb <= tarnvik::kGoalKb ? 0 : 1;
}
