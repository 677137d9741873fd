#include "shared_state/request_pacer.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace tarnvik {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::FakeClock;

// Each case takes slots one after another, the clock moved on by the given
// pause before each; the slots are counted from the start. After each call
// the clock stands at the slot: the caller slept until it rather than being
// told a later time.
TEST(RequestPacerTest, EachSlotComesASpacingAfterTheLastAndIdleTimeEarnsNoCredit) {
  struct Case {
    const char* what;
    int per_second;
    std::vector<Clock::Duration> pauses;  // before each call
    std::vector<Clock::Duration> want_slots;
  };
  const Case cases[] = {
      {"the first at once, then a spacing apart", 4, {0ms, 0ms, 0ms}, {0ms, 250ms, 500ms}},
      {"a partly elapsed spacing is waited out only", 4, {0ms, 100ms}, {0ms, 250ms}},
      {"a whole spacing elapsed: at once", 4, {0ms, 250ms, 0ms}, {0ms, 250ms, 500ms}},
      {"after a pause one at once, the next the full spacing", 4, {0ms, 10s, 0ms},
       {0ms, 10s, 10s + 250ms}},
      {"the spacing in whole nanoseconds", 3, {0ms, 0ms}, {0ms, 333'333'333ns}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    RequestPacer pacer(clock, c.per_second);
    const Clock::TimePoint start = clock.Now();
    std::vector<Clock::Duration> slots;
    for (const Clock::Duration pause : c.pauses) {
      clock.Advance(pause);
      const Clock::TimePoint slot = pacer.WaitForSlot();
      EXPECT_EQ(clock.Now(), slot);
      slots.push_back(slot - start);
    }
    EXPECT_EQ(slots, c.want_slots);
  }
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
