#include "provider/response_envelope.h"

#include <string>

#include "support/json_tree.h"
#include "support/quote.h"

namespace tarnvik {

namespace {

using Kind = JsonValue::Kind;

Error WrongKind(std::string_view what, std::string_view want, const JsonValue& got) {
  return Error(std::string(what) + ": want " + std::string(want) + ", got " +
               std::string(KindName(got.kind)));
}

// Matches a member key to a known name: exactly, or else ignoring ASCII case.
bool KeyMatches(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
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

Result<void> DecodeMessages(const JsonValue& value, std::string_view what,
                            std::vector<ResponseMessage>& out) {
  out.clear();
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kArray) return Fail(WrongKind(what, "an array", value));
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    const JsonValue& item = value.items[i];
    const std::string item_what = std::string(what) + "[" + std::to_string(i) + "]";
    ResponseMessage message;
    if (item.kind != Kind::kNull && item.kind != Kind::kObject) {
      return Fail(WrongKind(item_what, "an object", item));
    }
    for (const auto& [key, member] : item.members) {
      if (KeyMatches(key, "code")) {
        Result<void> r = DecodeInteger(member, item_what + ".code", message.code);
        if (!r) return r;
      } else if (KeyMatches(key, "message")) {
        if (member.kind == Kind::kString) {
          message.message = member.string;
        } else if (member.kind != Kind::kNull) {
          return Fail(WrongKind(item_what + ".message", "a string", member));
        }
      }
    }
    out.push_back(std::move(message));
  }
  return {};
}

Result<void> DecodePageInfo(const JsonValue& value, PageInfo& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kObject) return Fail(WrongKind("result_info", "an object", value));
  for (const auto& [key, member] : value.members) {
    std::int64_t* field = nullptr;
    if (KeyMatches(key, "page")) field = &out.page;
    if (KeyMatches(key, "per_page")) field = &out.per_page;
    if (KeyMatches(key, "count")) field = &out.count;
    if (KeyMatches(key, "total_count")) field = &out.total_count;
    if (KeyMatches(key, "total_pages")) field = &out.total_pages;
    if (field == nullptr) continue;
    Result<void> r = DecodeInteger(member, "result_info." + key, *field);
    if (!r) return r;
  }
  return {};
}

Result<void> DecodeResult(const JsonValue& value, std::vector<ZoneRecord>& out) {
  out.clear();
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kArray) return Fail(WrongKind("result", "an array of records", value));
  out.reserve(value.items.size());
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    const JsonValue& item = value.items[i];
    ZoneRecord record;
    if (item.kind != Kind::kNull && item.kind != Kind::kObject) {
      return Fail(WrongKind("result[" + std::to_string(i) + "]", "a record object", item));
    }
    Result<void> r = DecodeZoneRecord(item, record);
    if (!r) return Fail(r.error().Wrap("result[" + std::to_string(i) + "]"));
    out.push_back(std::move(record));
  }
  return {};
}

Result<void> DecodeResult(const JsonValue& value, ZoneRecord& out) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kObject) return Fail(WrongKind("result", "a record object", value));
  Result<void> r = DecodeZoneRecord(value, out);
  if (!r) return Fail(r.error().Wrap("result"));
  return {};
}

// The members the decoders below read; the reader skips all others.
constexpr const JsonShape* kScalar = &kKeepNoMembers;
constexpr JsonShape::Member kMessageMembers[] = {{"code", kScalar}, {"message", kScalar}};
constexpr JsonShape kMessageShape{kMessageMembers};
constexpr JsonShape::Member kPageInfoMembers[] = {
    {"page", kScalar},        {"per_page", kScalar},    {"count", kScalar},
    {"total_count", kScalar}, {"total_pages", kScalar},
};
constexpr JsonShape kPageInfoShape{kPageInfoMembers};
constexpr JsonShape::Member kEnvelopeMembers[] = {
    {"success", kScalar},
    {"errors", &kMessageShape},
    {"messages", &kMessageShape},
    {"result", &kZoneRecordShape},
    {"result_info", &kPageInfoShape},
};
constexpr JsonShape kEnvelopeShape{kEnvelopeMembers};

template <class ResultType>
Result<ResponseEnvelope<ResultType>> DecodeEnvelope(std::string_view body) {
  const std::expected<JsonValue, JsonSyntaxError> parsed = ParseJson(body, &kEnvelopeShape, kMaxAnswerValues);
  if (!parsed) return Fail(DescribeSyntaxError(parsed.error()));
  ResponseEnvelope<ResultType> envelope;
  if (parsed->kind == Kind::kNull) return envelope;
  if (parsed->kind != Kind::kObject) return Fail(WrongKind("response", "an object", *parsed));
  for (const auto& [key, member] : parsed->members) {
    Result<void> r;
    if (KeyMatches(key, "success")) {
      if (member.kind == Kind::kBoolean) {
        envelope.success = member.boolean;
      } else if (member.kind != Kind::kNull) {
        r = Fail(WrongKind("success", "a boolean", member));
      }
    } else if (KeyMatches(key, "errors")) {
      r = DecodeMessages(member, "errors", envelope.errors);
    } else if (KeyMatches(key, "messages")) {
      r = DecodeMessages(member, "messages", envelope.messages);
    } else if (KeyMatches(key, "result")) {
      r = DecodeResult(member, envelope.result);
    } else if (KeyMatches(key, "result_info")) {
      r = DecodePageInfo(member, envelope.result_info);
    }
    if (!r) return Fail(r.error());
  }
  return envelope;
}

}  // namespace

Result<ListEnvelope> DecodeListEnvelope(std::string_view body) {
  return DecodeEnvelope<std::vector<ZoneRecord>>(body);
}

Result<RecordEnvelope> DecodeRecordEnvelope(std::string_view body) {
  return DecodeEnvelope<ZoneRecord>(body);
}

}  // namespace tarnvik
