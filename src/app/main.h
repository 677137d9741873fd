// Start-up: parse the command line, build the shared objects, start the
// poller and the dispatcher, and wait for ever.
#ifndef TARNVIK_APP_MAIN_H_
#define TARNVIK_APP_MAIN_H_

#include <functional>
#include <string>

#include "app/api_token.h"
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

// Never returns normally: the process ends by a fatal stop (status 1), a log
// that can no longer be written (status 1), a command-line error or help
// (status 2), or from outside. Standard input, output or error that is not
// open is first opened on the null device, and SIGPIPE is ignored. When the
// service manager watches the process, WatchTasks pings its watchdog while
// every task makes progress.
int RunMain(int argc, char** argv);

}  // namespace tarnvik

#endif  // TARNVIK_APP_MAIN_H_
