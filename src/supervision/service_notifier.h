// ServiceNotifier: tells the service manager that started the process that it
// is ready, how it is doing, and that it is still alive.
#ifndef TARNVIK_SUPERVISION_SERVICE_NOTIFIER_H_
#define TARNVIK_SUPERVISION_SERVICE_NOTIFIER_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/clock.h"

namespace tarnvik {

// Speaks the service manager's notification protocol: one datagram of
// "KEY=value" lines per message, to the local socket named in the variable
// NOTIFY_SOCKET. Without that variable it sends nothing at all. A message
// that cannot be sent is dropped: being watched must never stop the program.
// Constant after construction, so safe to use from every task at once.
class ServiceNotifier {
 public:
  // A notifier that sends nothing.
  ServiceNotifier() = default;

  // Sends to `socket_name` (a path, or an abstract name starting with '@');
  // an empty name sends nothing. `watchdog_limit` is how long the manager
  // waits for a sign of life, if it watches the process at all.
  ServiceNotifier(std::string socket_name, std::optional<Clock::Duration> watchdog_limit)
      : socket_name_(std::move(socket_name)), watchdog_limit_(watchdog_limit) {}

  // Reads what the service manager asked for from the values of NOTIFY_SOCKET,
  // WATCHDOG_USEC and WATCHDOG_PID (nullopt: unset) and the process's own id.
  // A socket name that is neither a path nor an abstract name sends nothing.
  // The watchdog is off unless WATCHDOG_USEC is a whole number of
  // microseconds above zero and WATCHDOG_PID is unset or names `own_pid`; a
  // limit of more than 366 days is taken as 366 days.
  static ServiceNotifier FromVariables(std::optional<std::string_view> notify_socket,
                                       std::optional<std::string_view> watchdog_usec,
                                       std::optional<std::string_view> watchdog_pid,
                                       long own_pid);

  // FromVariables with this process's environment and id.
  static ServiceNotifier FromEnvironment();

  // Returns whether anything is sent at all.
  bool enabled() const { return !socket_name_.empty(); }

  // Returns how long the manager waits for Ping before it deems the process hung;
  // nullopt when it does not watch.
  std::optional<Clock::Duration> watchdog_limit() const { return watchdog_limit_; }

  // Each of these drops its message when memory runs out, rather than throw.

  // Reports start-up complete, with `status` as the state to show (line
  // breaks become blanks).
  void Ready(std::string_view status) const noexcept;
  // Reports `status` as the state to show (line breaks become blanks).
  void Status(std::string_view status) const noexcept;
  // Reports that the process is alive. Takes no memory.
  void Ping() const noexcept;

 private:
  void Send(std::string_view message) const noexcept;

  std::string socket_name_;
  std::optional<Clock::Duration> watchdog_limit_;
};

}  // namespace tarnvik

#endif  // TARNVIK_SUPERVISION_SERVICE_NOTIFIER_H_
