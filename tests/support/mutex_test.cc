#include "support/mutex.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/task.h"
#include "testing/virtual_clock.h"

namespace tarnvik {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// A predicate that throws out of a wait leaves the mutex with the caller,
// held as before the wait, for the caller's MutexLock to release once.
// Another task asks for the mutex meanwhile. The virtual clock tells the
// moment every task waits: by then that task has entered if a wait let the
// mutex go, and is blocked on it if not.
TEST(CondVarTest, APredicateThatThrowsLeavesTheMutexHeldByTheCaller) {
  const Clock::TimePoint end = Clock::TimePoint{} + std::chrono::seconds(1);
  Mutex mu;
  CondVar cv;
  std::atomic<bool> other_entered{false};
  testing::VirtualClock clock;
  const TaskStarter start = clock.Starter();
  // Asleep on the clock, so that the clock can tell the moment every task
  // waits from one in which nothing could ever move.
  start([&] { clock.SleepUntil(end); });
  {
    MutexLock lock(mu);
    const auto fail = []() -> bool { throw std::runtime_error("predicate failed"); };
    EXPECT_THROW(cv.Wait(mu, fail), std::runtime_error);
    EXPECT_THROW(cv.WaitFor(mu, std::chrono::seconds(1), fail), std::runtime_error);
    start([&] {
      MutexLock other_lock(mu);
      other_entered = true;
    });
    const Result<Clock::TimePoint> waiting = clock.WaitUntilIdle(kPatience);
    EXPECT_TRUE(waiting.has_value() && *waiting == end)
        << (waiting ? "another wake-up" : waiting.error().message());
    EXPECT_FALSE(other_entered);
  }
  // The other task enters once the caller lets go; the sleeper wakes; both end.
  clock.AdvanceTo(end);
  const Result<Clock::TimePoint> ended = clock.WaitUntilIdle(kPatience);
  EXPECT_EQ(ended ? "a task still asleep" : ended.error().message(),
            "every task waits and none on the clock");
  EXPECT_TRUE(other_entered);
}

}  // namespace
}  // namespace tarnvik
