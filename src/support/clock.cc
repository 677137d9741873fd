#include "support/clock.h"

#include <thread>

namespace tarnvik {

Clock::TimePoint SteadyClock::Now() {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

void SteadyClock::SleepUntil(TimePoint deadline) {
  std::this_thread::sleep_until(deadline);
}

}  // namespace tarnvik
