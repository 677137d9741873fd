// Reading and writing records as JSON: key matching, strict field types, the form in
// which `data` and `meta` are kept, the file form.
#include "records/zone_record.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "json/json_writer.h"
#include "support/ascii.h"
#include "support/quote.h"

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

// One assignment per field kind; a null leaves the field as it was except
// for `data` and `meta`, which it empties.
template <std::string ZoneRecord::*kField>
Result<void> AssignText(JsonValue& value, ZoneRecord& record) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kString) return Fail(WrongValue("a string", value));
  record.*kField = std::move(value.string);
  return {};
}

template <bool ZoneRecord::*kField>
Result<void> AssignBool(JsonValue& value, ZoneRecord& record) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kBoolean) return Fail(WrongValue("true or false", value));
  record.*kField = value.boolean;
  return {};
}

template <std::int64_t ZoneRecord::*kField>
Result<void> AssignInteger(JsonValue& value, ZoneRecord& record) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kNumber || !value.is_int64) {
    return Fail(WrongValue("a whole number in the signed 64-bit range", value));
  }
  record.*kField = value.integer;
  return {};
}

template <Timestamp ZoneRecord::*kField>
Result<void> AssignTimestamp(JsonValue& value, ZoneRecord& record) {
  if (value.kind == Kind::kNull) return {};
  if (value.kind != Kind::kString) {
    return Fail(WrongValue("an RFC 3339 date and time as a string", value));
  }
  Result<Timestamp> timestamp = ParseTimestamp(value.string);
  if (!timestamp) return Fail(timestamp.error());
  record.*kField = *timestamp;
  return {};
}

template <RecordJson ZoneRecord::*kField>
Result<void> AssignJson(JsonValue& value, ZoneRecord& record) {
  if (value.kind == Kind::kNull) {
    record.*kField = std::nullopt;
  } else {
    record.*kField = NormalizeJson(std::move(value));
  }
  return {};
}

struct Field {
  std::string_view key;
  Result<void> (*assign)(JsonValue&, ZoneRecord&);
  // What the reader keeps of the value: all of `data` and `meta`, and no
  // object member of any other field's value.
  const JsonShape* shape = &kKeepNoMembers;
};

constexpr Field kFields[] = {
    {"id", &AssignText<&ZoneRecord::id>},
    {"type", &AssignText<&ZoneRecord::type>},
    {"name", &AssignText<&ZoneRecord::name>},
    {"content", &AssignText<&ZoneRecord::content>},
    {"proxiable", &AssignBool<&ZoneRecord::proxiable>},
    {"proxied", &AssignBool<&ZoneRecord::proxied>},
    {"ttl", &AssignInteger<&ZoneRecord::ttl>},
    {"locked", &AssignBool<&ZoneRecord::locked>},
    {"zone_id", &AssignText<&ZoneRecord::zone_id>},
    {"zone_name", &AssignText<&ZoneRecord::zone_name>},
    {"created_on", &AssignTimestamp<&ZoneRecord::created_on>},
    {"modified_on", &AssignTimestamp<&ZoneRecord::modified_on>},
    {"data", &AssignJson<&ZoneRecord::data>, nullptr},
    {"meta", &AssignJson<&ZoneRecord::meta>, nullptr},
    {"priority", &AssignInteger<&ZoneRecord::priority>},
};

constexpr auto kFieldMembers = [] {
  std::array<JsonShape::Member, std::size(kFields)> members{};
  for (std::size_t i = 0; i < members.size(); ++i) {
    members[i] = {kFields[i].key, kFields[i].shape};
  }
  return members;
}();

// Finds the field a key fills: the one spelled exactly like it, else the one
// spelled like it but for letter case; nullptr for a key of no field.
const Field* FindField(std::string_view key) {
  for (const Field& field : kFields) {
    if (field.key == key) return &field;
  }
  for (const Field& field : kFields) {
    if (EqualIgnoringAsciiCase(field.key, key)) return &field;
  }
  return nullptr;
}

// A `data` or `meta` holding a JSON null is written as holding no value.
bool HoldsValue(const RecordJson& value) {
  return value.has_value() && value->kind != JsonValue::Kind::kNull;
}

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
  for (auto& [key, member] : value.members) {
    const Field* field = FindField(key);
    if (field == nullptr) continue;
    Result<void> assigned = field->assign(member, record);
    if (!assigned) {
      return Fail(assigned.error().Wrap("key " + Quote(key)));
    }
  }
  return {};
}

Result<std::vector<ZoneRecord>> ReadRecordsFile(std::string_view bytes) {
  Result<JsonValue> document = ParseJson(bytes, &kZoneRecordShape);
  if (!document) return Fail(document.error());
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
  JsonObjectWriter object(out);
  if (!record.id.empty()) object.Text("id", record.id);
  if (!record.type.empty()) object.Text("type", record.type);
  if (!record.name.empty()) object.Text("name", record.name);
  if (!record.content.empty()) object.Text("content", record.content);
  if (record.proxiable) object.Bool("proxiable", true);
  object.Bool("proxied", record.proxied);
  if (record.ttl != 0) object.Integer("ttl", record.ttl);
  if (record.locked) object.Bool("locked", true);
  if (!record.zone_id.empty()) object.Text("zone_id", record.zone_id);
  if (!record.zone_name.empty()) object.Text("zone_name", record.zone_name);
  object.Text("created_on", FormatTimestamp(record.created_on));
  object.Text("modified_on", FormatTimestamp(record.modified_on));
  if (HoldsValue(record.data)) object.Value("data", *record.data);
  if (HoldsValue(record.meta)) object.Value("meta", *record.meta);
  object.Integer("priority", record.priority);
  object.Close();
  return out;
}

}  // namespace tarnvik
