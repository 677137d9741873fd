// Decoding the provider's answers: one table per object drives both what the
// reader keeps and how each kept member is decoded.
#include "provider/response_envelope.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <utility>

#include "json/json_tree.h"
#include "support/ascii.h"
#include "support/quote.h"

namespace tarnvik {

namespace {

using Kind = JsonValue::Kind;

Error WrongKind(std::string_view what, std::string_view want, const JsonValue& got) {
  return Error(std::string(what) + ": want " + std::string(want) + ", got " +
               std::string(KindName(got.kind)));
}

// One member an object of the answer may hold: its key, matched without
// regard to ASCII case; how its value is decoded into the target, `what`
// naming the member in a fault; and what the reader keeps of the value.
template <class Target>
struct Field {
  std::string_view key;
  Result<void> (*decode)(JsonValue& value, std::string_view what, Target& out);
  const JsonShape* shape = &kKeepNoMembers;
};

// The members of a shape that keeps exactly the fields of a table.
template <class Target, std::size_t kCount>
constexpr std::array<JsonShape::Member, kCount> ShapeMembers(
    const Field<Target> (&fields)[kCount]) {
  std::array<JsonShape::Member, kCount> members{};
  for (std::size_t i = 0; i < kCount; ++i) members[i] = {fields[i].key, fields[i].shape};
  return members;
}

// How a fault names a member: by its field's key, or by the key as the
// answer spelled it.
enum class Naming { kFieldKey, kWrittenKey };

// Decodes every member of an object that names a field, in document order,
// so that the last of keys naming one field wins; skips all other members.
// `prefix` goes before the member's name in a fault.
template <class Target>
Result<void> DecodeMembers(JsonValue& object, std::span<const Field<Target>> fields,
                           std::string_view prefix, Naming naming, Target& out) {
  for (auto& [key, member] : object.members) {
    for (const Field<Target>& field : fields) {
      if (!EqualIgnoringAsciiCase(key, field.key)) continue;
      const std::string what =
          std::string(prefix) + (naming == Naming::kWrittenKey ? key : std::string(field.key));
      Result<void> decoded = field.decode(member, what, out);
      if (!decoded) return decoded;
      break;
    }
  }
  return {};
}

Result<void> DecodeBoolean(const JsonValue& value, std::string_view what,
                           std::optional<bool>& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kBoolean) return Fail(WrongKind(what, "a boolean", value));
  out = value.boolean;
  return {};
}

Result<void> DecodeInteger(const JsonValue& value, std::string_view what, std::int64_t& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kNumber) return Fail(WrongKind(what, "a whole number", value));
  if (!value.is_int64) {
    return Fail(std::string(what) + ": want a whole number in the signed 64-bit range, got " +
                QuoteUnlessPlain(value.number_text));
  }
  out = value.integer;
  return {};
}

Result<void> DecodeText(JsonValue& value, std::string_view what, std::string& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kString) return Fail(WrongKind(what, "a string", value));
  out = std::move(value.string);
  return {};
}

constexpr Field<ResponseMessage> kMessageFields[] = {
    {"code", [](JsonValue& value, std::string_view what, ResponseMessage& out) {
       return DecodeInteger(value, what, out.code);
     }},
    {"message", [](JsonValue& value, std::string_view what, ResponseMessage& out) {
       return DecodeText(value, what, out.message);
     }},
};
constexpr auto kMessageMembers = ShapeMembers(kMessageFields);
constexpr JsonShape kMessageShape{kMessageMembers};

Result<void> DecodeMessages(JsonValue& value, std::string_view what,
                            std::vector<ResponseMessage>& out) {
  out.clear();
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kArray) return Fail(WrongKind(what, "an array", value));
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    JsonValue& item = value.items[i];
    const std::string item_what = std::string(what) + "[" + std::to_string(i) + "]";
    ResponseMessage message;
    if (item.kind != Kind::kNull && item.kind != Kind::kObject) {
      return Fail(WrongKind(item_what, "an object", item));
    }
    Result<void> decoded = DecodeMembers<ResponseMessage>(item, kMessageFields, item_what + ".",
                                                          Naming::kFieldKey, message);
    if (!decoded) return decoded;
    out.push_back(std::move(message));
  }
  return {};
}

template <std::int64_t PageInfo::*kField>
Result<void> DecodePageField(JsonValue& value, std::string_view what, PageInfo& out) {
  return DecodeInteger(value, what, out.*kField);
}

constexpr Field<PageInfo> kPageInfoFields[] = {
    {"page", &DecodePageField<&PageInfo::page>},
    {"per_page", &DecodePageField<&PageInfo::per_page>},
    {"count", &DecodePageField<&PageInfo::count>},
    {"total_count", &DecodePageField<&PageInfo::total_count>},
    {"total_pages", &DecodePageField<&PageInfo::total_pages>},
};
constexpr auto kPageInfoMembers = ShapeMembers(kPageInfoFields);
constexpr JsonShape kPageInfoShape{kPageInfoMembers};

Result<void> DecodePageInfo(JsonValue& value, std::string_view what, PageInfo& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kObject) return Fail(WrongKind(what, "an object", value));
  return DecodeMembers<PageInfo>(value, kPageInfoFields, std::string(what) + ".",
                                 Naming::kWrittenKey, out);
}

Result<void> DecodeResult(JsonValue& value, std::string_view what, std::vector<ZoneRecord>& out) {
  out.clear();
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kArray) return Fail(WrongKind(what, "an array of records", value));
  out.reserve(value.items.size());
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    JsonValue& item = value.items[i];
    const std::string item_what = std::string(what) + "[" + std::to_string(i) + "]";
    ZoneRecord record;
    if (item.kind != Kind::kNull && item.kind != Kind::kObject) {
      return Fail(WrongKind(item_what, "a record object", item));
    }
    Result<void> decoded = DecodeZoneRecord(std::move(item), record);
    if (!decoded) return Fail(decoded.error().Wrap(item_what));
    out.push_back(std::move(record));
  }
  return {};
}

Result<void> DecodeResult(JsonValue& value, std::string_view what, ZoneRecord& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kObject) return Fail(WrongKind(what, "a record object", value));
  Result<void> decoded = DecodeZoneRecord(std::move(value), out);
  if (!decoded) return Fail(decoded.error().Wrap(what));
  return {};
}

// The envelope's members; "result" is a list of records or one record, both
// kept by the record shape, which applies to every element of an array.
template <class ResultType>
constexpr Field<ResponseEnvelope<ResultType>> kEnvelopeFields[] = {
    {"success", [](JsonValue& value, std::string_view what, ResponseEnvelope<ResultType>& out) {
       return DecodeBoolean(value, what, out.success);
     }},
    {"errors", [](JsonValue& value, std::string_view what, ResponseEnvelope<ResultType>& out) {
       return DecodeMessages(value, what, out.errors);
     }, &kMessageShape},
    {"messages", [](JsonValue& value, std::string_view what, ResponseEnvelope<ResultType>& out) {
       return DecodeMessages(value, what, out.messages);
     }, &kMessageShape},
    {"result", [](JsonValue& value, std::string_view what, ResponseEnvelope<ResultType>& out) {
       return DecodeResult(value, what, out.result);
     }, &kZoneRecordShape},
    {"result_info", [](JsonValue& value, std::string_view what, ResponseEnvelope<ResultType>& out) {
       return DecodePageInfo(value, what, out.result_info);
     }, &kPageInfoShape},
};
template <class ResultType>
constexpr auto kEnvelopeMembers = ShapeMembers(kEnvelopeFields<ResultType>);
template <class ResultType>
constexpr JsonShape kEnvelopeShape{kEnvelopeMembers<ResultType>};

template <class ResultType>
Result<ResponseEnvelope<ResultType>> DecodeEnvelope(std::string_view body) {
  Result<JsonValue> parsed = ParseJson(body, &kEnvelopeShape<ResultType>, kMaxAnswerValues);
  if (!parsed) return Fail(parsed.error());
  ResponseEnvelope<ResultType> envelope;
  if (parsed->kind == Kind::kNull) return envelope;
  if (parsed->kind != Kind::kObject) return Fail(WrongKind("response", "an object", *parsed));
  Result<void> decoded = DecodeMembers<ResponseEnvelope<ResultType>>(
      *parsed, kEnvelopeFields<ResultType>, "", Naming::kFieldKey, envelope);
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
  if (success.value_or(true)) return {};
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
