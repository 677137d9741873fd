// Reading and writing records as JSON: one table of the record's fields drives
// both, with strict field types and the rules for leaving fields out; the
// form in which `data` and `meta` are kept; the file form.
#include "records/zone_record.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_fields.h"
#include "json/json_writer.h"
#include "text/quote.h"

namespace tarnvik {

namespace {

using Kind = JsonValue::Kind;

// Longest string shown whole in a fault description.
constexpr std::size_t kMaxShownString = 64;

// Describes a value for a fault description: numbers as written, short
// strings quoted, containers by their kind. Values come from provider
// answers too, so everything shown goes through the quoting rules.
std::string Describe(const JsonValue& value) {
  switch (value.kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBoolean:
      return value.boolean ? "true" : "false";
    case Kind::kNumber:
      return QuoteUnlessPlain(value.number_text);
    case Kind::kString: {
      if (value.string.size() > kMaxShownString) {
        return "a string of " + std::to_string(value.string.size()) + " bytes";
      }
      return Quote(value.string);
    }
    case Kind::kArray:
      return "an array";
    case Kind::kObject:
      return "an object";
  }
  return "a value";
}

Error WrongValue(std::string_view want, const JsonValue& got) {
  return Error("want " + std::string(want) + ", got " + Describe(got));
}

// Sorts an object's members by key and keeps, of equal keys, the last in
// document order, as assigning them one by one into a map would.
void SortAndDeduplicate(std::vector<JsonMember>& members) {
  const auto by_key = [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; };
  const auto not_before = [](const JsonMember& a, const JsonMember& b) { return !(a.key < b.key); };
  // Objects usually come sorted and without repeats; they need no work.
  if (std::adjacent_find(members.begin(), members.end(), not_before) == members.end()) return;
  // A stable sort leaves equal keys in document order: the last of each run wins.
  std::stable_sort(members.begin(), members.end(), by_key);
  auto kept = members.begin();
  for (auto it = members.begin(); it != members.end(); ++it) {
    const auto next = std::next(it);
    if (next != members.end() && next->key == it->key) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  members.erase(kept, members.end());
}

// Reads a member's value into a field of its type, failing with what was
// wrong with it. A null leaves the field as it was, except a JSON field,
// which it empties.
Result<void> ReadField(JsonValue& value, std::string& field) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kString) return Fail(WrongValue("a string", value));
  field = std::move(value.string);
  return {};
}

Result<void> ReadField(JsonValue& value, bool& field) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kBoolean) return Fail(WrongValue("true or false", value));
  field = value.boolean;
  return {};
}

Result<void> ReadField(JsonValue& value, std::int64_t& field) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kNumber || !value.is_int64) {
    return Fail(WrongValue("a whole number in the signed 64-bit range", value));
  }
  field = value.integer;
  return {};
}

Result<void> ReadField(JsonValue& value, Timestamp& field) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kString) {
    return Fail(WrongValue("an RFC 3339 date and time as a string", value));
  }
  Result<Timestamp> timestamp = ParseTimestamp(value.string);
  if (!timestamp) return Fail(timestamp.error());
  field = *timestamp;
  return {};
}

Result<void> ReadField(JsonValue& value, RecordJson& field) {
  if (value.kind == Kind::kNull) {
    field = std::nullopt;
  } else {
    field = NormalizeJson(std::move(value));
  }
  return {};
}

// Whether a field holds its empty value: no text, false, 0, or no JSON value
// (a JSON null counting as none).
bool IsEmpty(const std::string& field) { return field.empty(); }
bool IsEmpty(bool field) { return !field; }
bool IsEmpty(std::int64_t field) { return field == 0; }
bool IsEmpty(const RecordJson& field) {
  return !field.has_value() || field->kind == JsonValue::Kind::kNull;
}

void WriteField(std::string_view key, const std::string& field, JsonObjectWriter& object) {
  object.Text(key, field);
}
void WriteField(std::string_view key, bool field, JsonObjectWriter& object) {
  object.Bool(key, field);
}
void WriteField(std::string_view key, std::int64_t field, JsonObjectWriter& object) {
  object.Integer(key, field);
}
void WriteField(std::string_view key, const Timestamp& field, JsonObjectWriter& object) {
  object.Text(key, FormatTimestamp(field));
}
void WriteField(std::string_view key, const RecordJson& field, JsonObjectWriter& object) {
  object.Value(key, *field);
}

// Whether a field is written when it holds its empty value.
enum class WhenEmpty { kWritten, kLeftOut };
using enum WhenEmpty;

// Reads the member into the record's field `kMember`, naming the member in
// a fault.
template <auto kMember>
Result<void> DecodeField(JsonValue& value, const JsonMemberName& name, ZoneRecord& record) {
  Result<void> read = ReadField(value, record.*kMember);
  if (!read) return Fail(read.error().Wrap(name.Text()));
  return {};
}

// Writes the record's field `kMember` under `key`, unless it is empty and
// left out when empty.
template <auto kMember, WhenEmpty kWhenEmpty>
void EncodeField(std::string_view key, const ZoneRecord& record, JsonObjectWriter& object) {
  if constexpr (kWhenEmpty == kLeftOut) {
    if (IsEmpty(record.*kMember)) return;
  }
  WriteField(key, record.*kMember, object);
}

// A field of the record: the member it fills, its key, when it is written
// and what the reader keeps of its value (a JSON field keeps all of it).
template <auto kMember, WhenEmpty kWhenEmpty>
constexpr JsonField<ZoneRecord> Field(std::string_view key) {
  using Type = std::remove_cvref_t<decltype(std::declval<ZoneRecord>().*kMember)>;
  constexpr bool kIsJson = std::is_same_v<Type, RecordJson>;
  static_assert(!kIsJson || kWhenEmpty == kLeftOut,
                "a JSON field without a value has nothing to write");
  return {key, &DecodeField<kMember>, kIsJson ? nullptr : &kKeepNoMembers,
          &EncodeField<kMember, kWhenEmpty>};
}

// The fields in the order in which they are written.
constexpr JsonField<ZoneRecord> kFields[] = {
    Field<&ZoneRecord::id, kLeftOut>("id"),
    Field<&ZoneRecord::type, kLeftOut>("type"),
    Field<&ZoneRecord::name, kLeftOut>("name"),
    Field<&ZoneRecord::content, kLeftOut>("content"),
    Field<&ZoneRecord::proxiable, kLeftOut>("proxiable"),
    Field<&ZoneRecord::proxied, kWritten>("proxied"),
    Field<&ZoneRecord::ttl, kLeftOut>("ttl"),
    Field<&ZoneRecord::locked, kLeftOut>("locked"),
    Field<&ZoneRecord::zone_id, kLeftOut>("zone_id"),
    Field<&ZoneRecord::zone_name, kLeftOut>("zone_name"),
    Field<&ZoneRecord::created_on, kWritten>("created_on"),
    Field<&ZoneRecord::modified_on, kWritten>("modified_on"),
    Field<&ZoneRecord::data, kLeftOut>("data"),
    Field<&ZoneRecord::meta, kLeftOut>("meta"),
    Field<&ZoneRecord::priority, kWritten>("priority"),
};
static_assert(HasDistinctKeys(kFields));

constexpr auto kFieldMembers = JsonShapeMembers(kFields);

// A fault names the key as the document spelled it.
constexpr JsonMemberNaming kKeyNaming{.prefix = "key ",
                                      .key = JsonMemberNaming::Key::kQuotedWrittenKey};

}  // namespace

constinit const JsonShape kZoneRecordShape{kFieldMembers};

JsonValue NormalizeJson(JsonValue value) {
  JsonValue normal;
  normal.kind = value.kind;
  switch (value.kind) {
    case Kind::kNull:
      break;
    case Kind::kBoolean:
      normal.boolean = value.boolean;
      break;
    case Kind::kNumber:
      normal.number = value.number;
      break;
    case Kind::kString:
      normal.string = std::move(value.string);
      break;
    case Kind::kArray:
      normal.items = std::move(value.items);
      for (JsonValue& item : normal.items) item = NormalizeJson(std::move(item));
      break;
    case Kind::kObject:
      normal.members = std::move(value.members);
      for (JsonMember& member : normal.members) {
        member.value = NormalizeJson(std::move(member.value));
      }
      SortAndDeduplicate(normal.members);
      break;
  }
  return normal;
}

Result<void> DecodeZoneRecord(JsonValue value, ZoneRecord& record) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kObject) return Fail(WrongValue("an object", value));
  return DecodeJsonFields<kFields>(value, kKeyNaming, record);
}

Result<std::vector<ZoneRecord>> ReadRecordsFile(std::string_view bytes) {
  std::expected<JsonValue, JsonSyntaxFault> document = ParseJson(bytes, &kZoneRecordShape);
  if (!document) return Fail(document.error().message());
  std::vector<ZoneRecord> records;
  if (document->kind == Kind::kNull) return records;
  if (document->kind != Kind::kArray) {
    return Fail(WrongValue("an array of records or null", *document));
  }
  records.reserve(document->items.size());
  for (JsonValue& item : document->items) {
    std::string where = "record " + std::to_string(records.size() + 1);
    if (item.kind != Kind::kNull && item.kind != Kind::kObject) {
      return Fail(WrongValue("an object or null", item).Wrap(where));
    }
    ZoneRecord& record = records.emplace_back();
    Result<void> decoded = DecodeZoneRecord(std::move(item), record);
    if (!decoded) return Fail(decoded.error().Wrap(where));
  }
  return records;
}

std::string EncodeZoneRecord(const ZoneRecord& record) {
  std::string out;
  EncodeJsonFields<kFields>(record, out);
  return out;
}

}  // namespace tarnvik
