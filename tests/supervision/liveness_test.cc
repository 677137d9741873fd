#include "supervision/liveness.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace tarnvik {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::FakeClock;

constexpr Clock::Duration kLimit = seconds(10);

TEST(LivenessTest, OneTaskInEachState) {
  struct Case {
    const char* what;
    // Runs on the thread of a task registered (busy) just before.
    std::function<void(FakeClock&)> steps;
    bool alive;
  };
  const Case cases[] = {
      {"busy, progressing within the limit",
       [](FakeClock& clock) {
         for (int i = 0; i < 5; ++i) {
           clock.Advance(seconds(9));
           ReportProgress();
         }
       },
       true},
      {"busy, silent exactly the limit", [](FakeClock& clock) { clock.Advance(kLimit); }, true},
      {"busy, silent past the limit",
       [](FakeClock& clock) { clock.Advance(kLimit + nanoseconds(1)); }, false},
      {"busy again after a long wait for work, silent past the limit since",
       [](FakeClock& clock) {
         ReportWaitingForWork();
         clock.Advance(hours(5));
         ReportProgress();
         clock.Advance(seconds(11));
       },
       false},
      {"waiting for work, however long",
       [](FakeClock& clock) {
         ReportWaitingForWork();
         clock.Advance(hours(24 * 365));
       },
       true},
      {"waiting for a tick not yet due",
       [](FakeClock& clock) {
         ReportWaitingUntil(clock.Now() + hours(1));
         clock.Advance(minutes(59));
       },
       true},
      {"waiting for a tick overdue by the limit",
       [](FakeClock& clock) {
         ReportWaitingUntil(clock.Now() + minutes(1));
         clock.Advance(minutes(1) + kLimit);
       },
       true},
      {"waiting for a tick overdue past the limit",
       [](FakeClock& clock) {
         ReportWaitingUntil(clock.Now() + minutes(1));
         clock.Advance(minutes(1) + kLimit + nanoseconds(1));
       },
       false},
      {"waiting for a tick at the end of time",
       [](FakeClock& clock) {
         ReportWaitingUntil(Clock::TimePoint::max());
         clock.Advance(hours(24 * 365));
       },
       true},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    clock.Advance(hours(1));  // so that no time point in the cases is the epoch
    Liveness liveness(clock);
    Liveness::Watch watch(liveness);
    c.steps(clock);
    EXPECT_EQ(liveness.AllProgressing(kLimit), c.alive) << c.what;
  }
}

TEST(LivenessTest, OneStuckTaskAmongProgressingOnesIsEnough) {
  FakeClock clock;
  Liveness liveness(clock);
  // Watches nest on one thread: reports go to the innermost one.
  Liveness::Watch stuck(liveness);
  {
    Liveness::Watch progressing(liveness);
    clock.Advance(seconds(6));
    ReportProgress();
    clock.Advance(seconds(6));
    ReportProgress();
    EXPECT_FALSE(liveness.AllProgressing(kLimit));
  }
  // The inner task has ended; reports reach the outer one again.
  ReportProgress();
  EXPECT_TRUE(liveness.AllProgressing(kLimit));
}

TEST(LivenessTest, EndedTasksAndUnwatchedThreadsDoNotCount) {
  FakeClock clock;
  Liveness liveness(clock);
  { Liveness::Watch ended(liveness); }
  ReportProgress();  // no watch on this thread: nothing happens
  ReportWaitingUntil(clock.Now());
  clock.Advance(hours(1));
  EXPECT_TRUE(liveness.AllProgressing(kLimit));
}

TEST(LivenessTest, AReportVouchesOnlyForTheTaskOfItsOwnThread) {
  FakeClock clock;
  Liveness liveness(clock);
  std::promise<void> first_registered, second_registered, time_passed, reported, done;
  std::shared_future<void> all_done = done.get_future().share();
  std::thread first([&] {
    Liveness::Watch watch(liveness);
    ReportWaitingForWork();
    first_registered.set_value();
    time_passed.get_future().wait();
    ReportProgress();
    reported.set_value();
    all_done.wait();
  });
  first_registered.get_future().wait();
  std::thread second([&] {
    Liveness::Watch watch(liveness);  // the newest task, and silent from here on
    second_registered.set_value();
    all_done.wait();
  });
  second_registered.get_future().wait();
  clock.Advance(kLimit + seconds(1));
  time_passed.set_value();
  reported.get_future().wait();
  // The first task's progress says nothing about the second one.
  EXPECT_FALSE(liveness.AllProgressing(kLimit));
  done.set_value();
  first.join();
  second.join();
  EXPECT_TRUE(liveness.AllProgressing(kLimit));
}

}  // namespace
}  // namespace tarnvik
