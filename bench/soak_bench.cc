// A bounded soak run: the real program at -frequency 1 with 20 records
// against the loopback fakes, whose provider answers about every 7th request
// with 503 and every 11th with 429, failures the program's repeats absorb. Passes
// outlast the period, so the bound on passes in progress and the address
// queue are under pressure the whole time. Checks that memory, threads and
// open files stay level and that the program never stops.
//
// Run: tools/soak real [seconds], 600 by default.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/mutex.h"
#include "testing/child_process.h"
#include "testing/fake_internet.h"

namespace tarnvik {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;
using testing::FakeInternet;
using testing::FakeRequest;
using testing::FakeResponse;

constexpr char kZone[] = "soak-zone";
constexpr char kToken[] = "soak-token";
constexpr int kRecords = 20;
constexpr auto kSettle = seconds(60);
constexpr double kMemoryTolerance = 0.05;

void Print(const char* when, seconds at, const ChildProcess::Resources& usage, int passes) {
  std::printf("%-6s t=%4llds  RSS %6ld kB  peak %6ld kB  threads %3ld  open files %3ld  "
              "CPU %7.2f s  passes done %d\n",
              when, static_cast<long long>(at.count()), usage.resident_kb, usage.peak_resident_kb,
              usage.threads, usage.open_files, usage.cpu_seconds, passes);
  std::fflush(stdout);
}

int CountPasses(const ChildProcess& program) {
  const std::string out = program.Stdout();
  const std::string last = "updated r" + std::to_string(kRecords - 1) + ".example.com.";
  int passes = 0;
  for (std::size_t at = out.find(last); at != std::string::npos; at = out.find(last, at + 1)) {
    ++passes;
  }
  return passes;
}

int Soak(seconds duration) {
  Result<std::unique_ptr<FakeInternet>> started = FakeInternet::Start(kZone, kToken);
  if (!started) {
    std::fprintf(stderr, "cannot start the fakes: %s\n", started.error().message().c_str());
    return 1;
  }
  FakeInternet& internet = **started;
  nlohmann::json records = nlohmann::json::array();
  for (int i = 0; i < kRecords; ++i) {
    const std::string name = "r" + std::to_string(i) + ".example.com";
    internet.zone().Add({{"id", "id-" + std::to_string(i)}, {"name", name}, {"type", "A"}});
    records.push_back({{"name", name}, {"ttl", 60}});
  }
  // A request fails only when the last answer to the same request (method,
  // target and body) was a success, so each one is repeated into success
  // well within its four attempts.
  struct Injector {
    Mutex mu;
    long count TARNVIK_GUARDED_BY(mu) = 0;
    long injected TARNVIK_GUARDED_BY(mu) = 0;
    std::set<std::string> just_failed TARNVIK_GUARDED_BY(mu);
  };
  auto injector = std::make_shared<Injector>();
  internet.InterceptProvider([injector](const FakeRequest& request) -> std::optional<FakeResponse> {
    const std::string key = request.method + " " + request.target + " " + request.body;
    MutexLock lock(injector->mu);
    const long n = ++injector->count;
    if ((n % 7 == 0 || n % 11 == 0) && injector->just_failed.insert(key).second) {
      ++injector->injected;
      return n % 7 == 0 ? testing::Reply(503, R"({"success":false})")
                        : testing::Reply(429, R"({"success":false,"errors":[{"code":10100}]})");
    }
    injector->just_failed.erase(key);
    return std::nullopt;
  });

  const std::unique_ptr<ChildProcess> started_program =
      internet.StartProgram(TARNVIK_BINARY, testing::MakeTempDir(), records.dump(), 1);
  ChildProcess& program = *started_program;

  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - start);
  };
  ChildProcess::Resources settled;
  bool has_settled = false;
  while (elapsed() < duration) {
    std::this_thread::sleep_for(seconds(10));
    if (program.WaitForExit(std::chrono::milliseconds(0))) {
      std::printf("the program stopped:\n%s\n", program.Stdout().c_str());
      return 1;
    }
    const ChildProcess::Resources usage = program.Usage();
    if (!has_settled && elapsed() >= kSettle) {
      settled = usage;
      has_settled = true;
      Print("settled", elapsed(), usage, CountPasses(program));
    } else {
      Print("", elapsed(), usage, CountPasses(program));
    }
  }
  const ChildProcess::Resources end = program.Usage();
  Print("end", elapsed(), end, CountPasses(program));
  {
    MutexLock lock(injector->mu);
    std::printf("provider requests: %ld, failures injected: %ld\n", injector->count,
                injector->injected);
  }
  if (!has_settled) {
    std::printf("too short to compare: run for more than %lld s\n",
                static_cast<long long>(kSettle.count()));
    return 1;
  }
  const bool memory_level =
      end.resident_kb <= settled.resident_kb * (1 + kMemoryTolerance);
  const bool threads_level = end.threads <= settled.threads;
  const bool files_level = end.open_files <= settled.open_files;
  std::printf("memory %s, threads %s, open files %s\n", memory_level ? "level" : "GREW",
              threads_level ? "level" : "GREW", files_level ? "level" : "GREW");
  return memory_level && threads_level && files_level ? 0 : 1;
}

}  // namespace
}  // namespace tarnvik

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 600;
  return tarnvik::Soak(std::chrono::seconds(seconds > 0 ? seconds : 600));
}
