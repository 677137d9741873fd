#include "poller/ticker.h"

#include <string>

namespace tarnvik {

namespace {

// start + count·period, or the end of time when that lies beyond it: with
// the longest periods the grid leaves the clock's range.
Clock::TimePoint GridPoint(Clock::TimePoint start, std::int64_t count, Clock::Duration period) {
  const Clock::Duration room = Clock::TimePoint::max() - start;
  if (count > room / period) return Clock::TimePoint::max();
  return start + count * period;
}

}  // namespace

Ticker::Ticker(Clock& clock, Clock::Duration period)
    : clock_(clock),
      start_(clock.Now()),
      period_(period),
      next_due_(GridPoint(start_, 1, period)) {}

Clock::TimePoint Ticker::NextGridPointAfter(Clock::TimePoint time) const {
  return GridPoint(start_, (time - start_) / period_ + 1, period_);
}

void Ticker::WaitForTick() {
  const Clock::TimePoint now = clock_.Now();
  if (now < next_due_) clock_.SleepUntil(next_due_);
  // Whether the tick was held while the caller was busy or fell due just now,
  // every grid point up to the present has fired: the next one is after it.
  next_due_ = NextGridPointAfter(clock_.Now());
}

Result<Clock::Duration> PollingPeriod(std::int64_t frequency) {
  if (frequency < 1 || frequency > kMaxPollingSeconds) {
    return Fail("cannot use frequency " + std::to_string(frequency) +
                ": the polling period must be between 1 and " +
                std::to_string(kMaxPollingSeconds) + " seconds");
  }
  return std::chrono::seconds(frequency);
}

}  // namespace tarnvik
