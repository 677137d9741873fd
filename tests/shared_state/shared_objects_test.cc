#include "shared_state/shared_objects.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace tarnvik {
namespace {

using std::chrono::milliseconds;

// What the context refers to, built as start-up builds it; nothing here sends
// a request, so the provider client's address is never dialled.
class SharedObjectsTest : public ::testing::Test {
 protected:
  SharedObjectsTest()
      : shared_(clock_),
        context_(shared_.Bundle(std::make_unique<ProviderClient>(
                                    "token-1", "https://127.0.0.1:9/client/v4", shared_.https(),
                                    clock_),
                                {}, log_, "zone-1", "https://127.0.0.1:9/?format=json",
                                notifier_)) {}

  testing::FakeClock clock_;
  Log log_{[](std::string_view) { return 0; }};
  const ServiceNotifier notifier_;
  SharedObjects shared_;
  TaskContext& context_;
};

// Every task paces its provider calls on the one pacer: four slots a second,
// 250 ms apart, the first at once.
TEST_F(SharedObjectsTest, TheTasksShareOnePacerOfFourSlotsASecond) {
  const Clock::TimePoint start = clock_.Now();
  std::vector<Clock::Duration> slots;
  for (int i = 0; i < 5; ++i) slots.push_back(context_.pacer.WaitForSlot() - start);
  EXPECT_EQ(slots, (std::vector<Clock::Duration>{milliseconds(0), milliseconds(250),
                                                 milliseconds(500), milliseconds(750),
                                                 milliseconds(1000)}));
}

}  // namespace
}  // namespace tarnvik
