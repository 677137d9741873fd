// ZoneRecord: one DNS record of the zone, and how it is read from JSON.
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
// field, in any letter case; every other member is skipped whatever it holds.
extern const JsonShape kZoneRecordShape;

// Fills `record` from a JSON object by the reading rules: keys matched exactly
// or else without regard to case, the last matching key winning, null leaving
// a field as it was (but emptying `data` and `meta`), strict types. A JSON
// null leaves the record untouched. Takes `value` by value so that its texts
// and trees move into the record; pass it with std::move when it is not
// needed afterwards.
// Fails with a description that names the key and what was wrong with it;
// a value it shows is quoted and cut by Quote, or bare when it is plain.
[[nodiscard]] Result<void> DecodeZoneRecord(JsonValue value, ZoneRecord& record);

// Reads a whole records file: one JSON array of records, or null. The whole
// document is checked before any record is kept. Fails with a description of
// the fault: the syntax error with its byte offset, or "record N: " (counting
// from 1) in front of what was wrong with that element or one of its keys.
[[nodiscard]] Result<std::vector<ZoneRecord>> ReadRecordsFile(std::string_view bytes);

// Writes the record as one compact JSON object, in field order, leaving out
// the fields the omission rules say to leave out. A `data` or `meta` holding
// a JSON null counts as holding no value; otherwise it is written as held,
// object members in their order and every number from its double, which
// for a value in the form NormalizeJson gives means keys in byte order.
std::string EncodeZoneRecord(const ZoneRecord& record);

}  // namespace tarnvik

#endif  // TARNVIK_RECORDS_ZONE_RECORD_H_
