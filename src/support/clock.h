// The seam through which everything that waits reads and spends time.
#ifndef TARNVIK_SUPPORT_CLOCK_H_
#define TARNVIK_SUPPORT_CLOCK_H_

#include <chrono>

namespace tarnvik {

// A steady clock that can be replaced in tests. Implementations must be safe
// to use from several threads at once.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  virtual ~Clock() = default;

  // Returns the current time; never goes backwards.
  virtual TimePoint Now() = 0;

  // Blocks the calling thread until Now() >= deadline. Returns at once when
  // the deadline has passed already.
  virtual void SleepUntil(TimePoint deadline) = 0;

  void SleepFor(Duration duration) { SleepUntil(Now() + duration); }
};

// The process's real steady clock.
class SteadyClock final : public Clock {
 public:
  TimePoint Now() override;
  void SleepUntil(TimePoint deadline) override;
};

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_CLOCK_H_
