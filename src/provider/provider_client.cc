#include "provider/provider_client.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "https/url_encoding.h"
#include "json/json_writer.h"
#include "provider/response_envelope.h"
#include "provider/retry_decision.h"
#include "records/record_choice.h"
#include "supervision/liveness.h"
#include "text/quote.h"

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
  // libcurl's account of a failure can echo what a server sent; the whole
  // "METHOD url: cause" is quoted as one text.
  const Error cause(QuoteUnlessPlain(failure.message()));
  switch (failure.kind) {
    case HttpFailure::Kind::kNotSent:
      return cause.Wrap("HTTP request creation failed");
    case HttpFailure::Kind::kBodyUnread:
      return cause.Wrap("could not read response body");
    case HttpFailure::Kind::kNoResponse:
      break;
  }
  return cause.Wrap("HTTP request failed");
}

std::string RecordsPath(std::string_view zone_id) {
  return "/zones/" + EscapePathSegment(zone_id) + "/dns_records";
}

std::string RecordPath(std::string_view zone_id, std::string_view record_id) {
  return RecordsPath(zone_id) + "/" + EscapePathSegment(record_id);
}

// Sends one request and reads its answer with `decode` as an envelope that
// the provider confirmed. Fails as every record operation does: "request to
// the provider failed: <SendRequest's error>", "error unmarshalling the JSON
// response: <the decoder's error>", or the refusal CheckNotRefused words.
template <class Envelope>
Result<Envelope> ConfirmedAnswer(ProviderClient& client, std::string_view method,
                                 const std::string& path, const ZoneRecord* body,
                                 Result<Envelope> (*decode)(std::string_view)) {
  Result<std::string> answer = client.SendRequest(method, path, body);
  if (!answer) return Fail(answer.error().Wrap(kRequestFailed));
  Result<Envelope> envelope = decode(*answer);
  if (!envelope) return Fail(envelope.error().Wrap(kUnmarshalFailed));
  Result<void> accepted = CheckNotRefused(envelope->success, envelope->errors);
  if (!accepted) return Fail(accepted.error());
  return envelope;
}

}  // namespace

ProviderClient::ProviderClient(std::string bearer_token, std::string base_endpoint,
                               HttpsTransport& https_client, Clock& clock, int max_list_pages)
    : bearer_token_(std::move(bearer_token)),
      base_endpoint_(std::move(base_endpoint)),
      max_list_pages_(max_list_pages),
      https_client_(https_client),
      clock_(clock),
      bucket_(clock, kBucketTokensPerSecond, kBucketCapacity) {}

Result<std::unique_ptr<ProviderClient>> NewProviderClient(std::string api_token,
                                                          HttpsTransport& https_client,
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
    HttpOutcome sent = https_client_.Send(request);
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
  std::vector<std::pair<std::string, std::string>> parameters = {
      {"per_page", std::to_string(kListPageSize)}};
  if (!filter.name.empty()) parameters.emplace_back("name", filter.name);
  if (!filter.type.empty()) parameters.emplace_back("type", filter.type);
  if (!filter.content.empty()) parameters.emplace_back("content", filter.content);
  parameters.emplace_back("page", "");
  const std::size_t page_parameter = parameters.size() - 1;

  ListedRecords listed;
  for (int page = 1;; ++page) {
    if (page > max_list_pages_) {
      return Fail("cannot list more than " + std::to_string(max_list_pages_) +
                  " pages of records: the provider never reported the last page");
    }
    parameters[page_parameter].second = std::to_string(page);
    Result<ListEnvelope> envelope =
        ConfirmedAnswer(*this, "GET", RecordsPath(zone_id) + "?" + EncodeQuery(parameters),
                        nullptr, DecodeListEnvelope);
    if (!envelope) return Fail(envelope.error());
    const PageInfo& info = envelope->result_info;
    // An answer without any page information is the whole listing; any other
    // must be the page asked for, or a provider that ignores the page number
    // would be asked again and again for ever.
    const bool unpaged = info.page == 0 && info.total_pages == 0;
    if (!unpaged && info.page != page) {
      return Fail("the provider answered page " + std::to_string(info.page) +
                  " when asked for page " + std::to_string(page));
    }
    Result<void> appended = listed.Append(envelope->result);
    if (!appended) return Fail(appended.error());
    if (info.page >= info.total_pages) break;
  }
  return std::move(listed).Take();
}

Result<ZoneRecord> ProviderClient::GetRecord(std::string_view zone_id,
                                             std::string_view record_id) {
  Result<RecordEnvelope> envelope = ConfirmedAnswer(*this, "GET", RecordPath(zone_id, record_id),
                                                    nullptr, DecodeRecordEnvelope);
  if (!envelope) return Fail(envelope.error());
  return std::move(envelope->result);
}

Result<void> ProviderClient::PatchRecord(std::string_view zone_id, std::string_view record_id,
                                         std::string_view needed_type, ZoneRecord record) {
  Result<ZoneRecord> current = GetRecord(zone_id, record_id);
  if (!current) return Fail(current.error());
  Result<void> meant = CheckRecordMeant(*current, record_id, record.name, needed_type);
  if (!meant) return Fail(meant.error());
  // The provider's own name and type: the patch changes neither, whatever
  // letter case or trailing dot the records file wrote the name with.
  record.name = current->name;
  record.type = current->type;
  Result<RecordEnvelope> patched = ConfirmedAnswer(*this, "PATCH", RecordPath(zone_id, record_id),
                                                   &record, DecodeRecordEnvelope);
  if (!patched) return Fail(patched.error());
  return {};
}

}  // namespace tarnvik
