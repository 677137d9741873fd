/*
 * Pins how RFC 3339 text becomes a Timestamp and how a Timestamp becomes text again. Tables feed
 * ParseTimestamp and compare either the fields it returns or the words in its error, then feed
 * FormatTimestamp and compare the text. The last test chains the two, so spellings of the same
 * time at the same offset come out alike.
 */
#include <string>

#include <gtest/gtest.h>

#include "records/timestamp.h"

namespace tarnvik {
namespace {

// The fields are the local clock reading as written, with the offset kept beside them in minutes
// and not applied: 03:04:05+01:00 is hour 3 with offset 60. West of UTC is negative, so -05:30 is
// -(5 * 60 + 30) = -330.
Timestamp At(int year, int month, int day, int hour, int minute, int second,
             int nanosecond = 0, int offset_minutes = 0) {
  return Timestamp{year, month, day, hour, minute, second, nanosecond, offset_minutes};
}

TEST(ParseTimestampTest, ReadsValidForms) {
  struct Case {
    const char* text;
    Timestamp want;
  };
  // An hour of one digit is taken, and fraction digits past the ninth are cut, not rounded:
  // .1234567899 gives 123456789, where rounding would give 123456790. The year 2000 has a 29
  // February because it divides by 400.
  const Case cases[] = {
      {"2020-01-02T03:04:05Z", At(2020, 1, 2, 3, 4, 5)},
      {"2020-01-02T3:04:05Z", At(2020, 1, 2, 3, 4, 5)},
      {"2020-01-02T03:04:05.5+01:00", At(2020, 1, 2, 3, 4, 5, 500000000, 60)},
      {"2020-01-02T03:04:05.000000001-05:30", At(2020, 1, 2, 3, 4, 5, 1, -330)},
      {"2020-01-02T03:04:05.1234567899Z", At(2020, 1, 2, 3, 4, 5, 123456789)},
      {"2020-01-02T23:59:59+00:00", At(2020, 1, 2, 23, 59, 59)},
      {"2020-01-02T00:00:00-00:00", At(2020, 1, 2, 0, 0, 0)},
      {"2020-01-02T00:00:00+23:59", At(2020, 1, 2, 0, 0, 0, 0, 23 * 60 + 59)},
      {"2020-02-29T00:00:00Z", At(2020, 2, 29, 0, 0, 0)},
      {"2000-02-29T00:00:00Z", At(2000, 2, 29, 0, 0, 0)},
      {"0001-01-01T00:00:00Z", Timestamp{}},
      {"9999-12-31T23:59:59.999999999Z", At(9999, 12, 31, 23, 59, 59, 999999999)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Timestamp> got = ParseTimestamp(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseTimestampTest, RejectsOtherTextAndFieldsOutOfRange) {
  struct Case {
    const char* text;
    const char* fault;
  };
  // The fault word shows how far reading got: "form" for the date and time up to the seconds,
  // "digits" for a point with none after it, "zone" for what follows. 1900 divides by 100 but not
  // by 400, so its 29 February is refused.
  const Case cases[] = {
      {"", "form"},
      {"2020-01-02t03:04:05Z", "form"},
      {"2020-01-02 03:04:05Z", "form"},
      {"2020-01-02T03:04:05z", "zone"},
      {"2020-01-02T03:04:05", "zone"},
      {"2020-01-02T03:04:05+0100", "zone"},
      {"2020-01-02T03:04:05+01:0", "zone"},
      {"2020-01-02T03:04:05+1:00", "zone"},
      {"2020-01-02T03:04:05.Z", "digits"},
      {"2020-01-02T03:04:05,5Z", "zone"},
      {"2020-01-02T03:04:05Z ", "after the zone"},
      {" 2020-01-02T03:04:05Z", "form"},
      {"2020-1-02T03:04:05Z", "form"},
      {"20201-01-02T03:04:05Z", "form"},
      {"2020-01-02T003:04:05Z", "form"},
      {"2020-01-02T03:4:05Z", "form"},
      {"2020-01-02", "form"},
      {"2020-13-01T00:00:00Z", "month out of range"},
      {"2020-00-01T00:00:00Z", "month out of range"},
      {"2020-01-32T00:00:00Z", "day out of range"},
      {"2020-04-31T00:00:00Z", "day out of range"},
      {"2019-02-29T00:00:00Z", "day out of range"},
      {"1900-02-29T00:00:00Z", "day out of range"},
      {"2020-01-00T00:00:00Z", "day out of range"},
      {"2020-01-02T24:00:00Z", "hour out of range"},
      {"2020-01-02T00:60:00Z", "minute out of range"},
      {"2020-01-02T23:59:60Z", "second out of range"},
      {"2020-01-02T00:00:00+24:00", "offset out of range"},
      {"2020-01-02T00:00:00+01:60", "offset out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Timestamp> got = ParseTimestamp(c.text);
    ASSERT_FALSE(got.has_value());
    const std::string& message = got.error().message();
    EXPECT_NE(message.find(c.fault), std::string::npos) << message;
    // No text here holds a character that needs escaping, so a plain search for it between quotes
    // is enough. The empty text must show as two quotes.
    EXPECT_NE(message.find(std::string("\"") + c.text + "\""), std::string::npos)
        << message;
  }
}

TEST(FormatTimestampTest, WritesOwnOffsetAndShortestFraction) {
  struct Case {
    Timestamp timestamp;
    const char* want;
  };
  // Zeros at the end of a fraction go and those at its start stay: 120000000 ns is written .12,
  // while 1 ns takes nine digits.
  const Case cases[] = {
      {Timestamp{}, "0001-01-01T00:00:00Z"},
      {At(2020, 1, 2, 3, 4, 5, 500000000, 60), "2020-01-02T03:04:05.5+01:00"},
      {At(2020, 1, 2, 3, 4, 5, 1, -330), "2020-01-02T03:04:05.000000001-05:30"},
      {At(2020, 1, 2, 3, 4, 5, 120000000), "2020-01-02T03:04:05.12Z"},
      {At(2020, 12, 31, 23, 59, 59, 999999999, -(23 * 60 + 59)),
       "2020-12-31T23:59:59.999999999-23:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimestamp(c.timestamp), c.want);
  }
}

TEST(FormatTimestampTest, NormalisesWhatWasRead) {
  struct Case {
    const char* read;
    const char* written;
  };
  const Case cases[] = {
      {"2020-01-02T03:04:05.500+01:00", "2020-01-02T03:04:05.5+01:00"},
      {"2020-01-02T03:04:05+00:00", "2020-01-02T03:04:05Z"},
      {"2020-01-02T03:04:05.000Z", "2020-01-02T03:04:05Z"},
      {"2020-01-02T3:04:05Z", "2020-01-02T03:04:05Z"},
  };
  for (const Case& c : cases) {
    Result<Timestamp> read = ParseTimestamp(c.read);
    ASSERT_TRUE(read.has_value()) << c.read;
    EXPECT_EQ(FormatTimestamp(*read), c.written);
  }
}

}  // namespace
}  // namespace tarnvik
