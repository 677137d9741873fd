// Timestamp: an RFC 3339 date and time, and its reading and writing.
#ifndef TARNVIK_RECORDS_TIMESTAMP_H_
#define TARNVIK_RECORDS_TIMESTAMP_H_

#include <string>
#include <string_view>

#include "support/error.h"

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

// Reads an RFC 3339 date and time ("2020-01-02T03:04:05.5+01:00"), with one
// leniency: the hour may have one digit. Digits of the fraction past the
// ninth are dropped, and "-00:00" reads as "Z". Fails on any other text or on
// a field out of range with "cannot read <text, quoted> as an RFC 3339 date
// and time: <fault>", the fault naming the form or the field it wants.
[[nodiscard]] Result<Timestamp> ParseTimestamp(std::string_view text);

// Writes the timestamp in RFC 3339 form with its own offset and the shortest
// fraction of a second (none when the nanoseconds are zero).
std::string FormatTimestamp(const Timestamp& timestamp);

}  // namespace tarnvik

#endif  // TARNVIK_RECORDS_TIMESTAMP_H_
