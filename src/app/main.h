// Start-up: parse the command line, build the shared objects, start the
// poller and the dispatcher, and wait for ever.
#ifndef TARNVIK_APP_MAIN_H_
#define TARNVIK_APP_MAIN_H_

#include <chrono>
#include <functional>
#include <string>

#include "app/api_token.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/task.h"

namespace tarnvik {

// Starts `poller` and then `dispatcher` with `start`. Fails with "cannot
// start public ip poller: <cause>" or "cannot start update dispatcher:
// <cause>" when a task cannot be started; the dispatcher is not started when
// the poller could not be.
[[nodiscard]] Result<void> StartWorkers(const TaskStarter& start, std::function<void()> poller,
                                        std::function<void()> dispatcher);

// Returns the API token: `from_command_line` (-api-token) when it is not
// empty; otherwise, where the service manager hands one over, the token of
// the credential file CredentialTokenFile names, read by ReadTokenFile's
// rules, so that the token need not stand in any command line; otherwise
// the empty text, which the provider client then refuses. Fails with
// ReadTokenFile's texts, which name the file (quoted unless plain) and never
// show its content.
[[nodiscard]] Result<std::string> ChooseApiToken(std::string from_command_line,
                                                 const VariableLookup& variable);

// The shortest time between two checks of whether to ping the service
// manager's watchdog. The manager's own timer cannot usefully be shorter,
// and a limit under 200 ms cannot be met anyway, so a tiny WATCHDOG_USEC
// must not turn the checks into a busy loop.
inline constexpr std::chrono::milliseconds kMinPingInterval{100};

// Returns how long to wait between two checks of whether to ping a watchdog
// whose limit is `limit`: half of it, so that a ping falls due twice within
// each limit, but never less than kMinPingInterval.
Clock::Duration PingInterval(Clock::Duration limit);

// Never returns normally: the process ends by a fatal stop (status 1), a log
// that can no longer be written (status 1), a command-line error or help
// (status 2), or from outside. Standard input, output or error that is not
// open is first opened on the null device, and SIGPIPE is ignored. When the
// service manager watches the process, its watchdog is pinged every
// PingInterval of its limit while every task makes progress.
int RunMain(int argc, char** argv);

}  // namespace tarnvik

#endif  // TARNVIK_APP_MAIN_H_
