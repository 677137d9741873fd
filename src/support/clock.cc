#include "support/clock.h"

#include <algorithm>
#include <thread>

namespace tarnvik {

Clock::TimePoint SteadyClock::Now() {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

void SteadyClock::SleepUntil(TimePoint deadline) {
  // Sleep in bounded steps so that far deadlines never overflow a conversion.
  constexpr Duration kLongestStep = std::chrono::hours(24);
  for (TimePoint now = Now(); now < deadline; now = Now()) {
    std::this_thread::sleep_for(std::min<Duration>(deadline - now, kLongestStep));
  }
}

}  // namespace tarnvik
