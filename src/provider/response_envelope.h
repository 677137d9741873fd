// The envelope around every answer of the provider's API.
#ifndef TARNVIK_PROVIDER_RESPONSE_ENVELOPE_H_
#define TARNVIK_PROVIDER_RESPONSE_ENVELOPE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/zone_record.h"
#include "support/error.h"

namespace tarnvik {

struct ResponseMessage {
  std::int64_t code = 0;
  std::string message;
};

struct PageInfo {
  std::int64_t page = 0;
  std::int64_t per_page = 0;
  std::int64_t count = 0;
  std::int64_t total_count = 0;
  std::int64_t total_pages = 0;
};

// An answer whose "result" is a list of records (`ResultType` =
// std::vector<ZoneRecord>) or one record (`ResultType` = ZoneRecord).
// `success` is empty when the answer has no "success" member or a null one.
template <class ResultType>
struct ResponseEnvelope {
  std::optional<bool> success;
  std::vector<ResponseMessage> errors;
  std::vector<ResponseMessage> messages;
  ResultType result{};
  PageInfo result_info;
};

using ListEnvelope = ResponseEnvelope<std::vector<ZoneRecord>>;
using RecordEnvelope = ResponseEnvelope<ZoneRecord>;

// The most values an answer may hold under the members that are read
// (every number, text, flag, array and object counts one). A page of 50
// records holds about 1,500; the bound keeps a page's memory within a few
// megabytes, whatever it holds.
inline constexpr std::size_t kMaxAnswerValues = 10'000;

// Decodes an answer strictly: every member of the envelope, its messages and
// its result_info with its type, consulted or not, keys matched without
// regard to ASCII case and the last of equal keys winning; missing or null
// members, and null elements of the arrays, give zero values; records by the
// record reading rules; members of no field are skipped whatever they hold.
// A JSON null answer is an empty envelope. Fails with a description of the
// first fault: the syntax error with its byte offset; "response: want an
// object, got <kind>" for another answer; or the member as a path from the
// top and what was wrong with it: "<path>: want <type>, got <kind>" (an
// integer out of range shows the number, quoted unless plain), the path
// naming the envelope's and the messages' members by their own keys
// ("errors[1].code") and result_info's as the answer spelled them
// ("result_info.Total_Pages"), a record's fault following its element
// ("result[0]: key ..."); "syntax error at byte N: more than 10000 values to
// keep" for an answer over kMaxAnswerValues.
[[nodiscard]] Result<ListEnvelope> DecodeListEnvelope(std::string_view body);
[[nodiscard]] Result<RecordEnvelope> DecodeRecordEnvelope(std::string_view body);

// Succeeds only when an answer's "success" is true: the provider confirming
// that it did what was asked. Fails when it is false, which is the provider
// refusing the request inside an answer of a 2xx status, with "the provider
// refused the request: " and its errors as `code "message"` (the message
// quoted and cut by Quote), the first 5 joined by ", " and then ", and N
// more" for the rest, or with "the provider refused the request without
// giving a reason" when it names no error; and when it is missing or null
// (a null answer included), with "the provider did not confirm the request:
// its answer has no "success": true".
[[nodiscard]] Result<void> CheckNotRefused(std::optional<bool> success,
                                           std::span<const ResponseMessage> errors);

}  // namespace tarnvik

#endif  // TARNVIK_PROVIDER_RESPONSE_ENVELOPE_H_
