// ZoneRecord: one DNS record of the zone, and its JSON form.
#ifndef TARNVIK_RECORDS_ZONE_RECORD_H_
#define TARNVIK_RECORDS_ZONE_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"
#include "support/json_tree.h"

namespace tarnvik {

// A date and time as it was written, with the UTC offset it was written with.
// The default value is the zero instant, 0001-01-01T00:00:00Z.
struct Timestamp {
  int year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset_minutes = 0;  // East of UTC; 0 is written as "Z".

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// Reads an RFC 3339 date and time ("2020-01-02T03:04:05.5+01:00"); fails with
// a description of the fault on any other text or on a field out of range.
[[nodiscard]] Result<Timestamp> ParseTimestamp(std::string_view text);

// Writes the timestamp in RFC 3339 form with its own offset and the shortest
// fraction of a second (none when the nanoseconds are zero).
std::string FormatTimestamp(const Timestamp& timestamp);

// The fields in the order in which they are written. `data` and `meta` hold
// any JSON value with every number as a double; nullopt means "no value".
// Every field has a default, so designated initializers may name any subset.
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
  std::optional<nlohmann::json> data{};
  std::optional<nlohmann::json> meta{};
  std::int64_t priority = 0;

  friend bool operator==(const ZoneRecord&, const ZoneRecord&) = default;
};

// The members of a record object that the reader keeps: those that name a
// field, in any letter case; every other member is skipped whatever it holds.
extern const JsonShape kZoneRecordShape;

// Fills `record` from a JSON object by the reading rules: keys matched exactly
// or else without regard to case, the last matching key winning, null leaving
// a field as it was, strict types. A JSON null leaves the record untouched.
// Fails with a description that names the key and what was wrong with it.
[[nodiscard]] Result<void> DecodeZoneRecord(const JsonValue& value, ZoneRecord& record);

// Reads a whole records file: one JSON array of records, or null. The whole
// document is checked before any record is kept. Fails with a description of
// the fault: the syntax error with its byte offset, or "record N: " (counting
// from 1) in front of what was wrong with that element or one of its keys.
[[nodiscard]] Result<std::vector<ZoneRecord>> ReadRecordsFile(std::string_view bytes);

// Writes the record as one compact JSON object, in field order, leaving out
// the fields the omission rules say to leave out. A `data` or `meta` holding
// a JSON null counts as holding no value.
std::string EncodeZoneRecord(const ZoneRecord& record);

// Writes a text as a JSON string with the escapes of the writing rules
// (HTML characters and U+2028/U+2029 escaped, invalid UTF-8 as \ufffd).
void AppendJsonString(std::string_view text, std::string& out);

// Writes a double in the shortest form that reads back as the same value,
// in plain notation from 1e-6 up to below 1e21 and exponent notation outside
// ("1e+21", "1e-7"). A NaN or an infinity, which JSON cannot hold, is written
// as null.
void AppendJsonNumber(double value, std::string& out);

}  // namespace tarnvik

#endif  // TARNVIK_RECORDS_ZONE_RECORD_H_
