#include "supervision/service_notifier.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "support/platform.h"

namespace tarnvik {

namespace {

// The whole of `text` as a number, or nullopt when it is anything else.
template <class Number>
std::optional<Number> WholeNumber(std::string_view text) {
  Number value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<std::string_view> Variable(const char* name) {
  const char* const value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// "STATUS=" and `status`, which must stay on its one line: a line break in it
// would start a message line of its own.
std::string StatusLine(std::string_view status) {
  std::string line = "STATUS=";
  for (const char c : status) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return line;
}

}  // namespace

ServiceNotifier ServiceNotifier::FromVariables(std::optional<std::string_view> notify_socket,
                                               std::optional<std::string_view> watchdog_usec,
                                               std::optional<std::string_view> watchdog_pid,
                                               long own_pid) {
  if (!notify_socket || !(notify_socket->starts_with('/') || notify_socket->starts_with('@'))) {
    return ServiceNotifier();
  }
  std::optional<Clock::Duration> watchdog_limit;
  const std::optional<std::uint64_t> usec =
      watchdog_usec ? WholeNumber<std::uint64_t>(*watchdog_usec) : std::nullopt;
  // The manager's watchdog is for its main process alone; a child that
  // inherited the variables must not ping for it.
  const bool for_us = !watchdog_pid || WholeNumber<long>(*watchdog_pid) == own_pid;
  // A longer limit is watched as a year: pinging more often than asked is
  // harmless, and the count of nanoseconds stays inside its type.
  constexpr std::uint64_t kLongestUsec = 366ULL * 24 * 3600 * 1'000'000;
  if (usec && *usec > 0 && for_us) {
    watchdog_limit = std::chrono::microseconds(std::min(*usec, kLongestUsec));
  }
  return ServiceNotifier(std::string(*notify_socket), watchdog_limit);
}

ServiceNotifier ServiceNotifier::FromEnvironment() {
  return FromVariables(Variable("NOTIFY_SOCKET"), Variable("WATCHDOG_USEC"),
                       Variable("WATCHDOG_PID"), platform::ProcessId());
}

void ServiceNotifier::Ready(std::string_view status) const noexcept {
  if (!enabled()) return;
  try {
    Send("READY=1\n" + StatusLine(status));
  } catch (const std::bad_alloc&) {
    // Dropped: the manager then shows the process as still starting.
  }
}

void ServiceNotifier::Status(std::string_view status) const noexcept {
  if (!enabled()) return;
  try {
    Send(StatusLine(status));
  } catch (const std::bad_alloc&) {
    // Dropped: the manager keeps showing the previous status.
  }
}

void ServiceNotifier::Ping() const noexcept {
  if (enabled()) Send("WATCHDOG=1");
}

void ServiceNotifier::Send(std::string_view message) const noexcept {
  // Ignored on purpose: a manager that does not hear us restarts us if it
  // watches, and otherwise loses nothing but a status line.
  static_cast<void>(platform::SendLocalDatagram(socket_name_, message));
}

}  // namespace tarnvik
