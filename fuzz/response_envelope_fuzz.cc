// Fuzzes the decoder of the provider's answers, for a list of records and for
// one record, on the same bytes. A refused answer is described by the member
// at fault (or the byte of a syntax error); the two decoders agree on every
// member but "result"; every record decoded writes and reads back unchanged;
// a member of no field inserted into any object changes nothing; a refusal's
// description shows the provider's texts only quoted, on one line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "member_insertion.h"
#include "provider/response_envelope.h"
#include "record_check.h"

namespace tarnvik::fuzz {
namespace {

void CheckFault(std::string_view message, std::size_t input_size) {
  if (message.starts_with("syntax error")) {
    CheckSyntaxError(message, input_size);
    return;
  }
  constexpr std::string_view kMembers[] = {
      "response: want an object, got ", "success: want a boolean, got ",
      "errors: ", "errors[", "messages: ", "messages[",
      "result: ", "result[", "result_info: ", "result_info.",
  };
  for (std::string_view member : kMembers) {
    if (message.starts_with(member)) return;
  }
  Require(false, "a refused answer names the member at fault", message);
}

// `success` is the answer's "success", which was not true.
void CheckRefusal(std::optional<bool> success, std::string_view message) {
  if (!success) {
    Require(message == R"(the provider did not confirm the request: its answer has no "success": true)",
            "an answer without \"success\" is not confirmed", message);
    return;
  }
  Require(message.starts_with("the provider refused the request"),
          "a refusal says so", message);
  for (const char c : message) {
    Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
            "a refusal shows the provider's texts escaped", message);
  }
}

// A fault in the member the two decoders read differently.
bool IsResultFault(std::string_view message) {
  return message.starts_with("result: ") || message.starts_with("result[");
}

bool SameMessages(const std::vector<ResponseMessage>& a, const std::vector<ResponseMessage>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].code != b[i].code || a[i].message != b[i].message) return false;
  }
  return true;
}

bool SamePageInfo(const PageInfo& a, const PageInfo& b) {
  return a.page == b.page && a.per_page == b.per_page && a.count == b.count &&
         a.total_count == b.total_count && a.total_pages == b.total_pages;
}

template <class ResultType>
bool SameEnvelope(const ResponseEnvelope<ResultType>& a, const ResponseEnvelope<ResultType>& b) {
  return a.success == b.success && SameMessages(a.errors, b.errors) &&
         SameMessages(a.messages, b.messages) && a.result == b.result &&
         SamePageInfo(a.result_info, b.result_info);
}
constexpr auto SameListEnvelope = SameEnvelope<std::vector<ZoneRecord>>;
constexpr auto SameRecordEnvelope = SameEnvelope<ZoneRecord>;

}  // namespace
}  // namespace tarnvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnvik;
  using namespace tarnvik::fuzz;
  std::string_view body = AsText(data, size);
  Result<ListEnvelope> list = DecodeListEnvelope(body);
  Result<RecordEnvelope> single = DecodeRecordEnvelope(body);

  CheckInsertedMembersChangeNothing(body, DecodeListEnvelope, SameListEnvelope);
  CheckInsertedMembersChangeNothing(body, DecodeRecordEnvelope, SameRecordEnvelope);

  if (!list) CheckFault(list.error().message(), size);
  if (!single) CheckFault(single.error().message(), size);
  if (!list && !single) {
    // Only "result" is read differently; a fault found elsewhere first is
    // the same for both.
    const std::string& a = list.error().message();
    const std::string& b = single.error().message();
    Require(a == b || IsResultFault(a) || IsResultFault(b),
            "the decoders differ only over \"result\"", a + " | " + b);
  } else if (!list || !single) {
    const std::string& fault = list ? single.error().message() : list.error().message();
    Require(IsResultFault(fault),
            "a body one decoder accepts fails the other only over \"result\"", fault);
  } else {
    Require(list->success == single->success, "the decoders agree on \"success\"");
    Require(SameMessages(list->errors, single->errors), "the decoders agree on \"errors\"");
    Require(SameMessages(list->messages, single->messages),
            "the decoders agree on \"messages\"");
    Require(SamePageInfo(list->result_info, single->result_info),
            "the decoders agree on \"result_info\"");
  }

  if (list) {
    for (const ZoneRecord& record : list->result) CheckRecordRoundTrip(record);
    Result<void> accepted = CheckNotRefused(list->success, list->errors);
    Require(accepted.has_value() == (list->success == true),
            "only a true \"success\" is accepted");
    if (!accepted) CheckRefusal(list->success, accepted.error().message());
  }
  if (single) CheckRecordRoundTrip(single->result);
  return 0;
}
