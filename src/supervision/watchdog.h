// The watchdog loop: pings the service manager's watchdog for as long as
// every task makes progress.
#ifndef TARNVIK_SUPERVISION_WATCHDOG_H_
#define TARNVIK_SUPERVISION_WATCHDOG_H_

#include <chrono>

#include "supervision/liveness.h"
#include "supervision/service_notifier.h"
#include "support/clock.h"

namespace tarnvik {

// The shortest time between two checks of whether to ping the service
// manager's watchdog. The manager's own timer cannot usefully be shorter,
// and a limit under 200 ms cannot be met anyway, so a tiny WATCHDOG_USEC
// must not turn the checks into a busy loop.
inline constexpr std::chrono::milliseconds kMinPingInterval{100};

// Returns how long to wait between two checks of whether to ping a watchdog
// whose limit is `limit`: half of it, so that a ping falls due twice within
// each limit, but never less than kMinPingInterval.
Clock::Duration PingInterval(Clock::Duration limit);

// Every PingInterval(limit) on `clock`, pings the service manager through
// `notifier` if `liveness` finds every task making progress within `limit`,
// and leaves the ping out if one is not, so that a task stuck for longer
// than the manager waits gets the process restarted. Never returns.
[[noreturn]] void WatchTasks(Clock& clock, Liveness& liveness, const ServiceNotifier& notifier,
                             Clock::Duration limit);

}  // namespace tarnvik

#endif  // TARNVIK_SUPERVISION_WATCHDOG_H_
