// The poller's periodic timer.
#ifndef TARNVIK_POLLER_TICKER_H_
#define TARNVIK_POLLER_TICKER_H_

#include <cstdint>

#include "support/clock.h"
#include "support/error.h"

namespace tarnvik {

// Ticks fall due on the grid T0 + n·period (n = 1, 2, ...), T0 being the
// moment of construction. At most one tick is held while nobody waits: grid
// points that pass while a tick is held are dropped, never made up.
class Ticker {
 public:
  Ticker(Clock& clock, Clock::Duration period);

  // Blocks until a tick is due (returns at once when one is held) and takes it.
  void WaitForTick();

  // Returns when the next tick falls due (a time past while one is held).
  Clock::TimePoint next_due() const { return next_due_; }

 private:
  // The first grid point strictly after `time`.
  Clock::TimePoint NextGridPointAfter(Clock::TimePoint time) const;

  Clock& clock_;
  const Clock::TimePoint start_;
  const Clock::Duration period_;
  Clock::TimePoint next_due_;
};

// The largest polling period, in seconds, whose count of nanoseconds fits a
// signed 64-bit integer.
inline constexpr std::int64_t kMaxPollingSeconds = 9'223'372'036;

// Returns the period for `frequency` seconds, or an error naming the value
// and the accepted range when the timer cannot use it.
[[nodiscard]] Result<Clock::Duration> PollingPeriod(std::int64_t frequency);

}  // namespace tarnvik

#endif  // TARNVIK_POLLER_TICKER_H_
