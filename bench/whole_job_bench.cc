// Measures the real program doing its whole job against the loopback fake
// internet: how long an update pass takes compared with the bound the pacing
// sets, how many connections a tick opens, the peak memory with a large zone
// and the CPU time spent idle between ticks.
//
// Run: tools/bench (or build-bench/bench/whole_job_bench). Takes about three
// minutes, most of it waiting out the pacing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/fake_internet.h"

namespace tarnvik {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildProcess;
using testing::FakeInternet;
using testing::FakeRequest;
using Seconds = std::chrono::duration<double>;

constexpr char kZone[] = "bench-zone";
constexpr char kToken[] = "bench-token";
constexpr double kRequestSpacing = 0.25;  // four requests a second
constexpr int kPageSize = 50;

struct Run {
  std::unique_ptr<FakeInternet> internet;
  std::unique_ptr<ChildProcess> program;
};

std::string Name(int i) { return "r" + std::to_string(i) + ".example.com"; }

// A zone of `zone_size` records and a records file naming the first
// `configured` of them; then the program started with `frequency`.
Run Start(int configured, int zone_size, int frequency) {
  Result<std::unique_ptr<FakeInternet>> internet = FakeInternet::Start(kZone, kToken);
  if (!internet) {
    std::fprintf(stderr, "cannot start the fakes: %s\n", internet.error().message().c_str());
    std::exit(1);
  }
  for (int i = 0; i < zone_size; ++i) {
    (*internet)->zone().Add({{"id", "id-" + std::to_string(i)},
                             {"zone_id", kZone},
                             {"zone_name", "example.com"},
                             {"name", Name(i)},
                             {"type", "A"},
                             {"content", "192.0.2.1"},
                             {"proxiable", true},
                             {"proxied", false},
                             {"ttl", 1},
                             {"locked", false},
                             {"meta", {{"auto_added", false}, {"source", "primary"}}},
                             {"created_on", "2024-01-02T03:04:05.123456Z"},
                             {"modified_on", "2024-01-02T03:04:05.123456Z"}});
  }
  nlohmann::json records = nlohmann::json::array();
  for (int i = 0; i < configured; ++i) records.push_back({{"name", Name(i)}, {"ttl", 60}});
  Run run{std::move(*internet), nullptr};
  run.program =
      run.internet->StartProgram(TARNVIK_BINARY, testing::MakeTempDir(), records.dump(), frequency);
  return run;
}

// One pass over n records: from the listing request to the last PATCH, as
// the provider saw them, against the spacing of every provider request.
void PassLatency(int n) {
  const int frequency = n / 2 + 3;  // the pass ends before the next tick
  Run run = Start(n, n, frequency);
  if (!run.program->WaitForOutput("updated " + Name(n - 1) + ".", seconds(frequency + n + 10))) {
    std::fprintf(stderr, "n=%d: the pass did not end\n%s", n, run.program->Stdout().c_str());
    std::exit(1);
  }
  const std::vector<FakeRequest> requests = run.internet->provider().Requests();
  const Seconds measured = requests.back().time - requests.front().time;
  const int pages = (n + kPageSize - 1) / kPageSize;
  const double bound = (pages + 2 * n - 1) * kRequestSpacing;
  std::printf("pass over %2d records: %3zu provider requests in %6.3f s, pacing bound %6.3f s, "
              "ratio %.3f\n",
              n, requests.size(), measured.count(), bound, measured.count() / bound);

  // The next tick, on connections that may still be open from this one.
  const int proxied_before = static_cast<int>(run.internet->proxy().Targets().size());
  const int provider_before = run.internet->provider().accepted_connections();
  const int lookup_before = run.internet->address_service().accepted_connections();
  if (!run.program->WaitForOutput("updated " + Name(n - 1) + ".", seconds(frequency + n + 10), 2)) {
    std::fprintf(stderr, "n=%d: the second pass did not end\n", n);
    std::exit(1);
  }
  std::printf("  connections: first tick %d (provider %d, address service %d); "
              "second tick %d (provider %d, address service %d)\n",
              proxied_before, provider_before, lookup_before,
              static_cast<int>(run.internet->proxy().Targets().size()) - proxied_before,
              run.internet->provider().accepted_connections() - provider_before,
              run.internet->address_service().accepted_connections() - lookup_before);
}

// 1,000 configured records and a zone of 10,000: peak memory once the whole
// listing is held and the pass is under way.
void LargeZoneMemory() {
  constexpr int kConfigured = 1000;
  constexpr int kZoneSize = 10000;
  Run run = Start(kConfigured, kZoneSize, 1);
  if (!run.program->WaitForOutput("updated " + Name(4) + ".", seconds(120))) {
    std::fprintf(stderr, "large zone: no update\n%s", run.program->Stdout().c_str());
    std::exit(1);
  }
  const ChildProcess::Resources usage = run.program->Usage();
  std::printf("%d configured records, zone of %d: peak RSS %ld kB, RSS now %ld kB, threads %ld\n",
              kConfigured, kZoneSize, usage.peak_resident_kb, usage.resident_kb, usage.threads);
}

// CPU time used while waiting for the next tick.
void IdleCpu() {
  Run run = Start(1, 1, 3600);
  run.program->WaitForOutput("workers booted.", seconds(10));
  std::this_thread::sleep_for(seconds(1));
  const double before = run.program->Usage().cpu_seconds;
  constexpr auto kWindow = seconds(20);
  std::this_thread::sleep_for(kWindow);
  const ChildProcess::Resources usage = run.program->Usage();
  const double used = usage.cpu_seconds - before;
  std::printf("idle: %.3f s of CPU in %lld s (%.4f %%), peak RSS %ld kB\n", used,
              static_cast<long long>(kWindow.count()), 100 * used / Seconds(kWindow).count(),
              usage.peak_resident_kb);
}

}  // namespace
}  // namespace tarnvik

int main() {
  for (int n : {1, 10, 50}) tarnvik::PassLatency(n);
  tarnvik::LargeZoneMemory();
  tarnvik::IdleCpu();
  return 0;
}
