// RequestPacer: spaces calls so that no two leave closer than a fixed spacing.
#ifndef TARNVIK_SHARED_STATE_REQUEST_PACER_H_
#define TARNVIK_SHARED_STATE_REQUEST_PACER_H_

#include <optional>

#include "support/clock.h"
#include "support/mutex.h"

namespace tarnvik {

// Callers are admitted one at a time, each at least one spacing after the
// previous one, in no promised order: of several callers waiting, whichever
// takes the lock first goes next. Idle time earns no credit: after a pause one
// caller passes at once and the next waits the full spacing.
class RequestPacer {
 public:
  // `per_second` slots a second; the spacing is one second divided by it,
  // in whole nanoseconds (250 ms for 4).
  RequestPacer(Clock& clock, int per_second);

  // Blocks until the caller's slot and returns its time. Holds the pacer's
  // lock through the sleep, so callers pass strictly one after another.
  // Never fails and cannot be cancelled.
  Clock::TimePoint WaitForSlot() TARNVIK_EXCLUDES(mu_);

 private:
  Clock& clock_;
  const Clock::Duration spacing_;

  Mutex mu_;  // Held by the caller being admitted, through its sleep.
  std::optional<Clock::TimePoint> last_slot_ TARNVIK_GUARDED_BY(mu_);
};

}  // namespace tarnvik

#endif  // TARNVIK_SHARED_STATE_REQUEST_PACER_H_
