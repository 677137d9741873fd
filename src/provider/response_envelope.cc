// Decoding the provider's answers: one table per object drives both what the
// reader keeps and how each kept member is decoded.
#include "provider/response_envelope.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "json/json_fields.h"
#include "json/json_tree.h"
#include "text/quote.h"

namespace tarnvik {

namespace {

using Kind = JsonValue::Kind;

Error WrongKind(std::string_view what, std::string_view want, const JsonValue& got) {
  return Error(std::string(what) + ": want " + std::string(want) + ", got " +
               std::string(KindName(got.kind)));
}

// Each decoder names the member at fault by `name`, which is worded only then.
Result<void> DecodeBoolean(const JsonValue& value, const JsonMemberName& name,
                           std::optional<bool>& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kBoolean) return Fail(WrongKind(name.Text(), "a boolean", value));
  out = value.boolean;
  return {};
}

Result<void> DecodeInteger(const JsonValue& value, const JsonMemberName& name,
                           std::int64_t& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kNumber) return Fail(WrongKind(name.Text(), "a whole number", value));
  if (!value.is_int64) {
    return Fail(name.Text() + ": want a whole number in the signed 64-bit range, got " +
                QuoteUnlessPlain(value.number_text));
  }
  out = value.integer;
  return {};
}

Result<void> DecodeText(JsonValue& value, const JsonMemberName& name, std::string& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kString) return Fail(WrongKind(name.Text(), "a string", value));
  out = std::move(value.string);
  return {};
}

constexpr JsonField<ResponseMessage> kMessageFields[] = {
    {"code", [](JsonValue& value, const JsonMemberName& name, ResponseMessage& out) {
       return DecodeInteger(value, name, out.code);
     }},
    {"message", [](JsonValue& value, const JsonMemberName& name, ResponseMessage& out) {
       return DecodeText(value, name, out.message);
     }},
};
static_assert(HasDistinctKeys(kMessageFields));
constexpr auto kMessageMembers = JsonShapeMembers(kMessageFields);
constexpr JsonShape kMessageShape{kMessageMembers};

// Names an element of an array member: "errors[1]".
std::string ElementName(const JsonMemberName& name, std::size_t index) {
  return name.Text() + "[" + std::to_string(index) + "]";
}

// A message's members are named by their own keys after the element's name:
// "errors[1].code".
Result<void> DecodeMessages(JsonValue& value, const JsonMemberName& name,
                            std::vector<ResponseMessage>& out) {
  out.clear();
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kArray) return Fail(WrongKind(name.Text(), "an array", value));
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    JsonValue& item = value.items[i];
    const std::string element = ElementName(name, i);
    ResponseMessage message;
    if (item.kind != Kind::kNull && item.kind != Kind::kObject) {
      return Fail(WrongKind(element, "an object", item));
    }
    const std::string prefix = element + ".";
    Result<void> decoded = DecodeJsonFields<kMessageFields>(item, {.prefix = prefix}, message);
    if (!decoded) return decoded;
    out.push_back(std::move(message));
  }
  return {};
}

template <std::int64_t PageInfo::*kField>
Result<void> DecodePageField(JsonValue& value, const JsonMemberName& name, PageInfo& out) {
  return DecodeInteger(value, name, out.*kField);
}

constexpr JsonField<PageInfo> kPageInfoFields[] = {
    {"page", &DecodePageField<&PageInfo::page>},
    {"per_page", &DecodePageField<&PageInfo::per_page>},
    {"count", &DecodePageField<&PageInfo::count>},
    {"total_count", &DecodePageField<&PageInfo::total_count>},
    {"total_pages", &DecodePageField<&PageInfo::total_pages>},
};
static_assert(HasDistinctKeys(kPageInfoFields));
constexpr auto kPageInfoMembers = JsonShapeMembers(kPageInfoFields);
constexpr JsonShape kPageInfoShape{kPageInfoMembers};

// result_info's members are named as the answer spelled them:
// "result_info.Total_Pages".
Result<void> DecodePageInfo(JsonValue& value, const JsonMemberName& name, PageInfo& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kObject) return Fail(WrongKind(name.Text(), "an object", value));
  const std::string prefix = name.Text() + ".";
  return DecodeJsonFields<kPageInfoFields>(
      value, {.prefix = prefix, .key = JsonMemberNaming::Key::kWrittenKey}, out);
}

// A record's fault follows the record's name: "result[0]: key ...".
Result<void> DecodeResult(JsonValue& value, const JsonMemberName& name,
                          std::vector<ZoneRecord>& out) {
  out.clear();
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kArray) {
    return Fail(WrongKind(name.Text(), "an array of records", value));
  }
  out.reserve(value.items.size());
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    JsonValue& item = value.items[i];
    ZoneRecord record;
    if (item.kind != Kind::kNull && item.kind != Kind::kObject) {
      return Fail(WrongKind(ElementName(name, i), "a record object", item));
    }
    Result<void> decoded = DecodeZoneRecord(std::move(item), record);
    if (!decoded) return Fail(decoded.error().Wrap(ElementName(name, i)));
    out.push_back(std::move(record));
  }
  return {};
}

Result<void> DecodeResult(JsonValue& value, const JsonMemberName& name, ZoneRecord& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kObject) return Fail(WrongKind(name.Text(), "a record object", value));
  Result<void> decoded = DecodeZoneRecord(std::move(value), out);
  if (!decoded) return Fail(decoded.error().Wrap(name.Text()));
  return {};
}

// The envelope's members; "result" is a list of records or one record, both
// kept by the record shape, which applies to every element of an array.
template <class ResultType>
constexpr JsonField<ResponseEnvelope<ResultType>> kEnvelopeFields[] = {
    {"success", [](JsonValue& value, const JsonMemberName& name, auto& out) {
       return DecodeBoolean(value, name, out.success);
     }},
    {"errors", [](JsonValue& value, const JsonMemberName& name, auto& out) {
       return DecodeMessages(value, name, out.errors);
     }, &kMessageShape},
    {"messages", [](JsonValue& value, const JsonMemberName& name, auto& out) {
       return DecodeMessages(value, name, out.messages);
     }, &kMessageShape},
    {"result", [](JsonValue& value, const JsonMemberName& name, auto& out) {
       return DecodeResult(value, name, out.result);
     }, &kZoneRecordShape},
    {"result_info", [](JsonValue& value, const JsonMemberName& name, auto& out) {
       return DecodePageInfo(value, name, out.result_info);
     }, &kPageInfoShape},
};
static_assert(HasDistinctKeys(kEnvelopeFields<ZoneRecord>));
template <class ResultType>
constexpr auto kEnvelopeMembers = JsonShapeMembers(kEnvelopeFields<ResultType>);
template <class ResultType>
constexpr JsonShape kEnvelopeShape{kEnvelopeMembers<ResultType>};

template <class ResultType>
Result<ResponseEnvelope<ResultType>> DecodeEnvelope(std::string_view body) {
  std::expected<JsonValue, JsonSyntaxFault> parsed =
      ParseJson(body, &kEnvelopeShape<ResultType>, kMaxAnswerValues);
  if (!parsed) return Fail(parsed.error().message());
  ResponseEnvelope<ResultType> envelope;
  if (parsed->kind == Kind::kNull) return envelope;
  if (parsed->kind != Kind::kObject) return Fail(WrongKind("response", "an object", *parsed));
  // The envelope's members are named by their own keys: "success".
  Result<void> decoded = DecodeJsonFields<kEnvelopeFields<ResultType>>(*parsed, {}, envelope);
  if (!decoded) return Fail(decoded.error());
  return envelope;
}

// The most errors of a refusal that its description shows: enough for any
// real refusal, few enough to keep the line short.
constexpr std::size_t kShownRefusalErrors = 5;

}  // namespace

Result<ListEnvelope> DecodeListEnvelope(std::string_view body) {
  return DecodeEnvelope<std::vector<ZoneRecord>>(body);
}

Result<RecordEnvelope> DecodeRecordEnvelope(std::string_view body) {
  return DecodeEnvelope<ZoneRecord>(body);
}

Result<void> CheckNotRefused(std::optional<bool> success,
                             std::span<const ResponseMessage> errors) {
  if (success == true) return {};
  // The provider always says whether it did what was asked; an answer that
  // does not say so comes from something broken in between, and whatever it
  // claims cannot count as the record written or the page read.
  if (!success) return Fail("the provider did not confirm the request: its answer has no \"success\": true");
  constexpr std::string_view kRefused = "the provider refused the request";
  if (errors.empty()) return Fail(std::string(kRefused) + " without giving a reason");
  std::string text = std::string(kRefused) + ": ";
  const std::size_t shown = std::min(errors.size(), kShownRefusalErrors);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(errors[i].code) + " " + Quote(errors[i].message);
  }
  if (shown < errors.size()) text += ", and " + std::to_string(errors.size() - shown) + " more";
  return Fail(std::move(text));
}

}  // namespace tarnvik
