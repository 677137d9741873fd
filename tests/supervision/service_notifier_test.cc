#include "supervision/service_notifier.h"

#include <chrono>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

using std::chrono::microseconds;
using std::nullopt;

constexpr long kOwnPid = 4242;

TEST(ServiceNotifierTest, ReadsWhatTheManagerAskedFor) {
  struct Case {
    std::optional<std::string_view> notify_socket;
    std::optional<std::string_view> watchdog_usec;
    std::optional<std::string_view> watchdog_pid;
    bool enabled;
    std::optional<Clock::Duration> watchdog_limit;
  };
  const Case cases[] = {
      {nullopt, "1000000", nullopt, false, nullopt},  // no socket: nothing at all
      {"", nullopt, nullopt, false, nullopt},
      {"run/notify", nullopt, nullopt, false, nullopt},  // neither a path nor abstract
      {"/run/systemd/notify", nullopt, nullopt, true, nullopt},
      {"@abstract/notify", "3000000", nullopt, true, microseconds(3'000'000)},
      {"/run/n", "180000000", "4242", true, microseconds(180'000'000)},
      {"/run/n", "180000000", "4243", true, nullopt},  // another process's watchdog
      {"/run/n", "180000000", "", true, nullopt},
      {"/run/n", "180000000", "4242x", true, nullopt},
      {"/run/n", "0", nullopt, true, nullopt},
      {"/run/n", "", nullopt, true, nullopt},
      {"/run/n", "-5", nullopt, true, nullopt},
      {"/run/n", " 5", nullopt, true, nullopt},
      {"/run/n", "5s", nullopt, true, nullopt},
      {"/run/n", "99999999999999999999999", nullopt, true, nullopt},  // beyond 64 bits
      // Longer than a year is watched as a year.
      {"/run/n", "18446744073709551615", nullopt, true,
       microseconds(366LL * 24 * 3600 * 1'000'000)},
  };
  for (const Case& c : cases) {
    const ServiceNotifier notifier =
        ServiceNotifier::FromVariables(c.notify_socket, c.watchdog_usec, c.watchdog_pid, kOwnPid);
    const std::string what = std::string(c.notify_socket.value_or("(unset)")) + " " +
                             std::string(c.watchdog_usec.value_or("(unset)")) + " " +
                             std::string(c.watchdog_pid.value_or("(unset)"));
    EXPECT_EQ(notifier.enabled(), c.enabled) << what;
    EXPECT_EQ(notifier.watchdog_limit(), c.watchdog_limit) << what;
  }
}

}  // namespace
}  // namespace tarnvik
