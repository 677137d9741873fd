// A month of ticks in minutes: the poller, the dispatcher and the update
// passes, wired as start-up wires them, with the real HTTPS and provider
// clients over TLS to loopback fakes, on a clock that jumps ahead whenever
// every task waits. The period is 30 s; the address service changes its
// address every 3 hours of program time, and the provider answers a few
// requests with runs of one to three 429s and 5xx, which the repeats absorb.
//
// Checks, and exits non-zero when one fails:
// - before each tick, every configured record holds the address that the
//   previous tick looked up;
// - every request is accounted for: one lookup per tick, and per tick two
//   listing pages plus a read and a patch per record, plus one repeat per
//   injected failure; no two provider requests closer than the token
//   bucket's 250 ms, so at most 1 + 4t of them in t seconds;
// - resident memory stays within 5 % from the end of day 1 to the end, and
//   threads and open descriptors do not grow.
//
// Run: tools/soak month [days], 30 by default.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/main.h"
#include "poller/poller.h"
#include "records/zone_record.h"
#include "shared_state/shared_objects.h"
#include "supervision/service_notifier.h"
#include "support/mutex.h"
#include "support/platform.h"
#include "testing/fake_zone.h"
#include "testing/https_fake.h"
#include "testing/log_messages.h"
#include "testing/scoped_env.h"
#include "testing/test_ca.h"
#include "testing/virtual_clock.h"
#include "updater/updater.h"

namespace tarnvik {
namespace {

using namespace std::chrono_literals;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeZone;
using testing::HttpsFake;
using testing::VirtualClock;
using TimePoint = Clock::TimePoint;

constexpr char kZone[] = "month-zone";
constexpr char kToken[] = "month-token";
constexpr Clock::Duration kPeriod = 30s;
constexpr long kTicksPerDay = 24 * 60 * 60 / 30;
constexpr int kRecords = 2;
// Records before the configured ones, so that the listing takes two pages
// of the client's 50 and the configured records are found on the second.
constexpr int kOtherRecords = 50;
constexpr long kListingPages = 2;
constexpr long kTicksPerAddress = 3 * 60 * 60 / 30;
// Every so many provider requests, a run of failures starts.
constexpr long kRequestsPerFailureRun = 97;
constexpr Clock::Duration kBucketSpacing = 250ms;
// The bucket counts in floating point; its turns may round down by a hair.
constexpr Clock::Duration kRounding = 1us;
constexpr double kMemoryTolerance = 0.05;
// The HTTPS client keeps an idle handle for every request it ever had to run
// beside others (the poller and up to four passes), each holding a
// connection to the provider and to the address service: two descriptors a
// connection in this process, the client's end and the fake's. A run that
// brings five at once later than day 1 opens a few more; a leak of one per
// tick would pass this bound within the first hours.
constexpr long kConnectionPoolSlack = 8;
// Real time that tasks may work without a moment when all of them wait.
constexpr auto kPatience = std::chrono::milliseconds(60'000);

TimePoint Grid(long tick) { return TimePoint{} + tick * kPeriod; }

// The address the service gives at `tick`, changing every kTicksPerAddress.
std::string AddressFor(long tick) {
  const long change = tick / kTicksPerAddress;
  return (change % 2 == 0 ? "198.51.100." : "203.0.113.") + std::to_string(1 + change % 250);
}

// Answers the provider's requests from the zone, but every
// kRequestsPerFailureRun-th request starts a run of one, two or three failed
// attempts of that same request (never four, which would stop the program).
// Also notes the closest two requests came on the fake's clock.
class FailureInjector {
 public:
  explicit FailureInjector(FakeZone& zone) : zone_(zone) {}

  FakeResponse Handle(const FakeRequest& request) {
    static constexpr int kStatuses[] = {429, 500, 502, 503, 504, 522};
    {
      MutexLock lock(mu_);
      ++requests_;
      if (last_) closest_ = std::min(closest_, request.time - *last_);
      last_ = request.time;
      // A request in a run is answered until its run is over, then let
      // through: a run never joins the next one.
      const std::string key = request.method + " " + request.target + " " + request.body;
      const auto [run, fresh] = failing_.try_emplace(key, 0);
      if (fresh && requests_ % kRequestsPerFailureRun == 0) run->second = 1 + runs_++ % 3;
      if (run->second > 0) {
        --run->second;
        const int status = kStatuses[injected_++ % std::size(kStatuses)];
        return testing::Reply(status, status == 429
                                          ? R"({"success":false,"errors":[{"code":10100}]})"
                                          : "<html>server trouble</html>");
      }
      failing_.erase(run);
    }
    return zone_.Handle(request);
  }

  long injected() {
    MutexLock lock(mu_);
    return injected_;
  }
  // The shortest time between two provider requests so far.
  Clock::Duration closest() {
    MutexLock lock(mu_);
    return closest_;
  }

 private:
  FakeZone& zone_;

  Mutex mu_;
  long requests_ TARNVIK_GUARDED_BY(mu_) = 0;
  long runs_ TARNVIK_GUARDED_BY(mu_) = 0;
  long injected_ TARNVIK_GUARDED_BY(mu_) = 0;
  // request -> failures left in its run
  std::map<std::string, int> failing_ TARNVIK_GUARDED_BY(mu_);
  std::optional<TimePoint> last_ TARNVIK_GUARDED_BY(mu_);
  Clock::Duration closest_ TARNVIK_GUARDED_BY(mu_) = Clock::Duration::max();
};

// Counts the log's lines without keeping them; prints any line that is not
// one of a healthy tick's, a fatal one included before the log ends the
// process.
class LogTally {
 public:
  void Take(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    const std::string_view message = testing::WithoutLogStamp(line).value_or(line);
    if (message == "sent record update.") {
      ++cycles_;
    } else if (message.starts_with("updated ")) {
      ++updated_;
    } else if (message != "refreshing public ip." && message != "cloudflare update pushed." &&
               message != "pushing cloudflare update." &&
               !message.starts_with("current public ip is ") && !message.starts_with("updating ")) {
      ++unexpected_;
      std::printf("log: %.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(stdout);
    }
  }
  long cycles() const { return cycles_; }
  long updated() const { return updated_; }
  long unexpected() const { return unexpected_; }

 private:
  // Written under the log's lock, read by the driver.
  std::atomic<long> cycles_ = 0;
  std::atomic<long> updated_ = 0;
  std::atomic<long> unexpected_ = 0;
};

struct Usage {
  long resident_kb = 0;
  long peak_resident_kb = 0;
  long threads = 0;
  long open_files = 0;
};

long StatusField(const std::string& status, std::string_view key) {
  const std::size_t at = status.find(key);
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + key.size(), nullptr, 10);
}

Usage ReadUsage() {
  std::string status;
  if (std::FILE* file = std::fopen("/proc/self/status", "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      status.append(buffer, got);
    }
    std::fclose(file);
  }
  Usage usage{.resident_kb = StatusField(status, "\nVmRSS:"),
              .peak_resident_kb = StatusField(status, "\nVmHWM:"),
              .threads = StatusField(status, "\nThreads:")};
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++usage.open_files;
  }
  return usage;
}

struct Checkpoint {
  double day;
  Usage usage;
};

void PrintCheckpoint(const Checkpoint& at, long provider_requests, double real_seconds) {
  const double allowance = 1 + 4 * at.day * 24 * 60 * 60;
  std::printf("day %5.1f  RSS %6ld kB  peak %6ld kB  threads %3ld  open files %3ld  "
              "provider requests %8ld of %9.0f allowed  real %6.1f s\n",
              at.day, at.usage.resident_kb, at.usage.peak_resident_kb, at.usage.threads,
              at.usage.open_files, provider_requests, allowance, real_seconds);
  std::fflush(stdout);
}

// "<prefix><i><suffix>".
std::string Numbered(std::string_view prefix, int i, std::string_view suffix = "") {
  std::string text(prefix);
  text += std::to_string(i);
  text += suffix;
  return text;
}

// The configured records, and the zone with other records before them.
std::vector<ZoneRecord> FillZone(FakeZone& zone) {
  for (int i = 0; i < kOtherRecords; ++i) {
    zone.Add({{"id", Numbered("other-", i)}, {"name", Numbered("o", i, ".example.net")},
              {"type", "A"}, {"content", "192.0.2.1"}});
  }
  nlohmann::json file = nlohmann::json::array();
  for (int i = 0; i < kRecords; ++i) {
    const std::string name = Numbered("r", i, ".example.com");
    zone.Add({{"id", Numbered("id-", i)}, {"name", name}, {"type", "A"}, {"content", "192.0.2.1"}});
    file.push_back({{"name", name}, {"ttl", 60}});
  }
  return ReadRecordsFile(file.dump()).value();
}

// The configured records that do not hold `address` at the provider.
std::vector<std::string> StaleRecords(FakeZone& zone, const std::string& address) {
  std::vector<std::string> stale;
  for (int i = 0; i < kRecords; ++i) {
    const std::optional<nlohmann::json> record = zone.Find(Numbered("id-", i));
    if (!record || record->value("content", "") != address) {
      stale.push_back(Numbered("id-", i, " holds ") +
                      (record ? record->value("content", "") : std::string("nothing")));
    }
  }
  return stale;
}

// Ends the process with `status`: the tasks never end, so nothing that they
// use may be torn down.
[[noreturn]] void Finish(int status) {
  std::fflush(nullptr);
  platform::ExitNow(status);
}

// Everything the tasks use, wired as start-up wires it, on the virtual clock.
struct World {
  // Starts the fakes; the caller bundles the shared objects and the tasks.
  World()
      : ca(testing::TestCa::Create().value()),
        provider(HttpsFake::Start(FakeOptions()).value()),
        address_service(HttpsFake::Start(FakeOptions()).value()) {
    // The clients trust the fakes' CA and reach them directly.
    env.UnsetProxyVariables();
    env.Set("SSL_CERT_FILE", ca->ca_cert_file());
    env.Unset("SSL_CERT_DIR");
    provider->SetHandler([this](const FakeRequest& request) { return injector.Handle(request); });
    address_service->SetHandler([](const FakeRequest& request) {
      const long tick = (request.time - TimePoint{}) / kPeriod;
      return testing::Reply(200, R"({"ip":")" + AddressFor(tick) + R"("})");
    });
  }

  testing::HttpsFakeOptions FakeOptions() {
    return {.cert_file = ca->server_cert_file(),
            .key_file = ca->server_key_file(),
            .clock = &clock,
            .keep_requests = false};
  }

  VirtualClock clock;
  testing::ScopedEnv env;
  std::unique_ptr<testing::TestCa> ca;
  FakeZone zone{kZone, kToken};
  FailureInjector injector{zone};
  std::unique_ptr<HttpsFake> provider;
  std::unique_ptr<HttpsFake> address_service;
  LogTally tally;
  Log log{[this](std::string_view line) {
    tally.Take(line);
    return 0;
  }};
  const ServiceNotifier notifier;  // sends nothing: no service manager watches the soak
  SharedObjects shared{clock};
};

// Starts the poller and the dispatcher, as start-up does.
void StartTasks(World& world) {
  TaskContext& context = world.shared.Bundle(
      std::make_unique<ProviderClient>(kToken, world.provider->BaseUrl() + "/client/v4",
                                       world.shared.https(), world.clock),
      FillZone(world.zone), world.log, kZone, world.address_service->BaseUrl() + "/?format=json",
      world.notifier);
  static const TaskStarter start = world.clock.Starter();
  const Result<void> started = StartWorkers(
      start, [&context] { RunPoller(context, kPeriod); },
      [&context] { RunDispatcher(context, start); });
  if (!started) {
    std::printf("%s\n", started.error().message().c_str());
    Finish(1);
  }
}

// What the run found on its way.
struct Findings {
  long stale_ticks = 0;  // ticks whose address had not reached every record by the next
  std::vector<Checkpoint> checkpoints;
};

// Moves the clock from wake-up to wake-up until `end`; at each still moment,
// checks the ticks whose next tick comes before the next wake-up, and takes
// the day's checkpoint once a report's day has passed.
Findings RunClock(World& world, long days, TimePoint end, const std::function<double()>& real_seconds) {
  const long ticks = days * kTicksPerDay;
  const long report_every = std::max(1L, days / 10);
  long next_report = 1;
  long checked_tick = 1;
  Findings findings;
  for (;;) {
    const Result<TimePoint> wake = world.clock.WaitUntilIdle(kPatience);
    if (!wake) {
      std::printf("stuck at %.3f s of program time: %s\n",
                  std::chrono::duration<double>(world.clock.Now() - TimePoint{}).count(),
                  wake.error().message().c_str());
      Finish(1);
    }
    // Time stands still until AdvanceTo: what lies before the next wake-up
    // has happened, and nothing more happens while it is looked at.
    const TimePoint reached = std::min(*wake, end);
    for (; checked_tick <= ticks && std::min(Grid(checked_tick + 1), end) <= reached;
         ++checked_tick) {
      const std::vector<std::string> stale = StaleRecords(world.zone, AddressFor(checked_tick));
      if (!stale.empty() && ++findings.stale_ticks <= 5) {
        std::printf("before tick %ld, records lack tick %ld's address %s: %s\n", checked_tick + 1,
                    checked_tick, AddressFor(checked_tick).c_str(), stale.front().c_str());
      }
    }
    for (; next_report <= days && Grid(next_report * kTicksPerDay) <= reached;
         next_report = next_report == days ? days + 1 : std::min(days, next_report + report_every)) {
      findings.checkpoints.push_back({static_cast<double>(next_report), ReadUsage()});
      PrintCheckpoint(findings.checkpoints.back(), world.provider->request_count(), real_seconds());
    }
    if (*wake >= end) return findings;
    world.clock.AdvanceTo(*wake);
  }
}

// Prints the counts and one line per goal; returns whether every goal is met.
bool Judge(World& world, long days, TimePoint end, const Findings& findings) {
  const long ticks = days * kTicksPerDay;
  const long injected = world.injector.injected();
  const long expected = ticks * (kListingPages + 2 * kRecords) + injected;
  const long sent = world.provider->request_count();
  const long lookups = world.address_service->request_count();
  const double span_seconds = std::chrono::duration<double>(end - TimePoint{}).count();
  const Clock::Duration closest = world.injector.closest();
  const LogTally& tally = world.tally;
  std::printf("ticks %ld, records %d, address changes %ld, failed attempts injected %ld\n", ticks,
              kRecords, (ticks - 1) / kTicksPerAddress, injected);
  std::printf("address lookups %ld, expected %ld\n", lookups, ticks);
  std::printf("provider requests %ld, expected %ld (%ld per tick and one repeat per failure); "
              "allowed in %.0f s: %.0f; closest two %.6f ms apart\n",
              sent, expected, kListingPages + 2 * kRecords, span_seconds, 1 + 4 * span_seconds,
              std::chrono::duration<double, std::milli>(closest).count());
  std::printf("log: %ld cycles, %ld records updated, %ld unexpected lines\n", tally.cycles(),
              tally.updated(), tally.unexpected());

  const Usage first = findings.checkpoints.front().usage;
  const Usage last = findings.checkpoints.back().usage;
  const struct {
    const char* what;
    bool met;
  } goals[] = {
      {"every tick's address reached every record before the next tick",
       findings.stale_ticks == 0},
      {"one address lookup per tick", lookups == ticks},
      {"every provider request accounted for", sent == expected},
      {"provider requests within the allowance",
       sent <= 1 + 4 * span_seconds && closest >= kBucketSpacing - kRounding},
      {"every tick logged in full", tally.cycles() == ticks &&
                                        tally.updated() == ticks * kRecords &&
                                        tally.unexpected() == 0},
      {"memory within 5 % of day 1's",
       last.resident_kb <= first.resident_kb * (1 + kMemoryTolerance)},
      {"threads level", last.threads <= first.threads},
      {"open files level", last.open_files <= first.open_files + kConnectionPoolSlack},
  };
  bool all_met = true;
  for (const auto& goal : goals) {
    std::printf("%-6s %s\n", goal.met ? "ok" : "MISSED", goal.what);
    all_met = all_met && goal.met;
  }
  return all_met;
}

[[noreturn]] void RunMonth(long days) {
  // As start-up does, so that memory is measured as the program holds it.
  platform::UseOneMemoryPool();
  const auto real_start = std::chrono::steady_clock::now();
  const std::function<double()> real_seconds = [real_start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
  };
  // Never destroyed: the tasks use it until the process ends.
  World& world = *new World;
  StartTasks(world);
  // Half a period after the last tick, whose pass has long ended by then.
  const TimePoint end = Grid(days * kTicksPerDay) + kPeriod / 2;
  const Findings findings = RunClock(world, days, end, real_seconds);
  // Every task waits now, so the counts are final.
  const bool all_met = Judge(world, days, end, findings);
  std::printf("real time %.1f s\n", real_seconds());
  Finish(all_met ? 0 : 1);
}

}  // namespace
}  // namespace tarnvik

int main(int argc, char** argv) {
  const long days = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 30;
  if (days < 1) {
    std::fprintf(stderr, "usage: month_soak_bench [days], days 1 or more (30 by default)\n");
    return 2;
  }
  tarnvik::RunMonth(days);
}
