// tools/simulate: the program's tasks through seeded scenarios, the zone's
// rules checked at every step.
//
//   simulate [--seconds S] [--first-seed N] [--ticks-per-seed T] [--jobs J]
//       runs seeds N, N+1, ... for S seconds (180 by default) on J threads
//       (1 by default), or
//   simulate --total-ticks K ...
//       until K ticks have run;
//   simulate --seed N [--plant NAME]
//       replays one seed, printing the program's log and every request;
//   simulate --selftest
//       plants each known fault in turn and requires the checks to catch it
//       within a bounded number of seeds.
//
// A broken rule prints the seed, the rule, and the scenario cut down to the
// fewest events and faults that still break one, and exits 1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "simulation/scenario.h"
#include "simulation/simulation.h"
#include "support/mutex.h"

namespace tarnvik::simulation {
namespace {

constexpr int kDefaultTicksPerSeed = 30;
// How many seeds a planted fault may take to be caught.
constexpr int kSelftestSeeds = 400;
// How many runs the cutting down of a failing scenario may take.
constexpr int kShrinkRuns = 3000;
constexpr Plant kPlants[] = {Plant::kTypeBlind, Plant::kNameBlind, Plant::kSuccessUnread,
                             Plant::kPageUnchecked, Plant::kRetryAfter4xx};

struct Options {
  double seconds = 180;
  long total_ticks = 0;
  std::uint64_t first_seed = 0;
  bool first_seed_given = false;
  int ticks_per_seed = kDefaultTicksPerSeed;
  std::optional<std::uint64_t> replay_seed;
  Plant plant = Plant::kNone;
  bool selftest = false;
  int jobs = 1;
};

bool Fails(const Scenario& scenario, Plant plant) {
  Counts ignored;
  return RunScenario(scenario, plant, ignored).has_value();
}

// Takes out of `scenario` every tick after the failing one, then every
// event, fault and tick whose removal still leaves a rule broken.
Scenario Shrink(Scenario scenario, Plant plant, const Violation& violation) {
  scenario.ticks.resize(static_cast<std::size_t>(violation.tick) + 1);
  int runs = 0;
  bool changed = true;
  const auto try_without = [&](auto& items, std::size_t i) {
    if (runs >= kShrinkRuns) return false;
    ++runs;
    auto removed = items[i];
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    if (Fails(scenario, plant)) return true;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), std::move(removed));
    return false;
  };
  while (changed && runs < kShrinkRuns) {
    changed = false;
    for (std::size_t t = 0; t + 1 < scenario.ticks.size();) {
      if (try_without(scenario.ticks, t)) {
        changed = true;
      } else {
        ++t;
      }
    }
    for (Tick& tick : scenario.ticks) {
      for (std::size_t i = 0; i < tick.events.size();) {
        if (try_without(tick.events, i))
          changed = true;
        else
          ++i;
      }
      for (std::size_t i = 0; i < tick.faults.size();) {
        if (try_without(tick.faults, i))
          changed = true;
        else
          ++i;
      }
    }
    for (std::size_t i = 0; scenario.records_file.size() > 1 && i < scenario.records_file.size();) {
      if (try_without(scenario.records_file, i))
        changed = true;
      else
        ++i;
    }
  }
  return scenario;
}

// The resident memory of this process in KiB, 0 where it cannot be read.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

int Report(const Scenario& scenario, Plant plant, const Violation& violation) {
  std::printf("seed %llu broke a rule in tick %d: %s\n",
              static_cast<unsigned long long>(scenario.seed), violation.tick,
              violation.rule.c_str());
  const Scenario shrunk = Shrink(scenario, plant, violation);
  Counts ignored;
  std::string trace;
  const std::optional<Violation> still = RunScenario(shrunk, plant, ignored, &trace);
  std::printf("cut down to:\n%s", Describe(shrunk).c_str());
  std::printf("which runs so:\n%s", trace.c_str());
  if (still) std::printf("which breaks, in tick %d: %s\n", still->tick, still->rule.c_str());
  std::printf("replay: tools/simulate --seed %llu --ticks-per-seed %zu\n",
              static_cast<unsigned long long>(scenario.seed), scenario.ticks.size());
  return 1;
}

int Replay(const Options& options) {
  const Scenario scenario = DrawScenario(*options.replay_seed, options.ticks_per_seed);
  std::printf("%s", Describe(scenario).c_str());
  Counts counts;
  std::string trace;
  const std::optional<Violation> violation = RunScenario(scenario, options.plant, counts, &trace);
  std::printf("%s", trace.c_str());
  if (!violation) {
    std::printf("no rule broken in %ld ticks\n", counts.ticks);
    return 0;
  }
  return Report(scenario, options.plant, *violation);
}

int Selftest(const Options& options) {
  int failures = 0;
  for (Plant plant : kPlants) {
    std::optional<std::uint64_t> caught;
    std::string rule;
    for (std::uint64_t seed = 1; seed <= kSelftestSeeds && !caught; ++seed) {
      Counts counts;
      if (std::optional<Violation> violation =
              RunScenario(DrawScenario(seed, options.ticks_per_seed), plant, counts)) {
        caught = seed;
        rule = violation->rule;
      }
    }
    if (caught) {
      std::printf("planted \"%s\": caught by seed %llu: %s\n", PlantName(plant).data(),
                  static_cast<unsigned long long>(*caught), rule.c_str());
    } else {
      std::printf("planted \"%s\": NOT caught in %d seeds\n", PlantName(plant).data(),
                  kSelftestSeeds);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

// What the workers of Explore share.
class Exploration {
 public:
  Exploration(const Options& options, std::uint64_t first_seed)
      : options_(options), next_seed_(first_seed), running_(options.jobs) {}

  // Runs seeds until the time or the ticks are used up, or a rule is broken
  // here or in another worker.
  void Work() {
    Counts mine;
    while (!broken_.load()) {
      const std::uint64_t seed = next_seed_.fetch_add(1);
      const Scenario scenario = DrawScenario(seed, options_.ticks_per_seed);
      const long ticks_before = mine.ticks;
      if (std::optional<Violation> violation = RunScenario(scenario, Plant::kNone, mine)) {
        MutexLock lock(mu_);
        if (!broken_.exchange(true)) failure_ = std::make_pair(scenario, *violation);
      }
      const long ticks =
          total_ticks_.fetch_add(mine.ticks - ticks_before) + mine.ticks - ticks_before;
      if (options_.total_ticks > 0 ? ticks >= options_.total_ticks
                                   : Elapsed() >= options_.seconds) {
        break;
      }
    }
    MutexLock lock(mu_);
    Add(mine);
    --running_;
  }

  // Whether every one of the options' workers has ended.
  bool Done() const { return running_.load() == 0; }

  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  // The ticks run so far, by every worker.
  long ticks() const { return total_ticks_.load(); }
  Counts counts() {
    MutexLock lock(mu_);
    return counts_;
  }
  std::optional<std::pair<Scenario, Violation>> failure() {
    MutexLock lock(mu_);
    return failure_;
  }

 private:
  void Add(const Counts& more) TARNVIK_REQUIRES(mu_) {
    counts_.seeds += more.seeds;
    counts_.ticks += more.ticks;
    counts_.requests += more.requests;
    counts_.faults += more.faults;
    counts_.stops += more.stops;
    counts_.updates += more.updates;
  }

  const Options& options_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> next_seed_;
  std::atomic<long> total_ticks_{0};
  std::atomic<bool> broken_{false};
  std::atomic<int> running_;
  Mutex mu_;
  Counts counts_ TARNVIK_GUARDED_BY(mu_);
  std::optional<std::pair<Scenario, Violation>> failure_ TARNVIK_GUARDED_BY(mu_);
};

int Explore(const Options& options) {
  const std::uint64_t first =
      options.first_seed_given ? options.first_seed
                               : static_cast<std::uint64_t>(
                                     std::chrono::system_clock::now().time_since_epoch().count()) %
                                     1'000'000'000;
  std::printf("seeds from %llu, %d ticks each, %d workers\n",
              static_cast<unsigned long long>(first), options.ticks_per_seed, options.jobs);
  std::fflush(stdout);
  Exploration exploration(options, first);
  // Memory is read while the workers run: once they have had time to draw
  // the largest zones a few times, and then every few seconds.
  long settled_kib = 0;
  long peak_kib = 0;
  double next_progress = 600;
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < options.jobs; ++i) workers.emplace_back([&] { exploration.Work(); });
    while (!exploration.Done()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const long kib = ResidentKiB();
      if (settled_kib == 0 && exploration.Elapsed() >= 20) settled_kib = kib;
      if (settled_kib > 0) peak_kib = std::max(peak_kib, kib);
      // A long run says how far it has got every ten minutes.
      if (exploration.Elapsed() >= next_progress) {
        next_progress += 600;
        std::printf("after %.0f s: %ld ticks, %ld KiB resident\n", exploration.Elapsed(),
                    exploration.ticks(), kib);
        std::fflush(stdout);
      }
    }
  }
  if (std::optional<std::pair<Scenario, Violation>> failure = exploration.failure()) {
    return Report(failure->first, Plant::kNone, failure->second);
  }
  const Counts counts = exploration.counts();
  std::printf(
      "%ld seeds, %ld ticks, %ld requests, %ld faults injected, %ld stops, %ld updates in %.0f s\n",
      counts.seeds, counts.ticks, counts.requests, counts.faults, counts.stops, counts.updates,
      exploration.Elapsed());
  if (settled_kib > 0) {
    std::printf("resident memory: %ld KiB after 20 s, at most %ld KiB after\n", settled_kib,
                peak_kib);
    // A leak of a record a tick over a million ticks would pass this bound.
    if (peak_kib > settled_kib + settled_kib / 4 + 16 * 1024) {
      std::printf("memory grew over the run\n");
      return 1;
    }
  }
  return 0;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    const bool has_value = i + 1 < argc;
    if (flag == "--selftest") {
      options.selftest = true;
    } else if (flag == "--seconds" && has_value) {
      options.seconds = std::strtod(argv[++i], nullptr);
    } else if (flag == "--total-ticks" && has_value) {
      options.total_ticks = std::strtol(argv[++i], nullptr, 10);
    } else if (flag == "--first-seed" && has_value) {
      options.first_seed = std::strtoull(argv[++i], nullptr, 10);
      options.first_seed_given = true;
    } else if (flag == "--seed" && has_value) {
      options.replay_seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (flag == "--jobs" && has_value) {
      options.jobs = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (flag == "--ticks-per-seed" && has_value) {
      options.ticks_per_seed = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (flag == "--plant" && has_value) {
      const std::string_view name = argv[++i];
      bool known = false;
      for (Plant plant : kPlants) {
        if (PlantName(plant) == name) {
          options.plant = plant;
          known = true;
        }
      }
      if (!known) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (options.ticks_per_seed < 1 || options.jobs < 1) return std::nullopt;
  return options;
}

}  // namespace
}  // namespace tarnvik::simulation

int main(int argc, char** argv) {
  using namespace tarnvik::simulation;
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: simulate [--seconds S | --total-ticks K] [--first-seed N] "
                 "[--ticks-per-seed T] [--jobs J]\n"
                 "       simulate --seed N [--ticks-per-seed T] [--plant NAME]\n"
                 "       simulate --selftest\n");
    return 2;
  }
  if (options->selftest) return Selftest(*options);
  if (options->replay_seed) return Replay(*options);
  return Explore(*options);
}
