// The retry policy of a provider request: which outcome of an attempt is
// repeated, after which delay, and which is final.
#ifndef TARNVIK_PROVIDER_RETRY_DECISION_H_
#define TARNVIK_PROVIDER_RETRY_DECISION_H_

#include "https/https_client.h"
#include "support/clock.h"

namespace tarnvik {

// What the client does after one attempt of a request.
struct RetryDecision {
  bool repeat = false;      // False: the attempt's outcome is the request's.
  Clock::Duration delay{};  // The wait before the next attempt when repeated.

  friend bool operator==(const RetryDecision&, const RetryDecision&) = default;
};

// Decides what follows attempt `attempt` (1 for the first) of a request that
// came back with `outcome`. A failure of the exchange, whatever its kind, a
// 429 and a status of 500 or more are repeated, up to 4 attempts in all, 1 s,
// 2 s and 4 s apart; except that a kBodyUnread failure is repeated only when
// its status would be. Every other outcome, and that of the last attempt, is
// final.
RetryDecision DecideRetry(const HttpOutcome& outcome, int attempt);

}  // namespace tarnvik

#endif  // TARNVIK_PROVIDER_RETRY_DECISION_H_
