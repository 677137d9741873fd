/*
 * Pins down the exact text the JSON writer produces for records, strings and numbers, and checks
 * that it reads back unchanged. Tables pair an input with its expected bytes, and the loops over
 * them trace the failing case. Record cases go through ReadRecordsFile first, so they test reader
 * and writer together, while strings and numbers are appended directly to a buffer. Two round-trip
 * tests then cover what tables can't: random doubles read back with strtod, and whole records read
 * back with ReadRecordsFile.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "records/json_writer.h"
#include "records/zone_record.h"
#include "support/json_tree.h"

namespace tarnvik {
namespace {

// A JSON text in the form a record keeps `data` and `meta` in.
JsonValue Json(std::string_view text) { return NormalizeJson(ParseJson(text).value()); }

// Both timestamps are written even when the entry gave none, so most expectations below need this
// piece. It has no comma at either end; the surrounding literals supply them.
const std::string kZeroTimes =
    R"("created_on":"0001-01-01T00:00:00Z","modified_on":"0001-01-01T00:00:00Z")";

TEST(EncodeZoneRecordTest, WritesWhatWasReadByTheWritingRules) {
  struct Case {
    const char* label;
    std::string entry;
    std::string want;
  };
  const Case cases[] = {
      {"minimal entry", R"({"name":"x"})",
       R"({"name":"x","proxied":false,)" + kZeroTimes + R"(,"priority":0})"},
      {"null entry", "null", R"({"proxied":false,)" + kZeroTimes + R"(,"priority":0})"},
      {"zero ttl and false locked left out, false proxied and zero priority kept",
       R"({"name":"x","ttl":0,"locked":false,"proxiable":false,"proxied":false,"priority":0})",
       R"({"name":"x","proxied":false,)" + kZeroTimes + R"(,"priority":0})"},
      {"ampersand escaped", R"({"name":"a&b"})",
       R"({"name":"a\u0026b","proxied":false,)" + kZeroTimes + R"(,"priority":0})"},
      {"timestamps with their own offset",
       R"({"created_on":"2020-01-02T03:04:05.500+01:00","modified_on":"2020-01-02T03:04:05+00:00"})",
       R"({"proxied":false,"created_on":"2020-01-02T03:04:05.5+01:00",)"
       R"("modified_on":"2020-01-02T03:04:05Z","priority":0})"},
      {"data keys in byte order, numbers unchanged",
       R"({"data":{"weight":10,"port":8080.0,"Z":1.5e2,"\u00e9":{"b":[1e21,1e-7],"a":null}}})",
       R"({"proxied":false,)" + kZeroTimes +
           R"(,"data":{"Z":150,"port":8080,"weight":10,")" "\xC3\xA9" R"(":{"a":null,"b":[1e+21,1e-7]}},"priority":0})"},
      {"last of equal data keys written alone, at any depth",
       R"({"data":{"b":1,"a":2,"b":[{"y":0,"x":1,"y":true}],"a":{}},"meta":{"k":1,"k":null}})",
       R"({"proxied":false,)" + kZeroTimes +
           R"(,"data":{"a":{},"b":[{"x":1,"y":true}]},"meta":{"k":null},"priority":0})"},
      {"empty data and meta kept", R"({"data":{},"meta":[]})",
       R"({"proxied":false,)" + kZeroTimes + R"(,"data":{},"meta":[],"priority":0})"},
      {"every field in order",
       R"({"priority":-1,"meta":{"auto_added":false},"data":"d","modified_on":"2021-01-01T00:00:00Z",)"
       R"("created_on":"2020-01-01T00:00:00-05:00","zone_name":"example.com","zone_id":"z",)"
       R"("locked":true,"ttl":300,"proxied":true,"proxiable":true,"content":"1.2.3.4",)"
       R"("name":"a.example.com","type":"A","id":"i"})",
       R"({"id":"i","type":"A","name":"a.example.com","content":"1.2.3.4","proxiable":true,)"
       R"("proxied":true,"ttl":300,"locked":true,"zone_id":"z","zone_name":"example.com",)"
       R"("created_on":"2020-01-01T00:00:00-05:00","modified_on":"2021-01-01T00:00:00Z",)"
       R"("data":"d","meta":{"auto_added":false},"priority":-1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result<std::vector<ZoneRecord>> records = ReadRecordsFile("[" + c.entry + "]");
    // ASSERT rather than EXPECT, because the lines below dereference the result and call front(),
    // which is undefined on an empty vector. A failure here ends the test, leaving later cases
    // unrun.
    ASSERT_TRUE(records.has_value()) << records.error().message();
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(EncodeZoneRecord(records->front()), c.want);
  }
}

// A null that is the whole of data or meta drops the key, unlike a null nested inside, which the
// {"k":null} case above keeps.
TEST(EncodeZoneRecordTest, TreatsNullDataAsNoValue) {
  ZoneRecord record{.data = JsonValue{}, .meta = JsonValue{}};
  EXPECT_EQ(EncodeZoneRecord(record),
            R"({"proxied":false,)" + kZeroTimes + R"(,"priority":0})");
}

TEST(AppendJsonStringTest, EscapesByTheWritingRules) {
  struct Case {
    const char* label;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "a.example.com", R"("a.example.com")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t", R"("\n\r\t")"},
      {"other controls", std::string("\x00\x01\b\f\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"delete stands", "\x7f", "\"\x7f\""},
      {"html characters", "<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"valid UTF-8 stands", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
      {"stray bytes", "a\xFF" "b\x80", R"("a\ufffdb\ufffd")"},
      {"truncated sequence", "\xE2\x82", R"("\ufffd\ufffd")"},
      {"truncated at the end", "x\xF0\x9F\x98", R"("x\ufffd\ufffd\ufffd")"},
      {"overlong form", "\xC0\xAF\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starting from a non-empty buffer shows that the function appends and leaves earlier text
    // intact.
    std::string out = "prefix";
    AppendJsonString(c.text, out);
    EXPECT_EQ(out, "prefix" + c.want);
  }
}

TEST(AppendJsonNumberTest, WritesTheShortestFormInEcmaScriptNotation) {
  struct Case {
    double value;
    const char* want;
  };
  // The notation changes between 9.99e-7 and 1e-6, and between 123456789012345680000 and 1e21.
  // 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already
  // 9007199254740992 before the call. JSON has no infinity, hence null.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {1e2, "100"},
      {-42.5, "-42.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonNumber(c.value, out);
    EXPECT_EQ(out, c.want);
  }
}

// Over many doubles of every magnitude: the text reads back as the same
// value, and uses exponent notation exactly outside [1e-6, 1e21).
TEST(AppendJsonNumberTest, RoundTripsAndPicksTheNotationByMagnitude) {
  // The fixed seed makes a failure repeatable from run to run of the same build.
  std::mt19937_64 random(20240601);
  std::uniform_real_distribution<double> mantissa(1, 10);
  // With a mantissa from 1 to 10, these powers give values from 1e-9 to about 1e24, reaching past
  // both boundaries.
  std::uniform_int_distribution<int> power(-9, 23);
  for (int i = 0; i < 20000; ++i) {
    // Half of the values cluster around the two notation boundaries.
    double value = i % 2 == 0 ? std::bit_cast<double>(random())
                              : mantissa(random) * std::pow(10.0, power(random));
    // Random bit patterns include infinities and NaNs, which have no JSON number to read back.
    if (!std::isfinite(value)) continue;
    std::string out;
    AppendJsonNumber(value, out);
    SCOPED_TRACE(out);
    // Comparing bits also catches a lost sign on zero, since 0.0 == -0.0 holds.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(out.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(value));
    double magnitude = std::fabs(value);
    // Zero lies below 1e-6 but is written without an exponent, so it is excluded.
    bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    EXPECT_EQ(out.find('e') != std::string::npos, exponent);
    // Exponents carry no leading zero: 1e-7, not the 1e-07 that printf would give.
    EXPECT_EQ(out.find("e+0"), std::string::npos);
    EXPECT_EQ(out.find("e-0"), std::string::npos);
  }
}

// Writing a record and reading the text back gives the same record.
TEST(EncodeZoneRecordTest, RoundTripsThroughTheReader) {
  // The 64-bit extremes would show any detour through double, which is exact only up to 2^53.
  // Offsets are in minutes, so -(23 * 60 + 59) is -1439. Values for data and meta pass through
  // Json because the reader's result is compared with them in that same form.
  const std::vector<ZoneRecord> records = {
      {},
      {.name = "x"},
      {.id = "0123", .type = "AAAA", .name = "h\xC3\xA9<&>\"\\\n\x01\xE2\x80\xA8",
       .content = "2001:db8::1", .proxiable = true, .proxied = true,
       .ttl = INT64_MIN, .locked = true, .zone_id = "z", .zone_name = "example.com",
       .created_on = {2020, 2, 29, 23, 59, 59, 1, -(23 * 60 + 59)},
       .modified_on = {9999, 12, 31, 0, 0, 0, 999999999, 1},
       .data = Json(R"({"b":[1.5,-0.0,1e300,5e-324,"\u2029",true,null],"a":{}})"),
       .meta = Json("[]"),
       .priority = INT64_MAX},
      {.content = "1.2.3.4", .ttl = 1, .data = Json("0.1"), .meta = Json(R"("m")")},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    std::string text = "[" + EncodeZoneRecord(records[i]) + "]";
    Result<std::vector<ZoneRecord>> read = ReadRecordsFile(text);
    ASSERT_TRUE(read.has_value()) << read.error().message() << " in " << text;
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front(), records[i]) << text;
    // Comparing the texts as well catches a difference that record equality might let pass, such
    // as the sign of the -0.0 in data.
    EXPECT_EQ(EncodeZoneRecord(read->front()), EncodeZoneRecord(records[i]));
  }
}

}  // namespace
}  // namespace tarnvik
