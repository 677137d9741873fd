// The JSON writer for records: compact output, fixed field order, escapes safe
// for embedding in HTML, and numbers in the shortest round-trip form.
#ifndef TARNVIK_RECORDS_JSON_WRITER_H_
#define TARNVIK_RECORDS_JSON_WRITER_H_

#include <string>
#include <string_view>

#include "records/zone_record.h"

namespace tarnvik {

// Writes the record as one compact JSON object, in field order, leaving out
// the fields the omission rules say to leave out. A `data` or `meta` holding
// a JSON null counts as holding no value; otherwise it is written as held,
// object members in their order and every number from its double, which
// for a value in the form NormalizeJson gives means keys in byte order.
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

#endif  // TARNVIK_RECORDS_JSON_WRITER_H_
