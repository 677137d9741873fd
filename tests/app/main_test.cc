/*
 * Checks that StartWorkers starts the poller, then the dispatcher, and that a refused start ends
 * it with an error naming the task.
 */
#include "app/main.h"

#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

TEST(StartWorkersTest, ARefusedStartNamesTheTaskAndStartsNothingAfterIt) {
  // The wording belongs to the platform's library, so it is asked for here, not spelled out.
  const std::string refused_thread =
      std::make_error_code(std::errc::resource_unavailable_try_again).message();
  struct Case {
    int refuse_at;  // which start fails, from 1; 0: none
    bool for_lack_of_memory;
    std::string want_error;  // empty: both start
    std::vector<std::string> want_started;
  };
  const Case cases[] = {
      {0, false, "", {"poller", "dispatcher"}},
      {1, false, "cannot start public ip poller: " + refused_thread, {}},
      {2, false, "cannot start update dispatcher: " + refused_thread, {"poller"}},
      {2, true, "cannot start update dispatcher: out of memory", {"poller"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> started;
    int starts = 0;
    const TaskStarter start = [&](std::function<void()> body) {
      // The count is raised before the comparison, so 0 never matches; with 2 the poller's body
      // has already run when the dispatcher's start throws.
      if (++starts == c.refuse_at) {
        if (c.for_lack_of_memory) throw std::bad_alloc();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      // Run in place, not on a thread, so `started` is complete and in order once StartWorkers
      // returns.
      body();
    };
    Result<void> result = StartWorkers(
        start, [&] { started.push_back("poller"); }, [&] { started.push_back("dispatcher"); });
    EXPECT_EQ(result.has_value() ? "" : result.error().message(), c.want_error) << c.refuse_at;
    EXPECT_EQ(started, c.want_started) << c.refuse_at;
  }
}

}  // namespace
}  // namespace tarnvik
