#include "poller/ticker.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace tarnvik {
namespace {

using std::chrono::seconds;
using testing::FakeClock;

// Runs `cycles` cycles of the given lengths and returns when each started,
// measured from the ticker's creation.
std::vector<Clock::Duration> CycleStarts(FakeClock& clock, Clock::Duration period,
                                         const std::vector<Clock::Duration>& lengths) {
  const Clock::TimePoint t0 = clock.Now();
  Ticker ticker(clock, period);
  std::vector<Clock::Duration> starts;
  for (const Clock::Duration length : lengths) {
    ticker.WaitForTick();
    starts.push_back(clock.Now() - t0);
    clock.Advance(length);
  }
  return starts;
}

TEST(TickerTest, CyclesStartOnTheGridAfterOnePeriod) {
  FakeClock clock;
  const auto starts = CycleStarts(clock, seconds(30), {seconds(1), seconds(5), seconds(29), seconds(0)});
  EXPECT_EQ(starts, (std::vector<Clock::Duration>{seconds(30), seconds(60), seconds(90), seconds(120)}));
}

TEST(TickerTest, LongCycleIsFollowedAtOnceThenTheGridResumes) {
  FakeClock clock;
  // The first cycle lasts two and a half periods: one tick is held, the one
  // after it is dropped, and the cycle after next is back on the grid.
  const auto starts = CycleStarts(clock, seconds(10), {seconds(25), seconds(1), seconds(1)});
  EXPECT_EQ(starts, (std::vector<Clock::Duration>{seconds(10), seconds(35), seconds(40)}));
}

TEST(TickerTest, CycleEndingExactlyOnAGridPointTakesThatTick) {
  FakeClock clock;
  const auto starts = CycleStarts(clock, seconds(10), {seconds(10), seconds(10), seconds(1)});
  EXPECT_EQ(starts, (std::vector<Clock::Duration>{seconds(10), seconds(20), seconds(30)}));
}

TEST(TickerTest, LongestPeriodDoesNotOverflowTheClock) {
  FakeClock clock;
  clock.Advance(std::chrono::hours(24 * 365));
  Ticker ticker(clock, seconds(kMaxPollingSeconds));
  clock.Advance(std::chrono::hours(1));
  // Nothing is due for centuries; the ticker must not have wrapped around.
  ticker.WaitForTick();
  EXPECT_GT(clock.Now() - Clock::TimePoint{}, seconds(kMaxPollingSeconds - 1));
}

TEST(PollingPeriodTest, AcceptsOneSecondUpToTheLargestNanosecondCount) {
  struct Case {
    std::int64_t frequency;
    bool ok;
  };
  const Case cases[] = {
      {1, true}, {30, true}, {kMaxPollingSeconds, true}, {0, false}, {-5, false},
      {kMaxPollingSeconds + 1, false}, {INT64_MIN, false}, {INT64_MAX, false},
  };
  for (const Case& c : cases) {
    Result<Clock::Duration> period = PollingPeriod(c.frequency);
    EXPECT_EQ(period.has_value(), c.ok) << c.frequency;
    if (period) {
      EXPECT_EQ(*period, seconds(c.frequency));
    }
  }
  EXPECT_EQ(PollingPeriod(0).error().message(),
            "cannot use frequency 0: the polling period must be between 1 and 9223372036 seconds");
}

}  // namespace
}  // namespace tarnvik
