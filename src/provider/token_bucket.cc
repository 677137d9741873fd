/*
 * Paces callers by arithmetic on each take, with no refill timer: the time since the last take is
 * turned into tokens, and a count below zero into a wake time.
 */
#include "provider/token_bucket.h"

#include <algorithm>
#include <chrono>

namespace tarnvik {

TokenBucket::TokenBucket(Clock& clock, double tokens_per_second, double capacity)
    : clock_(clock), rate_(tokens_per_second), capacity_(capacity), tokens_(capacity) {}

void TokenBucket::WaitForToken() {
  Clock::TimePoint turn;
  {
    MutexLock lock(mu_);
    const Clock::TimePoint now = clock_.Now();
    if (taken_) {
      const double elapsed = std::chrono::duration<double>(now - last_).count();
      tokens_ = std::min(capacity_, tokens_ + elapsed * rate_);
    }
    last_ = now;
    taken_ = true;
    tokens_ -= 1;
    if (tokens_ >= 0) return;
    // The debt stays in the count, so each later taker queues behind this one.
    const double wait_seconds = -tokens_ / rate_;
    // At 4 tokens per second, a count of -2 gives a turn 0.5 s from now.
    turn = now + std::chrono::duration_cast<Clock::Duration>(
                     std::chrono::duration<double>(wait_seconds));
  }
  clock_.SleepUntil(turn);
}

}  // namespace tarnvik
