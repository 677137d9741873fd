// The provider client's own pacing of attempts.
#ifndef TARNVIK_PROVIDER_TOKEN_BUCKET_H_
#define TARNVIK_PROVIDER_TOKEN_BUCKET_H_

#include "support/clock.h"
#include "support/mutex.h"

namespace tarnvik {

// A token bucket that starts full and refills continuously. Takers that ask
// at the same instant are let through one refill interval apart, in the
// order in which they took; the count may go negative to queue them.
class TokenBucket {
 public:
  TokenBucket(Clock& clock, double tokens_per_second, double capacity);

  // Takes one token, sleeping until the taker's turn when none is left.
  // The lock is held only for the computation, never during the sleep.
  void WaitForToken() TARNVIK_EXCLUDES(mu_);

 private:
  Clock& clock_;
  const double rate_;
  const double capacity_;

  Mutex mu_;
  double tokens_ TARNVIK_GUARDED_BY(mu_);
  Clock::TimePoint last_ TARNVIK_GUARDED_BY(mu_);
  bool taken_ TARNVIK_GUARDED_BY(mu_) = false;  // Whether last_ holds a take yet.
};

}  // namespace tarnvik

#endif  // TARNVIK_PROVIDER_TOKEN_BUCKET_H_
