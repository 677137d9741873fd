// ProviderClient: the one client of the provider's HTTP API v4.
#ifndef TARNVIK_PROVIDER_PROVIDER_CLIENT_H_
#define TARNVIK_PROVIDER_PROVIDER_CLIENT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "https/https_client.h"
#include "provider/listed_records.h"
#include "provider/token_bucket.h"
#include "records/zone_record.h"
#include "support/clock.h"
#include "support/error.h"

namespace tarnvik {

namespace testing {
class ProviderClientPeer;  // reads the private state in tests
}  // namespace testing

// The provider's API, as a base URL without a trailing slash.
inline constexpr std::string_view kProviderBaseEndpoint = "https://api.cloudflare.com/client/v4";

// The text every record operation puts before the error of a failed request.
inline constexpr std::string_view kRequestFailed = "request to the provider failed";

// The longest answer of the provider that is read: the HTTPS client's own
// default, named here because the provider's requests set it explicitly. A
// page of 50 records is tens of kilobytes; a longer answer fails as a body
// that cannot be read.
inline constexpr std::size_t kMaxProviderAnswer = kDefaultMaxResponseBody;

// The records ListRecords asks for on each page.
inline constexpr int kListPageSize = 50;

// ListRecords gives up after this many pages unless told otherwise, so that a
// provider that never reports its last page cannot keep the poller asking for
// ever: as many as full pages of kMaxListedRecords take.
inline constexpr int kDefaultMaxListPages = static_cast<int>(kMaxListedRecords) / kListPageSize;

class ProviderClient {
 public:
  // Fields are constant after construction except the bucket's state.
  // `max_list_pages` bounds the pages one ListRecords call asks for.
  ProviderClient(std::string bearer_token, std::string base_endpoint, HttpsTransport& https_client,
                 Clock& clock, int max_list_pages = kDefaultMaxListPages);
  ProviderClient(const ProviderClient&) = delete;
  ProviderClient& operator=(const ProviderClient&) = delete;

  // Exchanges one request with the provider: paced by the bucket, repeated
  // on transport failures, 429 and statuses of 500 or more (up to 4 attempts,
  // 1 s, 2 s, 4 s apart), and reduced to the body of a 2xx answer or an error
  // ("HTTP request failed: ..." when no answer came, "HTTP request creation
  // failed: ..." when nothing could be sent, "HTTP status 403: insufficient
  // permissions", "HTTP status 404: content <body quoted and cut by Quote>",
  // ...), the words of a failed exchange followed by the transport's "METHOD
  // url: cause", quoted by QuoteUnlessPlain. `path` starts with "/"; `body`
  // is encoded once as JSON. An answer longer than kMaxProviderAnswer is cut
  // off and fails as "could not read response body: ...", repeated only
  // after a 429 or a status of 500 or more, like any body that cannot be
  // read. Logs nothing.
  [[nodiscard]] Result<std::string> SendRequest(std::string_view method, std::string_view path,
                                                const ZoneRecord* body);

  // Every record of the zone matching the filter's name, type and content
  // (an empty one matches any), all pages of kListPageSize joined, each record
  // holding only its id, name and type: every member of every page is still
  // decoded and checked, but the rest of each record is dropped with its
  // page, so that a whole listing takes little memory. A page ends the
  // listing when its page number reaches its total_pages, or when it has
  // neither (no result_info).
  // On failure returns no records at all: a page whose request fails gives
  // "request to the provider failed: <cause>", one whose answer cannot be
  // decoded "error unmarshalling the JSON response: <cause>", one whose
  // "success" is false the refusal CheckNotRefused describes, one whose page
  // number is not the one asked for "the provider answered page N when asked
  // for page M"; a listing of more than kMaxListedRecords records "cannot list
  // more than 20000 records", one keeping more than kMaxListedTextBytes
  // "cannot list more than 2000000 bytes of record ids, names and types", and
  // one longer than the page bound "cannot list more than N pages of records:
  // the provider never reported the last page".
  [[nodiscard]] Result<std::vector<ZoneRecord>> ListRecords(std::string_view zone_id,
                                                            const ZoneRecord& filter);

  // One record by its identifier, whole. Fails as a page of ListRecords does,
  // but for the checks of page numbers and bounds.
  [[nodiscard]] Result<ZoneRecord> GetRecord(std::string_view zone_id, std::string_view record_id);

  // Fetches the record and checks that it is the record meant
  // (CheckRecordMeant: about `record_id`, of `needed_type` and, when `record`
  // has a name, of that name). Then sends `record` as the new state of the
  // record, with the fetched name and type, so that a patch never renames or
  // retypes a record. Fails with GetRecord's error; with CheckRecordMeant's
  // refusal, before sending anything more, when the fetched record is not the
  // one meant; or as GetRecord does for the patch, the answer needing
  // "success": true.
  [[nodiscard]] Result<void> PatchRecord(std::string_view zone_id, std::string_view record_id,
                                         std::string_view needed_type, ZoneRecord record);

 private:
  friend class testing::ProviderClientPeer;

  // Constant after construction.
  const std::string bearer_token_;
  const std::string base_endpoint_;
  const int max_list_pages_;
  HttpsTransport& https_client_;
  Clock& clock_;

  // Paces every request the client sends; safe to share between tasks, as it
  // locks its own state.
  TokenBucket bucket_;
};

// Creates the process's client for the built-in endpoint. Fails only on an
// empty token, with "invalid credentials: API Token must not be empty".
[[nodiscard]] Result<std::unique_ptr<ProviderClient>> NewProviderClient(
    std::string api_token, HttpsTransport& https_client, Clock& clock);

}  // namespace tarnvik

#endif  // TARNVIK_PROVIDER_PROVIDER_CLIENT_H_
