// Shows the whole job without a provider account: starts the loopback fake
// internet, runs the real program against it for a few ticks with a sample
// records file, then prints what the fake provider's zone holds.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/fake_internet.h"
#include "testing/program_under_test.h"

namespace tarnvik::testing {
namespace {

constexpr char kZone[] = "demo-zone";
constexpr char kToken[] = "demo-token";
constexpr int kTicks = 3;

constexpr char kRecordsFile[] = R"([
  {"name": "home.example.com", "type": "A", "ttl": 60, "proxied": false,
   "comment": "the house"},
  {"name": "vpn.example.com", "type": "A", "ttl": 1, "proxied": false}
]
)";

void AddZoneRecords(FakeZone& zone) {
  const auto record = [](const char* id, const char* name, const char* type,
                         const char* content) {
    return nlohmann::json{{"id", id},          {"zone_id", kZone},   {"zone_name", "example.com"},
                          {"name", name},      {"type", type},       {"content", content},
                          {"ttl", 1},          {"proxied", false},   {"proxiable", true},
                          {"locked", false},   {"meta", {{"auto_added", false}}}};
  };
  // Both A records start at an address that differs from the two the demo sets later, so the
  // listing printed at the end tells whether they were written.
  zone.Add(record("3f1c0a", "home.example.com", "A", "192.0.2.10"));
  zone.Add(record("8d2e4b", "vpn.example.com", "A", "192.0.2.10"));
  zone.Add(record("c7a915", "www.example.com", "CNAME", "home.example.com"));
}

// Copies what the program has written since `shown` to our standard output.
void ShowNewOutput(const ChildProcess& program, std::size_t& shown) {
  const std::string out = program.Stdout();
  // The output is compared by length with what was already shown, so repeated calls print each
  // byte once. The counter must start at 0 and belong to one program.
  if (out.size() > shown) {
    std::fwrite(out.data() + shown, 1, out.size() - shown, stdout);
    std::fflush(stdout);
    shown = out.size();
  }
}

// Returns 0 only when kTicks updates were seen and the program had not exited by then. The fake
// internet is declared before the program, so on return the program is destroyed first.
int RunDemo(const std::string& binary) {
  Result<std::unique_ptr<FakeInternet>> internet = FakeInternet::Start(kZone, kToken);
  if (!internet) {
    std::fprintf(stderr, "cannot start the fake internet: %s\n", internet.error().message().c_str());
    return 1;
  }
  // Zone and address have to be in place before StartProgram, since the program may ask for them
  // at once.
  AddZoneRecords((*internet)->zone());
  (*internet)->SetAddress("203.0.113.7");

  const std::string dir = MakeTempDir();
  std::printf("records file %s/records.json:\n%s\n", dir.c_str(), kRecordsFile);
  std::printf("running: tarnvik -zone-id %s -api-token %s -records-file-name records.json "
              "-frequency 2\n\n",
              kZone, kToken);
  std::fflush(stdout);

  // The 2 repeats the -frequency 2 of the command line printed above, so change both together.
  const std::unique_ptr<ChildProcess> started =
      (*internet)->StartProgram(binary, dir, kRecordsFile, 2);
  ChildProcess& program = *started;
  std::size_t shown = 0;
  int ticks_done = 0;
  // The address changes after the first tick, as a new lease would change it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ticks_done < kTicks && std::chrono::steady_clock::now() < deadline) {
    // Asks for one more occurrence than counted so far. The last entry of the records file is
    // vpn.example.com, so its line is taken as the mark of a finished tick. The 100 ms limit also
    // paces the loop.
    if (program.WaitForOutput("updated vpn.example.com.", std::chrono::milliseconds(100),
                              ticks_done + 1)) {
      ++ticks_done;
      if (ticks_done == 1) (*internet)->SetAddress("203.0.113.8");
    }
    ShowNewOutput(program, shown);
    if (program.WaitForExit(std::chrono::milliseconds(0))) break;
  }
  // Picks up what was written between the last copy and the end of the loop.
  ShowNewOutput(program, shown);
  const std::optional<int> status = program.WaitForExit(std::chrono::milliseconds(0));

  std::printf("\nthe fake provider's zone %s now holds:\n", kZone);
  for (const nlohmann::json& record : (*internet)->zone().Records()) {
    std::printf("  %-18s %-6s %s\n", record.value("name", "").c_str(),
                record.value("type", "").c_str(), record.value("content", "").c_str());
  }
  // The program is meant to run until stopped, so even an exit with status 0 counts as failure.
  if (status) {
    std::printf("\nthe program stopped by itself with status %d\n", *status);
    return 1;
  }
  std::printf("\n%d ticks done; the demo stops the program.\n", ticks_done);
  return ticks_done == kTicks ? 0 : 1;
}

}  // namespace
}  // namespace tarnvik::testing

int main() {
  return tarnvik::testing::RunDemo(tarnvik::testing::ProgramUnderTest(TARNVIK_BINARY));
}
