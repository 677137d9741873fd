#include "provider/provider_client.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "https/url_encoding.h"
#include "json/json_writer.h"
#include "provider/response_envelope.h"
#include "provider/retry_decision.h"
#include "records/record_choice.h"
#include "support/liveness.h"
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

Error AttemptError(const Error& failure) {
  // libcurl's account of a failure can echo what a server sent; the whole
  // "METHOD url: cause" is quoted as one text.
  const Error cause(QuoteUnlessPlain(failure.message()), failure.kind());
  switch (failure.kind()) {
    case Error::Kind::kRequestNotBuilt:
      return cause.Wrap("HTTP request creation failed");
    case Error::Kind::kBodyUnread:
      return cause.Wrap("could not read response body");
    case Error::Kind::kNoResponse:
    case Error::Kind::kOther:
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

// What a listing keeps of the records of its pages, within the bounds on
// records and bytes: their ids, names and types alone. Each page's texts are
// kept back to back in one allocation, and the records are made only once
// the listing is whole, in one list allocated to its length, freeing each
// page's texts as soon as its records are made. So a listing never holds its
// texts in thousands of small allocations among the memory its pages were
// decoded in, nor grows a list of records, which would hold the old and the
// new room at once.
class ListedRecords {
 public:
  // Appends what is kept of `page`; fails, keeping nothing of it, when that
  // would go over a bound.
  [[nodiscard]] Result<void> Append(const std::vector<ZoneRecord>& page) {
    if (page.size() > kMaxListedRecords - records_) {
      return Fail("cannot list more than " + std::to_string(kMaxListedRecords) + " records");
    }
    std::size_t page_bytes = 0;
    for (const ZoneRecord& record : page) {
      page_bytes += record.id.size() + record.name.size() + record.type.size();
    }
    if (page_bytes > kMaxListedTextBytes - text_bytes_) {
      return Fail("cannot list more than " + std::to_string(kMaxListedTextBytes) +
                  " bytes of record ids, names and types");
    }
    if (page.empty()) return {};
    records_ += page.size();
    text_bytes_ += page_bytes;
    KeptPage& kept = pages_.emplace_back();
    kept.texts.reserve(page_bytes);
    kept.lengths.reserve(page.size());
    for (const ZoneRecord& record : page) {
      kept.texts.append(record.id).append(record.type).append(record.name);
      // Each text came in one answer, so its length fits.
      kept.lengths.push_back({static_cast<std::uint32_t>(record.id.size()),
                              static_cast<std::uint32_t>(record.type.size()),
                              static_cast<std::uint32_t>(record.name.size())});
    }
    return {};
  }

  // The records kept, each holding its id, name and type; leaves nothing.
  std::vector<ZoneRecord> Take() && {
    std::vector<ZoneRecord> records;
    records.reserve(records_);
    for (KeptPage& page : pages_) {
      const KeptPage kept = std::move(page);
      std::string_view texts = kept.texts;
      const auto next = [&texts](std::uint32_t length) {
        std::string text(texts.substr(0, length));
        texts.remove_prefix(length);
        return text;
      };
      for (const Lengths& lengths : kept.lengths) {
        // The elements of a braced list are made in order.
        records.push_back(ZoneRecord{
            .id = next(lengths.id), .type = next(lengths.type), .name = next(lengths.name)});
      }
    }
    return records;
  }

 private:
  struct Lengths {
    std::uint32_t id;
    std::uint32_t type;
    std::uint32_t name;
  };
  // One page's ids, types and names, back to back, and their lengths.
  struct KeptPage {
    std::string texts;
    std::vector<Lengths> lengths;
  };

  std::vector<KeptPage> pages_;
  std::size_t records_ = 0;
  std::size_t text_bytes_ = 0;
};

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
    Result<HttpResponse> sent = https_client_.Send(request);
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
    Result<std::string> body =
        SendRequest("GET", RecordsPath(zone_id) + "?" + EncodeQuery(parameters), nullptr);
    if (!body) return Fail(body.error().Wrap(kRequestFailed));
    Result<ListEnvelope> envelope = DecodeListEnvelope(*body);
    if (!envelope) return Fail(envelope.error().Wrap(kUnmarshalFailed));
    Result<void> accepted = CheckNotRefused(envelope->success, envelope->errors);
    if (!accepted) return Fail(accepted.error());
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
  Result<std::string> body = SendRequest("GET", RecordPath(zone_id, record_id), nullptr);
  if (!body) return Fail(body.error().Wrap(kRequestFailed));
  Result<RecordEnvelope> envelope = DecodeRecordEnvelope(*body);
  if (!envelope) return Fail(envelope.error().Wrap(kUnmarshalFailed));
  Result<void> accepted = CheckNotRefused(envelope->success, envelope->errors);
  if (!accepted) return Fail(accepted.error());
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
  Result<std::string> body = SendRequest("PATCH", RecordPath(zone_id, record_id), &record);
  if (!body) return Fail(body.error().Wrap(kRequestFailed));
  Result<RecordEnvelope> envelope = DecodeRecordEnvelope(*body);
  if (!envelope) return Fail(envelope.error().Wrap(kUnmarshalFailed));
  return CheckNotRefused(envelope->success, envelope->errors);
}

}  // namespace tarnvik
