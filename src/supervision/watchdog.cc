/*
 * Alternates a liveness check with a sleep whose length is derived once from the limit.
 */
#include "supervision/watchdog.h"

#include <algorithm>

namespace tarnvik {

Clock::Duration PingInterval(Clock::Duration limit) {
  // A limit of 30 s gives 15 s; 150 ms gives 100 ms, not 75.
  return std::max<Clock::Duration>(limit / 2, kMinPingInterval);
}

void WatchTasks(Clock& clock, Liveness& liveness, const ServiceNotifier& notifier,
                Clock::Duration limit) {
  const Clock::Duration interval = PingInterval(limit);
  for (;;) {
    // Checked before the first sleep, so the first ping need not wait an interval.
    if (liveness.AllProgressing(limit)) notifier.Ping();
    clock.SleepFor(interval);
  }
}

}  // namespace tarnvik
