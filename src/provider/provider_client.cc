#include "provider/provider_client.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "records/json_writer.h"
#include "support/quote.h"

namespace tarnvik {

namespace {

constexpr double kBucketTokensPerSecond = 4;
constexpr double kBucketCapacity = 1;

bool IsRetriedStatus(long status) { return status == 429 || status >= 500; }

// The sleep before attempt `attempt` (1 and on): base·2^(attempt−1), the
// power in floating point, cut to whole nanoseconds, then capped.
Clock::Duration RetryDelay(int attempt, Clock::Duration base, Clock::Duration cap) {
  const double nanoseconds = std::pow(2.0, attempt - 1) * static_cast<double>(base.count());
  // Compared before the conversion, which would overflow for a huge delay.
  if (nanoseconds >= static_cast<double>(cap.count())) return cap;
  return Clock::Duration(static_cast<Clock::Duration::rep>(nanoseconds));
}

std::string StatusText(long status, const char* what) {
  char text[64];
  std::snprintf(text, sizeof text, "HTTP status %ld: %s", status, what);
  return text;
}

// The result of the last response, by its status.
Result<std::string> Outcome(HttpResponse response) {
  const long status = response.status;
  if (status >= 200 && status <= 299) return std::move(response.body);
  switch (status) {
    case 401:
      return Fail(StatusText(status, "invalid credentials"));
    case 403:
      return Fail(StatusText(status, "insufficient permissions"));
    case 502:
    case 503:
    case 504:
    case 522:
    case 523:
    case 524:
      return Fail(StatusText(status, "service failure"));
    default:
      return Fail(StatusText(status, "content ") + Quote(response.body));
  }
}

Error AttemptError(const HttpFailure& failure) {
  const Error cause(failure.message);
  switch (failure.kind) {
    case HttpFailure::Kind::kCreation:
      return cause.Wrap("HTTP request creation failed");
    case HttpFailure::Kind::kNoResponse:
      return cause.Wrap("HTTP request failed");
    case HttpFailure::Kind::kBody:
      break;
  }
  return cause.Wrap("could not read response body");
}

}  // namespace

ProviderClient::ProviderClient(std::string bearer_token, std::string base_endpoint,
                               HttpsClient& https_client, Clock& clock)
    : bearer_token_(std::move(bearer_token)),
      base_endpoint_(std::move(base_endpoint)),
      https_client_(https_client),
      clock_(clock),
      bucket_(clock, kBucketTokensPerSecond, kBucketCapacity) {}

Result<std::unique_ptr<ProviderClient>> NewProviderClient(std::string api_token,
                                                          HttpsClient& https_client,
                                                          Clock& clock) {
  if (api_token.empty()) return Fail("invalid credentials: API Token must not be empty");
  return std::make_unique<ProviderClient>(std::move(api_token), std::string(kProviderBaseEndpoint),
                                          https_client, clock);
}

Result<std::string> ProviderClient::SendRequest(std::string_view method, std::string_view path,
                                                const ZoneRecord* body) {
  HttpRequest request;
  request.method = method;
  request.url = base_endpoint_ + std::string(path);
  request.headers = {{"Authorization", "Bearer " + bearer_token_},
                     {"Content-Type", "application/json"}};
  // Encoded once; every attempt sends the same bytes.
  if (body != nullptr) request.body = EncodeZoneRecord(*body);

  // Only the last attempt's outcome counts: an error, or else `response`.
  std::optional<Error> error;
  HttpResponse response;
  for (int attempt = 0; attempt <= retry_count_; ++attempt) {
    if (attempt > 0) clock_.SleepFor(RetryDelay(attempt, retry_base_delay_, retry_delay_cap_));
    bucket_.Take();
    std::expected<HttpResponse, HttpFailure> sent = https_client_.Send(request);
    if (!sent) {
      const HttpFailure& failure = sent.error();
      error = AttemptError(failure);
      // An unreadable body of an answer that is not retried ends the call.
      if (failure.kind == HttpFailure::Kind::kBody && !IsRetriedStatus(failure.status)) break;
      continue;
    }
    error.reset();
    response = std::move(*sent);
    if (!IsRetriedStatus(response.status)) break;
  }
  if (error) return Fail(std::move(*error));
  return Outcome(std::move(response));
}

}  // namespace tarnvik
