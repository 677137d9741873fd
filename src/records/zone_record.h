// ZoneRecord: one DNS record of the zone, and how it is read from and written
// as JSON.
#ifndef TARNVIK_RECORDS_ZONE_RECORD_H_
#define TARNVIK_RECORDS_ZONE_RECORD_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_tree.h"
#include "records/timestamp.h"
#include "support/error.h"

namespace tarnvik {

// A JSON value that a record holds in `data` or `meta`, or none. The value
// sits behind a shared pointer and never changes: a record stays small (a
// JsonValue is several times the size of the pointer, and most records hold
// neither field), and the copies of a record that the lists and the update
// passes make share the value rather than copy its tree. Compares by value.
class RecordJson {
 public:
  // Implicit, as std::optional's are: `record.data = std::nullopt` empties a
  // field and `record.data = value` fills it.
  RecordJson() = default;
  RecordJson(std::nullopt_t) {}
  RecordJson(JsonValue value) : value_(std::make_shared<const JsonValue>(std::move(value))) {}

  bool has_value() const { return value_ != nullptr; }
  const JsonValue& operator*() const { return *value_; }
  const JsonValue* operator->() const { return value_.get(); }

  friend bool operator==(const RecordJson& a, const RecordJson& b) {
    if (a.value_ == b.value_) return true;
    return a.value_ && b.value_ && *a.value_ == *b.value_;
  }

 private:
  std::shared_ptr<const JsonValue> value_;
};

// The fields in the order in which they are written. `data` and `meta` hold
// any JSON value in the form NormalizeJson gives, which is the form the writer
// writes and the one in which equal values compare equal; none, like a JSON
// null, means "no value". Every field has a default, so designated
// initializers may name any subset.
struct ZoneRecord {
  std::string id{};
  std::string type{};
  std::string name{};
  std::string content{};
  bool proxiable = false;
  bool proxied = false;
  std::int64_t ttl = 0;
  bool locked = false;
  std::string zone_id{};
  std::string zone_name{};
  Timestamp created_on{};
  Timestamp modified_on{};
  RecordJson data{};
  RecordJson meta{};
  std::int64_t priority = 0;

  friend bool operator==(const ZoneRecord&, const ZoneRecord&) = default;
};

// Returns `value` in the form a record keeps `data` and `meta` in: every
// number held as its double alone (no text, `is_int64` false), so that 1 and
// 1.0 are one value; every object's members sorted by the bytes of their keys
// with the last of equal keys kept alone. Texts and containers move from
// `value` rather than being copied, when the caller moves it in. Never fails.
JsonValue NormalizeJson(JsonValue value);

// The members of a record object that the reader keeps: those that name a
// field, in any letter case, `data` and `meta` whole and the others without
// any member of an object they hold; every other member is skipped whatever
// it holds.
extern const JsonShape kZoneRecordShape;

// Fills `record` from a JSON object by the reading rules: keys matched without
// regard to ASCII case, the last matching key winning, null leaving a field
// as it was (but emptying `data` and `meta`), strict types; members of no
// field are skipped. A JSON null leaves the record untouched. Takes `value`
// by value so that its texts and trees move into the record; pass it with
// std::move when it is not needed afterwards.
// Fails with "want an object, got ..." for any other value, or with
// `key "<key as written>": ` and what was wrong with its value: "want <type>,
// got <value>", or the timestamp's own fault. A value it shows is null, true
// or false, a number as written (quoted unless plain), a string of up to 64
// bytes quoted by Quote (a longer one as "a string of N bytes"), "an array"
// or "an object".
[[nodiscard]] Result<void> DecodeZoneRecord(JsonValue value, ZoneRecord& record);

// Reads a whole records file: one JSON array of records, or null. The whole
// document is checked before any record is kept. Fails with a description of
// the fault: the syntax error with its byte offset; "want an array of records
// or null, got ..." for another document; or "record N: " (counting from 1)
// in front of what was wrong with that element ("want an object or null,
// got ...") or one of its keys.
[[nodiscard]] Result<std::vector<ZoneRecord>> ReadRecordsFile(std::string_view bytes);

// Writes the record as one compact JSON object, in field order. `proxied`,
// the timestamps and `priority` are always written; every other field is
// left out when empty: a text when it is "", `proxiable` and `locked` when
// false, `ttl` when 0, `data` and `meta` when they hold no value or a JSON
// null. `data` and `meta` are written as held, object members in their order
// and every number from its double, which for a value in the form
// NormalizeJson gives means keys in byte order. Never fails.
std::string EncodeZoneRecord(const ZoneRecord& record);

}  // namespace tarnvik

#endif  // TARNVIK_RECORDS_ZONE_RECORD_H_
