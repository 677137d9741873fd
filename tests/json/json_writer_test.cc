/*
 * Pins the text that AppendJsonString and AppendJsonNumber append to a caller's string. Tables fix
 * exact outputs, then a seeded sweep checks that numbers read back bit for bit and switch notation
 * at the right magnitudes. Each case starts with its own output string, so no case depends on
 * another.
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

#include "json/json_tree.h"
#include "json/json_writer.h"

namespace tarnvik {
namespace {

TEST(AppendJsonStringTest, EscapesByTheWritingRules) {
  struct Case {
    const char* label;
    std::string text;
    std::string want;
  };
  // Malformed UTF-8 is replaced byte by byte, not once per sequence: the overlong case holds C0 AF
  // and E0 80 AF, five bytes, so five replacements are wanted. The control case gives its length,
  // 5, because its leading NUL would otherwise end the literal at once.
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
    // Starting from text shows that the function appends and keeps what was there.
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
  // 9007199254740993 is 2^53 + 1, which no double can hold, so the literal itself rounds to the
  // even neighbour ending in 992.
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
  std::mt19937_64 random(20240601);
  std::uniform_real_distribution<double> mantissa(1, 10);
  std::uniform_int_distribution<int> power(-9, 23);
  // Even rounds reinterpret 64 random bits, which can also give NaN or infinity, skipped below.
  for (int i = 0; i < 20000; ++i) {
    // Half of the values cluster around the two notation boundaries.
    double value = i % 2 == 0 ? std::bit_cast<double>(random())
                              : mantissa(random) * std::pow(10.0, power(random));
    if (!std::isfinite(value)) continue;
    std::string out;
    AppendJsonNumber(value, out);
    SCOPED_TRACE(out);
    // Comparing bits rather than values tells -0 from 0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(out.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(value));
    double magnitude = std::fabs(value);
    // Zero lies below 1e-6 but is written without an exponent.
    bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    EXPECT_EQ(out.find('e') != std::string::npos, exponent);
    // Exponents carry no padding zero: 1e-7, not 1e-07.
    EXPECT_EQ(out.find("e+0"), std::string::npos);
    EXPECT_EQ(out.find("e-0"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnvik
