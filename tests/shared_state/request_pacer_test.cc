/*
 * Shows on a fake clock that RequestPacer hands out time slots at least one second divided by the
 * rate apart, sleeping until the slot it returns. The tests run callers in sequence, then from
 * several threads at once.
 */
#include "shared_state/request_pacer.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace tarnvik {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;

TEST(RequestPacerTest, FirstCallerPassesAtOnceAndTheNextWaitsTheSpacing) {
  FakeClock clock;
  RequestPacer pacer(clock, 4);
  const Clock::TimePoint start = clock.Now();
  EXPECT_EQ(pacer.WaitForSlot(), start);
  // At 4 a second the spacing is 1000 / 4 = 250 ms, counted from the previous slot.
  EXPECT_EQ(pacer.WaitForSlot(), start + milliseconds(250));
  EXPECT_EQ(pacer.WaitForSlot(), start + milliseconds(500));
  EXPECT_EQ(clock.Now(), start + milliseconds(500));
}

TEST(RequestPacerTest, IdleTimeEarnsNoCredit) {
  FakeClock clock;
  RequestPacer pacer(clock, 4);
  pacer.WaitForSlot();
  clock.Advance(std::chrono::seconds(10));
  const Clock::TimePoint after_pause = clock.Now();
  EXPECT_EQ(pacer.WaitForSlot(), after_pause);  // one caller at once
  EXPECT_EQ(pacer.WaitForSlot(), after_pause + milliseconds(250));  // then the full spacing
}

TEST(RequestPacerTest, PartlyElapsedSpacingIsWaitedOutOnly) {
  FakeClock clock;
  RequestPacer pacer(clock, 4);
  const Clock::TimePoint start = pacer.WaitForSlot();
  clock.Advance(milliseconds(100));
  EXPECT_EQ(pacer.WaitForSlot(), start + milliseconds(250));
  // 100 of the 250 ms have already passed, so the sleep covers the other 150.
  EXPECT_EQ(clock.Sleeps().back(), milliseconds(150));
}

TEST(RequestPacerTest, SpacingIsOneSecondDividedByTheRateInWholeNanoseconds) {
  FakeClock clock;
  RequestPacer pacer(clock, 3);
  const Clock::TimePoint start = pacer.WaitForSlot();
  // 1,000,000,000 / 3 is cut to a whole number, not rounded up.
  EXPECT_EQ(pacer.WaitForSlot() - start, std::chrono::nanoseconds(333'333'333));
}

TEST(RequestPacerConcurrencyTest, ConcurrentCallersGetDistinctSlotsASpacingApart) {
  FakeClock clock;
  RequestPacer pacer(clock, 4);
  constexpr int kThreads = 8;
  std::vector<Clock::TimePoint> slots(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { slots[i] = pacer.WaitForSlot(); });
    }
  }
  // Threads take slots in no fixed order, so neighbours can be compared only after sorting.
  // Leaving the block above joined the threads.
  std::sort(slots.begin(), slots.end());
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(slots[i] - slots[i - 1], milliseconds(250)) << i;
  }
}

}  // namespace
}  // namespace tarnvik
