/*
 * Grants slots one spacing apart, sleeping off under the lock whatever part of the spacing remains
 * since the last one.
 */
#include "shared_state/request_pacer.h"

namespace tarnvik {

RequestPacer::RequestPacer(Clock& clock, int per_second)
    : clock_(clock), spacing_(std::chrono::nanoseconds(std::chrono::seconds(1)) / per_second) {}

Clock::TimePoint RequestPacer::WaitForSlot() {
  MutexLock lock(mu_);
  const Clock::TimePoint now = clock_.Now();
  if (!last_slot_) {
    last_slot_ = now;
    return now;
  }
  // With 250 ms spacing, a call 100 ms after the last slot waits 150 ms.
  const Clock::Duration wait = spacing_ - (now - *last_slot_);
  if (wait > Clock::Duration::zero()) {
    clock_.SleepUntil(now + wait);
    last_slot_ = now + wait;
  } else {
    last_slot_ = now;
  }
  return *last_slot_;
}

}  // namespace tarnvik
