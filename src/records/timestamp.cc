// Reading and writing of RFC 3339 dates and times.
#include "records/timestamp.h"

#include <cstdio>
#include <string>

#include "text/ascii.h"
#include "text/quote.h"

namespace tarnvik {

namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table; CheckRanges tests the month before calling
// this.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

// Walks the text from left to right; each step consumes what it accepts.
class Scanner {
 public:
  // Keeps only a view, so the text must outlive the scanner.
  explicit Scanner(std::string_view text) : rest_(text) {}

  // Reads between `min` and `max` digits as a number.
  bool Digits(std::size_t min, std::size_t max, int& value) {
    std::size_t n = 0;
    value = 0;
    while (n < max && n < rest_.size() && IsDigit(rest_[n])) {
      value = value * 10 + (rest_[n] - '0');
      ++n;
    }
    // Too few digits leave the text unconsumed, although `value` has already been overwritten.
    if (n < min) return false;
    rest_.remove_prefix(n);
    return true;
  }

  // Consumes nothing on a mismatch, so a caller can try one character after another, as ReadZone
  // does with 'Z', '+' and '-'.
  bool Literal(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // Reads the digits of a fraction of a second, keeping the first nine.
  bool Fraction(int& nanoseconds) {
    std::size_t n = 0;
    nanoseconds = 0;
    // The first digit counts 100000000 ns, so ".25" gives 200000000 + 50000000. After nine digits
    // the scale reaches 0: later digits are still consumed but add nothing, and the sum cannot
    // overflow.
    int scale = 100000000;
    while (n < rest_.size() && IsDigit(rest_[n])) {
      nanoseconds += (rest_[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    if (n == 0) return false;
    rest_.remove_prefix(n);
    return true;
  }

  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Reads "Z" or "+hh:mm" / "-hh:mm" up to the end of the text.
bool ReadZone(Scanner& in, int& offset_minutes, std::string& fault) {
  if (in.Literal('Z')) {
    offset_minutes = 0;
    return true;
  }
  int sign = in.Literal('+') ? 1 : (in.Literal('-') ? -1 : 0);
  int hours = 0;
  int minutes = 0;
  if (sign == 0 || !in.Digits(2, 2, hours) || !in.Literal(':') ||
      !in.Digits(2, 2, minutes)) {
    fault = "want the zone as Z or a signed hh:mm offset";
    return false;
  }
  if (hours > 23 || minutes > 59) {
    fault = "zone offset out of range";
    return false;
  }
  // "-05:30" gives -(5 * 60 + 30) = -330. The sign covers the minutes too.
  offset_minutes = sign * (hours * 60 + minutes);
  return true;
}

// Checks every field against its range; names the first one outside it.
bool CheckRanges(const Timestamp& t, std::string& fault) {
  // The month comes first because DaysInMonth relies on it. Time fields need no lower bound, as
  // Digits never yields a negative number. A leap second, written as 60, is refused.
  if (t.month < 1 || t.month > 12) {
    fault = "month out of range";
  } else if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) {
    fault = "day out of range";
  } else if (t.hour > 23) {
    fault = "hour out of range";
  } else if (t.minute > 59) {
    fault = "minute out of range";
  } else if (t.second > 59) {
    fault = "second out of range";
  } else {
    return true;
  }
  return false;
}

bool ReadTimestamp(std::string_view text, Timestamp& t, std::string& fault) {
  Scanner in(text);
  // The chain stops at the first mismatch, and each step relies on the ones before it having
  // consumed their part.
  if (!in.Digits(4, 4, t.year) || !in.Literal('-') ||
      !in.Digits(2, 2, t.month) || !in.Literal('-') ||
      !in.Digits(2, 2, t.day) || !in.Literal('T') ||
      !in.Digits(1, 2, t.hour) || !in.Literal(':') ||
      !in.Digits(2, 2, t.minute) || !in.Literal(':') ||
      !in.Digits(2, 2, t.second)) {
    fault = "want the form YYYY-MM-DDThh:mm:ss";
    return false;
  }
  // Without a point, the nanoseconds keep their default of 0.
  if (in.Literal('.') && !in.Fraction(t.nanosecond)) {
    fault = "want digits after the decimal point";
    return false;
  }
  if (!ReadZone(in, t.offset_minutes, fault)) return false;
  if (!in.AtEnd()) {
    fault = "unexpected text after the zone";
    return false;
  }
  // Ranges are checked last, so a fault in the form is reported ahead of one in a value.
  return CheckRanges(t, fault);
}

}  // namespace

Result<Timestamp> ParseTimestamp(std::string_view text) {
  Timestamp t;
  std::string fault;
  if (!ReadTimestamp(text, t, fault)) {
    return Fail("cannot read " + Quote(text) + " as an RFC 3339 date and time: " +
                fault);
  }
  return t;
}

std::string FormatTimestamp(const Timestamp& t) {
  char buffer[96];
  // Six ints of at most 11 characters and five separators make 71, so the buffer holds any values
  // and `n` is the full length.
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d",
                        t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string text(buffer, static_cast<std::size_t>(n));
  if (t.nanosecond != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 becomes ".005000000", then ".005" once
    // the trailing zeros go.
    std::snprintf(buffer, sizeof buffer, ".%09d", t.nanosecond);
    std::string fraction(buffer);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += fraction;
  }
  if (t.offset_minutes == 0) {
    text += 'Z';
  } else {
    // Splitting the magnitude keeps a minus out of both parts: -330 gives 5 and 30, written
    // "-05:30".
    int minutes = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d",
                  t.offset_minutes < 0 ? '-' : '+', minutes / 60, minutes % 60);
    text += buffer;
  }
  return text;
}

}  // namespace tarnvik
