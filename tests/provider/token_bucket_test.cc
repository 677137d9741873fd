#include "provider/token_bucket.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/mutex.h"
#include "testing/fake_clock.h"

namespace tarnvik {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::FakeClock;

// A clock whose time never moves, so that every take happens at one instant.
class FrozenClock final : public Clock {
 public:
  TimePoint Now() override { return TimePoint{}; }
  void SleepUntil(TimePoint deadline) override {
    MutexLock lock(mu_);
    deadlines_.push_back(deadline);
  }
  std::vector<TimePoint> Deadlines() {
    MutexLock lock(mu_);
    return deadlines_;
  }

 private:
  Mutex mu_;
  std::vector<TimePoint> deadlines_ TARNVIK_GUARDED_BY(mu_);
};

TEST(TokenBucketTest, TakersAtOneInstantAreLetThroughAQuarterSecondApart) {
  FrozenClock clock;
  TokenBucket bucket(clock, 4, 1);
  for (int i = 0; i < 4; ++i) bucket.WaitForToken();
  const std::vector<Clock::TimePoint> want = {Clock::TimePoint(milliseconds(250)),
                                              Clock::TimePoint(milliseconds(500)),
                                              Clock::TimePoint(milliseconds(750))};
  EXPECT_EQ(clock.Deadlines(), want);  // the first take, from the full bucket, does not wait
}

TEST(TokenBucketTest, WaitsFollowTheTimeSinceTheLastTake) {
  struct Case {
    const char* name;
    double rate;
    std::vector<Clock::Duration> gaps;  // advanced before each take after the first
    std::vector<Clock::Duration> sleeps;  // every sleep, in order
  };
  const std::vector<Case> cases = {
      {"back to back", 4, {nanoseconds(0)}, {milliseconds(250)}},
      {"part refilled", 4, {milliseconds(100)}, {milliseconds(150)}},
      {"just refilled", 4, {milliseconds(250)}, {}},
      {"long idle saves up one token only", 4, {seconds(10), nanoseconds(0)}, {milliseconds(250)}},
      {"a waiting taker's turn counts, not its take", 4, {nanoseconds(0), milliseconds(100)},
       {milliseconds(250), milliseconds(150)}},
      {"cut to whole nanoseconds", 3, {nanoseconds(0)}, {nanoseconds(333'333'333)}},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    TokenBucket bucket(clock, c.rate, 1);
    bucket.WaitForToken();
    for (const Clock::Duration gap : c.gaps) {
      clock.Advance(gap);
      bucket.WaitForToken();
    }
    EXPECT_EQ(clock.Sleeps(), c.sleeps) << c.name;
  }
}

TEST(TokenBucketConcurrencyTest, ConcurrentTakersGetDistinctTurnsAQuarterSecondApart) {
  FakeClock clock;
  TokenBucket bucket(clock, 4, 1);
  constexpr int kThreads = 8;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { bucket.WaitForToken(); });
  }
  // The clock only moves to turns already given out, so however the threads
  // interleave, one goes at once and the others wait for turns 1 to 7.
  std::vector<Clock::TimePoint> turns = clock.Deadlines();
  std::sort(turns.begin(), turns.end());
  ASSERT_EQ(turns.size(), kThreads - 1u);
  for (int i = 0; i < kThreads - 1; ++i) {
    EXPECT_EQ(turns[i], Clock::TimePoint(milliseconds(250) * (i + 1))) << i;
  }
}

// A clock on which sleepers stay asleep until the test wakes them all.
class HeldClock final : public Clock {
 public:
  TimePoint Now() override { return TimePoint{}; }
  void SleepUntil(TimePoint) override {
    MutexLock lock(mu_);
    ++sleepers_;
    changed_.NotifyAll();
    changed_.Wait(mu_, [this]() TARNVIK_REQUIRES(mu_) { return released_; });
  }
  // Waits until `count` takers sleep at once; false if they do not within a
  // generous bound, as happens when one of them is kept out by the other.
  bool AwaitSleepers(int count) {
    MutexLock lock(mu_);
    return changed_.WaitFor(mu_, seconds(10),
                            [&]() TARNVIK_REQUIRES(mu_) { return sleepers_ >= count; });
  }
  void ReleaseAll() {
    MutexLock lock(mu_);
    released_ = true;
    changed_.NotifyAll();
  }

 private:
  Mutex mu_;
  CondVar changed_;
  int sleepers_ TARNVIK_GUARDED_BY(mu_) = 0;
  bool released_ TARNVIK_GUARDED_BY(mu_) = false;
};

TEST(TokenBucketConcurrencyTest, NoLockIsHeldWhileATakerSleeps) {
  HeldClock clock;
  TokenBucket bucket(clock, 4, 1);
  bucket.WaitForToken();  // empties the bucket
  std::jthread first([&] { bucket.WaitForToken(); });
  std::jthread second([&] { bucket.WaitForToken(); });
  EXPECT_TRUE(clock.AwaitSleepers(2));
  clock.ReleaseAll();
}

}  // namespace
}  // namespace tarnvik
