#include "supervision/watchdog.h"

#include <chrono>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

TEST(PingIntervalTest, HalfTheLimitButNeverUnderAHundredMilliseconds) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Case {
    Clock::Duration limit;
    Clock::Duration want;
  };
  const Case cases[] = {
      {microseconds(1), milliseconds(100)},
      {milliseconds(150), milliseconds(100)},
      {milliseconds(200), milliseconds(100)},
      {milliseconds(201), microseconds(100500)},
      {std::chrono::seconds(30), std::chrono::seconds(15)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PingInterval(c.limit), c.want) << c.limit.count();
  }
}

}  // namespace
}  // namespace tarnvik
