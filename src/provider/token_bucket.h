// The provider client's own pacing of attempts.
#ifndef TARNVIK_PROVIDER_TOKEN_BUCKET_H_
#define TARNVIK_PROVIDER_TOKEN_BUCKET_H_

#include <mutex>

#include "support/clock.h"

namespace tarnvik {

// A token bucket that starts full and refills continuously. Takers that ask
// at the same instant are let through one refill interval apart, in the
// order in which they took; the count may go negative to queue them.
class TokenBucket {
 public:
  TokenBucket(Clock& clock, double tokens_per_second, double capacity);

  // Takes one token, sleeping until the taker's turn when none is left.
  // The lock is held only for the computation, never during the sleep.
  void Take();

 private:
  Clock& clock_;
  const double rate_;
  const double capacity_;

  std::mutex mu_;  // Guards tokens_ and last_.
  double tokens_;
  Clock::TimePoint last_;
  bool taken_ = false;  // Whether last_ holds a take yet.
};

}  // namespace tarnvik

#endif  // TARNVIK_PROVIDER_TOKEN_BUCKET_H_
