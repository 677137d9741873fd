// A clock for tests: time stands still until somebody sleeps or advances it.
#ifndef TARNVIK_TESTING_FAKE_CLOCK_H_
#define TARNVIK_TESTING_FAKE_CLOCK_H_

#include <vector>

#include "support/clock.h"
#include "support/mutex.h"

namespace tarnvik::testing {

// SleepUntil moves the time forward to the deadline at once (never back), so
// code that waits runs without real waiting and every wait is recorded.
class FakeClock final : public Clock {
 public:
  TimePoint Now() override {
    MutexLock lock(mu_);
    return now_;
  }

  void SleepUntil(TimePoint deadline) override {
    MutexLock lock(mu_);
    sleeps_.push_back(deadline - now_);
    deadlines_.push_back(deadline);
    if (deadline > now_) now_ = deadline;
  }

  void Advance(Duration by) {
    MutexLock lock(mu_);
    now_ += by;
  }

  // Time since the clock was made.
  Duration Elapsed() {
    MutexLock lock(mu_);
    return now_ - TimePoint{};
  }

  // How far ahead of the time each SleepUntil asked to sleep, in call order.
  std::vector<Duration> Sleeps() {
    MutexLock lock(mu_);
    return sleeps_;
  }

  // The deadline each SleepUntil was given, in call order.
  std::vector<TimePoint> Deadlines() {
    MutexLock lock(mu_);
    return deadlines_;
  }

 private:
  Mutex mu_;
  TimePoint now_ TARNVIK_GUARDED_BY(mu_) = TimePoint{};
  std::vector<Duration> sleeps_ TARNVIK_GUARDED_BY(mu_);
  std::vector<TimePoint> deadlines_ TARNVIK_GUARDED_BY(mu_);
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_FAKE_CLOCK_H_
