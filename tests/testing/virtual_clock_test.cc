#include "testing/virtual_clock.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "https/https_client.h"
#include "support/bounded_queue.h"
#include "testing/loopback_https.h"

namespace tarnvik::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = std::chrono::milliseconds(10'000);

Clock::TimePoint At(Clock::Duration since_start) { return Clock::TimePoint{} + since_start; }

// Runs the clock until every task has ended; returns the times it jumped to.
std::vector<Clock::TimePoint> RunToTheEnd(VirtualClock& clock) {
  std::vector<Clock::TimePoint> jumps;
  for (int bound = 0; bound < 100; ++bound) {
    const Result<Clock::TimePoint> wake = clock.WaitUntilIdle(kPatience);
    if (!wake) {
      EXPECT_EQ(wake.error().message(), "every task waits and none on the clock");
      return jumps;
    }
    jumps.push_back(*wake);
    clock.AdvanceTo(*wake);
  }
  ADD_FAILURE() << "the tasks never ended";
  return jumps;
}

// A task blocked on a queue waits like one asleep on the clock, and a task
// woken by a jump runs (here: receives, then sleeps again) before the next
// jump, so no wake-up is skipped.
TEST(VirtualClockTest, JumpsToEachWakeUpInTurnOnceEveryTaskWaits) {
  VirtualClock clock;
  BoundedQueue<int> queue(1);
  std::mutex mu;  // Guards woke.
  std::vector<Clock::TimePoint> woke;
  const auto note = [&] {
    std::lock_guard lock(mu);
    woke.push_back(clock.Now());
  };
  const TaskStarter start = clock.Starter();
  start([&] {
    clock.SleepUntil(At(5s));
    note();
  });
  start([&] {
    queue.Receive();
    clock.SleepFor(1s);
    note();
  });
  start([&] {
    clock.SleepUntil(At(3s));
    queue.Send(1);
    note();
  });

  EXPECT_EQ(RunToTheEnd(clock), (std::vector{At(3s), At(4s), At(5s)}));
  std::lock_guard lock(mu);
  EXPECT_EQ(woke, (std::vector{At(3s), At(4s), At(5s)}));
}

// A task in the middle of an HTTPS exchange waits on its socket, not on a
// lock: time stands still until the answer has come.
TEST(VirtualClockTest, StandsStillWhileATaskIsInAnExchange) {
  Result<std::unique_ptr<LoopbackHttps>> loopback = LoopbackHttps::Start();
  ASSERT_TRUE(loopback.has_value()) << loopback.error().message();
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  (*loopback)->fake().SetHandler([answered](const FakeRequest&) {
    answered.wait_for(30s);
    return Reply(200, "{}");
  });
  HttpsClient https;
  VirtualClock clock;
  std::promise<long> status;
  const TaskStarter start = clock.Starter();
  start([&] { clock.SleepUntil(At(1s)); });
  start([&] {
    HttpRequest request;
    request.method = "GET";
    request.url = (*loopback)->fake().BaseUrl() + "/";
    const auto response = https.Send(request);
    status.set_value(response ? response->status : -1);
  });

  const Result<Clock::TimePoint> during = clock.WaitUntilIdle(300ms);
  ASSERT_FALSE(during.has_value());
  EXPECT_NE(during.error().message().find("no moment when every task waits"), std::string::npos)
      << during.error().message();
  answer.set_value();
  EXPECT_EQ(RunToTheEnd(clock), std::vector{At(1s)});
  EXPECT_EQ(status.get_future().get(), 200);
}

}  // namespace
}  // namespace tarnvik::testing
