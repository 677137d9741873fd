/*
 * Tests, as one table, which outcomes of an HTTP exchange are repeated and after what delay. The
 * decision is a function of the outcome and the number of the attempt just made, counted from 1,
 * so neither a clock nor a network is needed. Small helpers build the three shapes of outcome: a
 * full answer, a failure without a status, and a body that broke off after the status was known.
 */
#include "provider/retry_decision.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

using std::chrono::seconds;
using Outcome = HttpOutcome;

Outcome Answer(long status) { return HttpResponse{.status = status, .body = "{}"}; }

Outcome Failure(HttpFailure::Kind kind) {
  return std::unexpected(HttpFailure{
      .kind = kind, .status = 0, .method_and_url = "GET https://h/p", .cause = "fault"});
}

// Unlike the failures above, this one carries the status that came before the body broke off, and
// the decision follows it: 503 is repeated, 200 and 404 are not.
Outcome UnreadBody(long status) {
  return std::unexpected(HttpFailure{.kind = HttpFailure::Kind::kBodyUnread,
                                     .status = status,
                                     .method_and_url = "GET https://h/p",
                                     .cause = "fault"});
}

// Stands for "do not repeat" through the type's default values, so changing those defaults changes
// what every final row expects.
constexpr RetryDecision kFinal{};

RetryDecision RepeatAfter(Clock::Duration delay) { return {.repeat = true, .delay = delay}; }

TEST(DecideRetryTest, RepeatsTransientOutcomesWithGrowingDelaysUpToFourAttempts) {
  using Kind = HttpFailure::Kind;
  struct Case {
    std::string name;
    Outcome outcome;
    int attempt;
    RetryDecision want;
  };
  // The delay doubles with the attempt, 1, 2 and 4 seconds after the first, second and third, and
  // the fourth attempt is final whatever its outcome. The rows at 299, 499, 500 and 599 hold the
  // edges of the status ranges.
  const Case cases[] = {
      {"success", Answer(200), 1, kFinal},
      {"last 2xx", Answer(299), 1, kFinal},
      {"redirect left over", Answer(304), 1, kFinal},
      {"forbidden", Answer(403), 1, kFinal},
      {"not found", Answer(404), 2, kFinal},
      {"just below the server errors", Answer(499), 1, kFinal},
      {"rate limited, first", Answer(429), 1, RepeatAfter(seconds(1))},
      {"rate limited, second", Answer(429), 2, RepeatAfter(seconds(2))},
      {"rate limited, third", Answer(429), 3, RepeatAfter(seconds(4))},
      {"rate limited, last", Answer(429), 4, kFinal},
      {"server error", Answer(500), 1, RepeatAfter(seconds(1))},
      {"service failure", Answer(503), 3, RepeatAfter(seconds(4))},
      {"odd server status", Answer(599), 2, RepeatAfter(seconds(2))},
      {"server error, last", Answer(502), 4, kFinal},
      {"no response", Failure(Kind::kNoResponse), 1, RepeatAfter(seconds(1))},
      {"no response, last", Failure(Kind::kNoResponse), 4, kFinal},
      {"request not built", Failure(Kind::kNotSent), 2, RepeatAfter(seconds(2))},
      {"body cut off a success", UnreadBody(200), 1, kFinal},
      {"body cut off a 404", UnreadBody(404), 1, kFinal},
      {"body cut off a 503", UnreadBody(503), 1, RepeatAfter(seconds(1))},
      {"body cut off a 429", UnreadBody(429), 3, RepeatAfter(seconds(4))},
      {"body cut off a 503, last", UnreadBody(503), 4, kFinal},
  };
  for (const Case& c : cases) {
    const RetryDecision got = DecideRetry(c.outcome, c.attempt);
    EXPECT_EQ(got.repeat, c.want.repeat) << c.name;
    EXPECT_EQ(got.delay, c.want.delay) << c.name;
  }
}

}  // namespace
}  // namespace tarnvik
