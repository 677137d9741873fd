#include "provider/provider_client.h"

#include <cstdio>
#include <iterator>
#include <utility>

#include "provider/response_envelope.h"
#include "provider/retry_decision.h"
#include "provider/url_encoding.h"
#include "records/json_writer.h"
#include "support/ascii.h"
#include "support/liveness.h"
#include "support/quote.h"

namespace tarnvik {

namespace {

constexpr double kBucketTokensPerSecond = 4;
constexpr double kBucketCapacity = 1;

constexpr std::string_view kUnmarshalFailed = "error unmarshalling the JSON response";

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
  // libcurl's account of a failure can echo what a server sent.
  const Error cause(QuoteUnlessPlain(failure.message));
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

std::string RecordsPath(std::string_view zone_id) {
  return "/zones/" + EscapePathSegment(zone_id) + "/dns_records";
}

std::string RecordPath(std::string_view zone_id, std::string_view record_id) {
  return RecordsPath(zone_id) + "/" + EscapePathSegment(record_id);
}

Error WrongTypeError(std::string_view record_id, std::string_view found_type,
                     std::string_view needed_type) {
  const std::string found =
      found_type.empty() ? "has no type" : "has type " + QuoteUnlessPlain(found_type);
  return Error("the provider's record " + QuoteUnlessPlain(record_id) + " " + found +
               ", but the address needs type " + std::string(needed_type));
}

}  // namespace

ProviderClient::ProviderClient(std::string bearer_token, std::string base_endpoint,
                               HttpsClient& https_client, Clock& clock, int max_list_pages)
    : bearer_token_(std::move(bearer_token)),
      base_endpoint_(std::move(base_endpoint)),
      max_list_pages_(max_list_pages),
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
  request.max_response_body = kMaxProviderAnswer;
  // Encoded once; every attempt sends the same bytes.
  if (body != nullptr) request.body = EncodeZoneRecord(*body);

  for (int attempt = 1;; ++attempt) {
    bucket_.WaitForToken();
    std::expected<HttpResponse, HttpFailure> sent = https_client_.Send(request);
    // Each attempt is a step of the calling task, whatever its outcome: a
    // listing of many pages or a run of repeats is long but not stuck.
    ReportProgress();
    const RetryDecision decision = DecideRetry(sent, attempt);
    if (!decision.repeat) {
      if (!sent) return Fail(AttemptError(sent.error()));
      return Outcome(std::move(*sent));
    }
    clock_.SleepFor(decision.delay);
    ReportProgress();
  }
}

Result<std::vector<ZoneRecord>> ProviderClient::ListRecords(std::string_view zone_id,
                                                            const ZoneRecord& filter) {
  std::vector<std::pair<std::string, std::string>> parameters = {{"per_page", "50"}};
  if (!filter.name.empty()) parameters.emplace_back("name", filter.name);
  if (!filter.type.empty()) parameters.emplace_back("type", filter.type);
  if (!filter.content.empty()) parameters.emplace_back("content", filter.content);
  parameters.emplace_back("page", "");
  const std::size_t page_parameter = parameters.size() - 1;

  std::vector<ZoneRecord> records;
  for (int page = 1;; ++page) {
    if (page > max_list_pages_) {
      return Fail("cannot list more than " + std::to_string(max_list_pages_) +
                  " pages of records: the provider never reported the last page");
    }
    parameters[page_parameter].second = std::to_string(page);
    Result<std::string> body =
        SendRequest("GET", RecordsPath(zone_id) + "?" + EncodeQuery(parameters), nullptr);
    if (!body) return Fail(body.error().Wrap(kRequestFailed));
    Result<ListEnvelope> envelope = DecodeListEnvelope(*body);
    if (!envelope) return Fail(envelope.error().Wrap(kUnmarshalFailed));
    std::move(envelope->result.begin(), envelope->result.end(), std::back_inserter(records));
    if (envelope->result_info.page >= envelope->result_info.total_pages) break;
  }
  return records;
}

Result<ZoneRecord> ProviderClient::GetRecord(std::string_view zone_id,
                                             std::string_view record_id) {
  Result<std::string> body = SendRequest("GET", RecordPath(zone_id, record_id), nullptr);
  if (!body) return Fail(body.error().Wrap(kRequestFailed));
  Result<RecordEnvelope> envelope = DecodeRecordEnvelope(*body);
  if (!envelope) return Fail(envelope.error().Wrap(kUnmarshalFailed));
  return std::move(envelope->result);
}

Result<void> ProviderClient::PatchRecord(std::string_view zone_id, std::string_view record_id,
                                         std::string_view needed_type, ZoneRecord record) {
  Result<ZoneRecord> current = GetRecord(zone_id, record_id);
  if (!current) return Fail(current.error());
  // An id from the records file or an earlier pass may name a record of
  // another type, which the address must not overwrite.
  if (!EqualIgnoringAsciiCase(current->type, needed_type)) {
    return Fail(WrongTypeError(record_id, current->type, needed_type));
  }
  if (record.name.empty()) record.name = current->name;
  record.type = current->type;
  Result<std::string> body = SendRequest("PATCH", RecordPath(zone_id, record_id), &record);
  if (!body) return Fail(body.error().Wrap(kRequestFailed));
  Result<RecordEnvelope> envelope = DecodeRecordEnvelope(*body);
  if (!envelope) return Fail(envelope.error().Wrap(kUnmarshalFailed));
  return {};
}

}  // namespace tarnvik
