#include "provider/retry_decision.h"

#include <chrono>
#include <cmath>

namespace tarnvik {

namespace {

// Fixed settings, not options: every provider request repeats the same way.
constexpr int kMaxAttempts = 4;
constexpr Clock::Duration kRetryBaseDelay = std::chrono::seconds(1);
// A safety bound, not a setting that ever acts: four attempts wait at most
// 4 s, before the last one. It keeps the doubling within a sane wait, and
// within the clock's range, should kMaxAttempts ever grow.
constexpr Clock::Duration kRetryDelayCap = std::chrono::seconds(30);

bool IsRetriedStatus(long status) { return status == 429 || status >= 500; }

// The sleep after attempt `attempt` (1 and on): base·2^(attempt−1), the
// power in floating point, cut to whole nanoseconds, then capped.
Clock::Duration RetryDelay(int attempt) {
  const double nanoseconds =
      std::pow(2.0, attempt - 1) * static_cast<double>(kRetryBaseDelay.count());
  // Compared before the conversion, which would overflow for a huge delay.
  if (nanoseconds >= static_cast<double>(kRetryDelayCap.count())) return kRetryDelayCap;
  return Clock::Duration(static_cast<Clock::Duration::rep>(nanoseconds));
}

bool IsRetried(const HttpOutcome& outcome) {
  if (outcome) return IsRetriedStatus(outcome->status);
  // An unreadable body of an answer that is not retried ends the request.
  if (outcome.error().kind == HttpFailure::Kind::kBodyUnread) {
    return IsRetriedStatus(outcome.error().status);
  }
  return true;
}

}  // namespace

RetryDecision DecideRetry(const HttpOutcome& outcome, int attempt) {
  if (attempt >= kMaxAttempts || !IsRetried(outcome)) return {};
  return {.repeat = true, .delay = RetryDelay(attempt)};
}

}  // namespace tarnvik
