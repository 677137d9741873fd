#include "support/mutex.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

// A predicate that throws out of a wait leaves the mutex with the caller,
// held as before the wait, for the caller's MutexLock to release once.
TEST(CondVarTest, APredicateThatThrowsLeavesTheMutexHeldByTheCaller) {
  Mutex mu;
  CondVar cv;
  std::atomic<bool> other_entered{false};
  std::jthread other;
  {
    MutexLock lock(mu);
    const auto fail = []() -> bool { throw std::runtime_error("predicate failed"); };
    EXPECT_THROW(cv.Wait(mu, fail), std::runtime_error);
    EXPECT_THROW(cv.WaitFor(mu, std::chrono::seconds(1), fail), std::runtime_error);
    other = std::jthread([&] {
      MutexLock other_lock(mu);
      other_entered = true;
    });
    // Time enough for the other thread to enter, had a wait let the mutex go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other_entered);
  }
  other.join();
  EXPECT_TRUE(other_entered);
}

}  // namespace
}  // namespace tarnvik
