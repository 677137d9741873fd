/*
 * Feeds documents to ParseJson and checks the tree it returns, or the error when it refuses one:
 * byte offset, end-of-input flag, expected item and wording. Most tests are tables of cases run in
 * a loop, each under a SCOPED_TRACE that names the failing row. The first half parses whole
 * documents. The later tests pass a JsonShape, which limits the members that are kept, and a bound
 * on the number of kept values, and build deep inputs with Nested. The tests share only constants,
 * so they can run in any order.
 */
#include "json/json_tree.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "text/quote.h"

namespace tarnvik {
namespace {

// The members form a list in document order, not a map: both "b" entries survive, with the number
// first and the empty object last. White space around the document is accepted. The sizes are
// asserted before the indexing, because an index past the end would be undefined behaviour rather
// than a test failure.
TEST(ParseJsonTest, KeepsMembersInDocumentOrderWithDuplicates) {
  auto value = ParseJson(R"( {"b": 1, "a": [true, null, "x\u00e9\n"], "b": {}} )");
  ASSERT_TRUE(value.has_value()) << value.error().message();
  ASSERT_EQ(value->kind, JsonValue::Kind::kObject);
  ASSERT_EQ(value->members.size(), 3u);
  EXPECT_EQ(value->members[0].key, "b");
  EXPECT_EQ(value->members[1].key, "a");
  EXPECT_EQ(value->members[2].key, "b");
  EXPECT_EQ(value->members[2].value.kind, JsonValue::Kind::kObject);

  const JsonValue& array = value->members[1].value;
  ASSERT_EQ(array.items.size(), 3u);
  EXPECT_EQ(array.items[0].kind, JsonValue::Kind::kBoolean);
  EXPECT_TRUE(array.items[0].boolean);
  EXPECT_EQ(array.items[1].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(array.items[2].string, "x\xC3\xA9\n");
  EXPECT_EQ(KindName(array.kind), "array");
}

TEST(ParseJsonTest, KeepsNumberTextAndWholeNumbers) {
  struct Case {
    const char* text;
    // True only for text without a fraction or exponent whose value fits in 64 signed bits.
    // Otherwise integer stays 0 and only number holds the value, so "120.0" and "1.2e2" both give
    // false, 0 and 120.
    bool is_int64;
    std::int64_t integer;
    double number;
  };
  // Near 2^63 the double alone can't tell values apart: 9223372036854775807 and
  // 9223372036854775808 both round to 2^63, and only the first sets is_int64. Numbers too small
  // for a double are accepted as zero, not refused: 2.4e-324 is less than half the smallest
  // double, about 4.94e-324, while 4.9e-324 rounds to it. The exponent alone decides nothing:
  // 0e99999999999999999999 is 0, and 0.00001e313 is 1e308 and in range.
  const Case cases[] = {
      {"120", true, 120, 120},
      {"-7", true, -7, -7},
      {"120.0", false, 0, 120},
      {"1.2e2", false, 0, 120},
      {"1E2", false, 0, 100},
      {"9223372036854775807", true, INT64_MAX, 9223372036854775807.0},
      {"-9223372036854775808", true, INT64_MIN, -9223372036854775808.0},
      {"9223372036854775808", false, 0, 9223372036854775808.0},
      {"18446744073709551616", false, 0, 18446744073709551616.0},
      {"-9223372036854775809", false, 0, -9223372036854775809.0},
      {"1e-400", false, 0, 0},
      {"-1e-400", false, 0, -0.0},
      {"4.9e-324", false, 0, 4.9e-324},
      {"2.4e-324", false, 0, 0},
      {"1000000e-330", false, 0, 0},
      {"1e-99999999999999999999", false, 0, 0},
      {"0e99999999999999999999", false, 0, 0},
      {"0.00001e313", false, 0, 1e308},
      {"1.7976931348623157e308", false, 0, 1.7976931348623157e308},
      {"123456789012345678901234567890", false, 0, 123456789012345678901234567890.0},
      {"-18446744073709551616", false, 0, -18446744073709551616.0},
      {"0.1", false, 0, 0.1},
      {"-0.0", false, 0, -0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = ParseJson(c.text);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(value->kind, JsonValue::Kind::kNumber);
    // The text is kept as written, without normalising, so "1E2" and "120.0" come back unchanged.
    EXPECT_EQ(value->number_text, c.text);
    EXPECT_EQ(value->is_int64, c.is_int64);
    EXPECT_EQ(value->integer, c.integer);
    // The comparison is exact, so the reader must round to the nearest double just as the compiler
    // does for the literals. It treats 0.0 and -0.0 as equal, which is why the sign of "-0" has a
    // test of its own with signbit.
    EXPECT_EQ(value->number, c.number);
  }
}

// "-0" counts as a whole number, but an integer 0 has no sign. The double must therefore be
// negative zero in its own right; converting the integer would give +0.0 and fail the last check.
TEST(ParseJsonTest, KeepsTheSignOfNegativeZero) {
  auto value = ParseJson("-0");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->number_text, "-0");
  EXPECT_TRUE(value->is_int64);
  EXPECT_TRUE(std::signbit(value->number));
}

TEST(ParseJsonTest, RejectsMalformedDocumentsWithTheirPosition) {
  struct Case {
    const char* label;
    std::string text;
    // Counted in bytes from 0. When the input ends too early it equals the length of the text, as
    // in "[[1],{}" with 7, and at_end is true.
    std::size_t offset;
    bool at_end;
    JsonExpected context;
  };
  // The offset depends on the kind of fault. A well-formed token in the wrong place is reported at
  // its first byte: 3 for the 22 in "[1 22]". A fault inside a string is reported at the offending
  // byte: 3 for the FF in ["a\xFF"]. In "[01]" the 0 is already a complete number, so the fault is
  // the 1 at byte 2, where a comma or bracket was due. A complete byte-order mark is refused as
  // well, at byte 0.
  const Case cases[] = {
      {"empty", "", 0, true, JsonExpected::kValue},
      {"white space only", " \n\t", 3, true, JsonExpected::kValue},
      {"byte-order mark", "\xEF\xBB\xBF[]", 0, false, JsonExpected::kValue},
      {"html page", "<html>", 0, false, JsonExpected::kValue},
      {"comment", "[1, /* two */ 2]", 4, false, JsonExpected::kValue},
      {"trailing comma in array", "[1,]", 3, false, JsonExpected::kValue},
      {"trailing comma in object", R"({"a":1,})", 7, false, JsonExpected::kObjectKey},
      {"missing colon", R"({"a" 123})", 5, false, JsonExpected::kObjectSeparator},
      {"missing comma in array", "[1 22]", 3, false, JsonExpected::kCommaOrBracket},
      {"missing comma in object", R"({"a":1 "b":2})", 7, false, JsonExpected::kCommaOrBrace},
      {"trailing text", "[] x", 3, false, JsonExpected::kEndOfInput},
      {"second document", "[] true", 3, false, JsonExpected::kEndOfInput},
      {"truncated array", "[[1],{}", 7, true, JsonExpected::kCommaOrBracket},
      {"truncated literal", "tru", 3, true, JsonExpected::kValue},
      {"unterminated string", R"(["abc)", 5, true, JsonExpected::kValue},
      {"invalid UTF-8 in string", "[\"a\xFF\"]", 3, false, JsonExpected::kValue},
      {"invalid UTF-8 outside string", "[\xC3\xA9]", 1, false, JsonExpected::kValue},
      {"raw control in string", "[\"a\x01\"]", 3, false, JsonExpected::kValue},
      // The words of the input that the fault text shows do not count.
      {"string that reads like a fault", "[\"- unexpected false literal; expected end of input\xFF\"]",
       51, false, JsonExpected::kValue},
      {"number beyond double", "[1, 1e400]", 4, false, JsonExpected::kNumberInDoubleRange},
      {"leading zero", "[01]", 2, false, JsonExpected::kCommaOrBracket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto value = ParseJson(c.text);
    // An assertion, because the lines below read error(), which needs a failed result. A failed
    // ASSERT ends the whole test function, so the remaining rows are then not run.
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().byte_offset, c.offset);
    EXPECT_EQ(value.error().at_end_of_input, c.at_end);
    EXPECT_EQ(value.error().context, c.context);
    EXPECT_FALSE(value.error().detail.empty());
    // nlohmann's exception texts begin with such a tag; it must not show up in the detail.
    EXPECT_EQ(value.error().detail.find("[json.exception"), std::string::npos);
  }
}

// The fault texts reach log lines, so their words, lines, columns and byte
// offsets are pinned here, byte for byte. They were nlohmann's parser's
// wording, and stay ours now that the reader is our own.
TEST(ParseJsonTest, PinsOurWordingAndPlaceOfEachFault) {
  // How much of the detail a case pins: all of it, the part after "syntax
  // error while parsing ", or how it begins.
  enum Pinned { kWhole, kAfterParsing, kBeginning };
  struct Case {
    std::string text;
    Pinned pinned;
    std::string detail;
    // The three optional fields are checked only when a row gives them, so rows about wording or
    // columns can leave them out.
    std::optional<std::size_t> offset{};
    std::optional<bool> at_end{};
    std::optional<JsonExpected> context{};
  };
  const Case cases[] = {
      // The wording of the commonest faults.
      {"tru", kWhole,
       "parse error at line 1, column 4: "
       R"(syntax error while parsing value - invalid literal; last read: "tru")",
       3},
      {"", kWhole,
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal",
       0},
      {"[1,]", kWhole,
       "parse error at line 1, column 4: syntax error while parsing value - unexpected ']'; "
       "expected '[', '{', or a literal",
       3},
      {R"({"a" 1})", kWhole,
       "parse error at line 1, column 6: syntax error while parsing object separator - "
       "unexpected number literal; expected ':'",
       5},
      {R"({"a":1,})", kWhole,
       "parse error at line 1, column 8: syntax error while parsing object key - unexpected "
       "'}'; expected string literal",
       7},
      {"[1 22]", kWhole,
       "parse error at line 1, column 5: syntax error while parsing array - unexpected number "
       "literal; expected ']'",
       3},
      {"[] x", kWhole,
       "parse error at line 1, column 4: "
       R"(syntax error while parsing value - invalid literal; last read: "[] x"; expected end of )"
       "input",
       3},
      {"[\"abc", kWhole,
       "parse error at line 1, column 6: "
       R"(syntax error while parsing value - invalid string: missing closing quote; last read: )"
       R"("\"abc")",
       5},
      {"[\"a\xFF\"]", kWhole,
       "parse error at line 1, column 4: "
       R"(syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: )"
       R"("\"a\xff")",
       3},
      {"[1, 1e400]", kWhole, R"(number overflow parsing "1e400")", 4},
      // Each fault the lexer finds in a token, and where it places it.
      {R"(["\q"])", kAfterParsing,
       R"(value - invalid string: forbidden character after backslash; last read: "\"\\q")", 3,
       false},
      {R"(["\)", kAfterParsing,
       R"(value - invalid string: forbidden character after backslash; last read: "\"\\")", 3,
       true},
      {R"(["\u12"])", kAfterParsing,
       R"(value - invalid string: '\u' must be followed by 4 hex digits; last read: "\"\\u12\"")",
       6, false},
      {R"(["\u12)", kAfterParsing,
       R"(value - invalid string: '\u' must be followed by 4 hex digits; last read: "\"\\u12")", 6,
       true},
      {R"(["\uD800"])", kAfterParsing,
       "value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; "
       R"(last read: "\"\\uD800\"")",
       8, false},
      {R"(["\uD800\n"])", kAfterParsing,
       "value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; "
       R"(last read: "\"\\uD800\\n")",
       9, false},
      {R"(["\uD800\u0041"])", kAfterParsing,
       "value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; "
       R"(last read: "\"\\uD800\\u0041")",
       13, false},
      {R"(["\uD800\u12x"])", kAfterParsing,
       R"(value - invalid string: '\u' must be followed by 4 hex digits; last read: )"
       R"("\"\\uD800\\u12x")",
       12, false},
      {R"(["\uDC00"])", kAfterParsing,
       "value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; "
       R"(last read: "\"\\uDC00")",
       7, false},
      {std::string("[\"\0\"]", 5), kAfterParsing,
       "value - invalid string: control character U+0000 (NUL) must be escaped to \\u0000; "
       R"(last read: "\"\x00")",
       2, false},
      {"[\"\x08\"]", kAfterParsing,
       "value - invalid string: control character U+0008 (BS) must be escaped to \\u0008 or "
       R"(\b; last read: "\"\b")",
       2, false},
      {"[\"\x0B\"]", kAfterParsing,
       "value - invalid string: control character U+000B (VT) must be escaped to \\u000B; "
       R"(last read: "\"\v")",
       2, false},
      {"[\"\x1F\"]", kAfterParsing,
       "value - invalid string: control character U+001F (US) must be escaped to \\u001F; "
       R"(last read: "\"\x1f")",
       2, false},
      {"[\"\xE0\x80\"]", kAfterParsing,
       R"(value - invalid string: ill-formed UTF-8 byte; last read: "\"\xe0\x80")", 3, false},
      {"[\"\xED\xA0\x80\"]", kAfterParsing,
       R"(value - invalid string: ill-formed UTF-8 byte; last read: "\"\xed\xa0")", 3, false},
      {"[\"\xF0\x80\"]", kAfterParsing,
       R"(value - invalid string: ill-formed UTF-8 byte; last read: "\"\xf0\x80")", 3, false},
      {"[\"\xF4\x90\"]", kAfterParsing,
       R"(value - invalid string: ill-formed UTF-8 byte; last read: "\"\xf4\x90")", 3, false},
      {"[\"\xC0\x80\"]", kAfterParsing,
       R"(value - invalid string: ill-formed UTF-8 byte; last read: "\"\xc0")", 2, false},
      {"[\"\xC3", kAfterParsing,
       R"(value - invalid string: ill-formed UTF-8 byte; last read: "\"\xc3")", 3, true},
      {"[-]", kAfterParsing, R"(value - invalid number; expected digit after '-'; last read: "-]")",
       2, false},
      {"-", kAfterParsing, R"(value - invalid number; expected digit after '-'; last read: "-")", 1,
       true},
      {"[1.e5]", kAfterParsing,
       R"(value - invalid number; expected digit after '.'; last read: "1.e")", 3, false},
      {"[1e]", kAfterParsing,
       R"(value - invalid number; expected '+', '-', or digit after exponent; last read: "1e]")", 3,
       false},
      {"[1E-x]", kAfterParsing,
       R"(value - invalid number; expected digit after exponent sign; last read: "1E-x")", 4,
       false},
      {"fals", kAfterParsing, R"(value - invalid literal; last read: "fals")", 4, true},
      {"nulx", kAfterParsing, R"(value - invalid literal; last read: "nulx")", 3, false},
      // The text shown begins where the last string or number began.
      {R"(["ab", tru])", kAfterParsing, R"(value - invalid literal; last read: "\"ab\", tru]")", 10,
       false},
      {R"({"a":1 x})", kAfterParsing, R"(object - invalid literal; last read: "1 x"; expected '}')",
       7, false},
      {R"({"a" "b"})", kAfterParsing, "object separator - unexpected string literal; expected ':'",
       5, false},
      {"[true false]", kAfterParsing, "array - unexpected false literal; expected ']'", 6, false},
      // Anything that is not whole byte-order mark is read as a fault.
      {"\xEF\xBB[]", kAfterParsing,
       R"(value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: "\xef\xbb[")", 2, false},
      {"\xEF", kAfterParsing,
       R"(value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: "\xef")", 1, true},
      // How lines and columns count.
      {"[1,\n2,\n x]", kBeginning, "parse error at line 3, column 2: "},
      {"[1\n2]", kBeginning, "parse error at line 2, column 1: "},
      {"{\"a\"\n:1,\n}", kBeginning, "parse error at line 3, column 1: "},
      // The line feed is the fault.
      {"[\"a\nb\"]", kBeginning, "parse error at line 2, column 0: "},
      {"\xEF\n", kBeginning, "parse error at line 2, column 0: "},
      {"\t\r\n 12 \n3", kBeginning, "parse error at line 3, column 1: "},
      {"[1,\n", kBeginning, "parse error at line 2, column 1: "},  // one past the end
      // A number just before a line feed, which the reader looked at and
      // put back: column 0 of the number's own line.
      {"[1 2\n]", kBeginning, "parse error at line 1, column 0: "},
      {"{\"a\" 1\n}", kBeginning, "parse error at line 1, column 0: "},
      // A NUL byte outside a string is a byte that no token begins with,
      // trailing text included.
      {std::string("[]\0", 3), kWhole,
       "parse error at line 1, column 3: syntax error while parsing value - invalid literal; "
       R"(last read: "[]\x00"; expected end of input)",
       2, false, JsonExpected::kEndOfInput},
      {std::string("1\0x", 3), kWhole,
       "parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
       R"(last read: "1\x00"; expected end of input)",
       1, false, JsonExpected::kEndOfInput},
      {std::string("[\0]", 3), kWhole,
       "parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
       R"(last read: "[\x00")",
       1, false, JsonExpected::kValue},
  };
  for (const Case& c : cases) {
    // The texts hold NUL, control and ill-formed UTF-8 bytes, so they go through Quote before they
    // are put into the trace.
    SCOPED_TRACE(Quote(c.text));
    auto value = ParseJson(c.text);
    ASSERT_FALSE(value.has_value());
    if (c.offset) {
      EXPECT_EQ(value.error().byte_offset, *c.offset);
    }
    if (c.at_end) {
      EXPECT_EQ(value.error().at_end_of_input, *c.at_end);
    }
    if (c.context) {
      EXPECT_EQ(value.error().context, *c.context);
    }
    const std::string& detail = value.error().detail;
    switch (c.pinned) {
      case kWhole:
        EXPECT_EQ(detail, c.detail);
        break;
      case kAfterParsing: {
        constexpr std::string_view kParsing = "syntax error while parsing ";
        const std::size_t start = detail.find(kParsing);
        // Without this stop a missing phrase would slip through to the next line: npos plus the
        // phrase's 27 bytes wraps round to 26, and substr would compare an arbitrary tail or
        // throw.
        ASSERT_NE(start, std::string::npos) << detail;
        EXPECT_EQ(detail.substr(start + kParsing.size()), c.detail);
        break;
      }
      case kBeginning:
        EXPECT_TRUE(detail.starts_with(c.detail)) << detail;
        break;
    }
  }
}

TEST(ParseJsonTest, DecodesEscapesAndKeepsUtf8) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("a\u0041\u00e9\u20AC")", "aA\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00 and \uD834\uDD1E")", "\xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = ParseJson(c.text);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(value->string, c.want);
    // The same as a key, and as a member's value after an escaped key.
    auto object = ParseJson("{" + c.text + ":" + c.text + ",\"\\u0062\":" + c.text + "}");
    ASSERT_TRUE(object.has_value()) << object.error().message();
    ASSERT_EQ(object->members.size(), 2u);
    EXPECT_EQ(object->members[0].key, c.want);
    EXPECT_EQ(object->members[0].value.string, c.want);
    EXPECT_EQ(object->members[1].key, "b");
    EXPECT_EQ(object->members[1].value.string, c.want);
  }
}

// A number outside the double range shares the phrase of kValue, because the reader was at the
// start of a value when it met the number. The other situations have phrases of their own.
TEST(ExpectedSituationTest, SaysWhereTheReaderStood) {
  struct Case {
    JsonExpected expected;
    std::string_view situation;
  };
  const Case cases[] = {
      {JsonExpected::kValue, "looking for beginning of value"},
      {JsonExpected::kObjectKey, "looking for beginning of object key string"},
      {JsonExpected::kObjectSeparator, "after object key"},
      {JsonExpected::kCommaOrBracket, "after array element"},
      {JsonExpected::kCommaOrBrace, "after object key:value pair"},
      {JsonExpected::kEndOfInput, "after top-level value"},
      {JsonExpected::kNumberInDoubleRange, "looking for beginning of value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpectedSituation(c.expected), c.situation) << static_cast<int>(c.expected);
  }
}

// The last token read is a piece of the input, which may come from outside:
// it reaches the fault text escaped and cut like any other shown text.
TEST(ParseJsonTest, ShowsTheLastTokenReadQuotedAndCut) {
  // 1,048,576 zeros. With the opening quote and the FF byte the string token has 1,048,578 bytes;
  // as a number, with the leading 1 and "e400", it has 1,048,581. Those are the totals the fault
  // texts must state.
  const std::string mebibyte(1 << 20, '0');
  struct Case {
    const char* label;
    std::string text;
    std::string want_end;  // how the fault text ends
  };
  const Case cases[] = {
      {"C1 control and stray byte", "[\"\xC2\x9B\xFF\"]", R"(last read: "\"\u009b\xff")"},
      {"control in a string", "[\"a\x01\"]", R"(last read: "\"a\x01")"},
      {"controls inside the token", "[\n\t] x", R"(last read: "[\n\t] x"; expected end of input)"},
      {"long string", "[\"" + mebibyte + "\xFF\"]",
       "last read: \"\\\"" + mebibyte.substr(0, 1023) + "\"... (1048578 bytes in all)"},
      {"long number beyond the double range", "[1" + mebibyte + "e400]",
       "number overflow parsing \"1" + mebibyte.substr(0, 1023) + "\"... (1048581 bytes in all)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto value = ParseJson(c.text);
    ASSERT_FALSE(value.has_value());
    // On failure only the first 300 bytes are printed, so that a detail that was not cut does not
    // flood the test's output with a mebibyte.
    EXPECT_TRUE(value.error().detail.ends_with(c.want_end)) << value.error().detail.substr(0, 300);
    // Room for the 1024 bytes shown plus the wording around them, whatever the length of the
    // input.
    EXPECT_LT(value.error().detail.size(), 1200u);
  }
}

// Arrays and objects nested `depth` levels, alternating, around a 0.
std::string Nested(std::size_t depth) {
  std::string text;
  // Even levels open an array and odd ones an object, so depth 3 gives [{"k":[0]}] and depth 0 a
  // bare 0.
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += "0";
  // Closes from the innermost level outwards. The index is unsigned, so it runs from depth down to
  // 1 and uses i - 1 for the level; a loop down to 0 with i >= 0 would never end.
  for (std::size_t i = depth; i > 0; --i) text += (i - 1) % 2 == 0 ? "]" : "}";
  return text;
}

// A member listed without a shape of its own is kept whole; one with a shape is filtered by it. So
// "keep" retains its entire value, while objects under "list" retain only "n". These constants
// have static storage, which lets kOuterMembers take the address of kInnerShape at compile time;
// the inner pair must therefore be declared first.
constexpr JsonShape::Member kInnerMembers[] = {{"n"}};
constexpr JsonShape kInnerShape{kInnerMembers};
constexpr JsonShape::Member kOuterMembers[] = {{"keep"}, {"list", &kInnerShape}};
constexpr JsonShape kOuterShape{kOuterMembers};

// Names match without regard to case, and the key keeps the document's spelling: "KEEP" matches
// "keep" and "N" matches "n". The shape of "list" reaches through nested arrays, so it also
// filters the object in [{"N":2}]. "x", "m" and "y" are dropped, and the out-of-range numbers in
// the first two do no harm.
TEST(ParseJsonTest, KeepsOnlyTheMembersOfTheShape) {
  auto value = ParseJson(
      R"({"x":1e400,"KEEP":{"any":[-1e5]},"list":[{"n":1,"m":-1e400},[{"N":2}]],"y":[[{}]]})",
      &kOuterShape);
  ASSERT_TRUE(value.has_value()) << value.error().message();
  ASSERT_EQ(value->members.size(), 2u);
  EXPECT_EQ(value->members[0].key, "KEEP");
  EXPECT_EQ(value->members[0].value.members[0].key, "any");  // kept whole
  const JsonValue& list = value->members[1].value;
  ASSERT_EQ(list.items.size(), 2u);
  ASSERT_EQ(list.items[0].members.size(), 1u);  // the shape applies to each element
  EXPECT_EQ(list.items[0].members[0].key, "n");
  EXPECT_EQ(list.items[1].items[0].members[0].key, "N");
}

TEST(ParseJsonTest, FaultsCountOnlyInKeptValues) {
  // The outer object is itself one level, so this document is exactly kMaxJsonDepth deep. One more
  // bracket around it goes over the limit.
  const std::string deep_skipped = "{\"x\":" + Nested(kMaxJsonDepth - 1) + "}";
  // Depth is counted from the document's root, not from the kept value: the outer object plus
  // kMaxKeptJsonDepth levels is one too many.
  const std::string deep_kept = "{\"keep\":" + Nested(kMaxKeptJsonDepth) + "}";
  struct Case {
    const char* label;
    std::string text;
    bool ok;
    std::size_t offset;  // of the fault
    const char* detail;  // the fault's own account, when checked
  };
  // The largest double is about 1.7976931348623157e308; the same digits ending in 9 round past it.
  // Range is judged on the whole value: 0.00001e314 and -100e307 both have magnitude 1e309 and are
  // refused. Skipping waives the range check and the lower depth limit for kept values, but not
  // the syntax or the overall depth limit. For the depth cases find_last_of gives the expected
  // offset, since the last opening bracket is the innermost level, the one refused.
  const Case cases[] = {
      {"beyond double, skipped", R"({"x":[1e400,-1e400,1e309,1.7976931348623159e308]})", true, 0, nullptr},
      {"beyond double, kept", R"({"keep":[1,1.7976931348623159e308]})", false, 11,
       R"(number overflow parsing "1.7976931348623159e308")"},
      {"beyond double by a far exponent", R"({"keep":1e99999999999999999999})", false, 8,
       R"(number overflow parsing "1e99999999999999999999")"},
      {"beyond double with a fraction", R"({"keep":0.00001e314})", false, 8,
       R"(number overflow parsing "0.00001e314")"},
      {"beyond double, negative", R"({"keep":-100e307})", false, 8,
       R"(number overflow parsing "-100e307")"},
      {"beyond double, in a skipped member of a kept whole value",
       R"({"keep":{"x":-1e400}})", false, 13, R"(number overflow parsing "-1e400")"},
      {"skipped value still checked for syntax", R"({"x":[1,]})", false, 8, nullptr},
      {"nested to the limit in all, deep part skipped", deep_skipped, true, 0, nullptr},
      {"nested one level more", "[" + deep_skipped + "]", false,
       ("[" + deep_skipped).find_last_of("[{"), "document nested deeper than 10000 levels"},
      {"kept value at the kept limit", "{\"keep\":" + Nested(kMaxKeptJsonDepth - 1) + "}", true,
       0, nullptr},
      {"kept value one level deeper", deep_kept, false, deep_kept.find_last_of("[{"),
       "value nested deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto value = ParseJson(c.text, &kOuterShape);
    ASSERT_EQ(value.has_value(), c.ok);
    // A successful parse has no error to compare.
    if (c.ok) continue;
    EXPECT_EQ(value.error().byte_offset, c.offset);
    if (c.detail != nullptr) {
      EXPECT_EQ(value.error().detail, c.detail);
    }
  }
}

TEST(ParseJsonTest, CountsOnlyKeptValuesAgainstTheirBound) {
  struct Case {
    const char* label;
    std::string text;
    bool ok;
    std::size_t offset;  // of the value one too many
  };
  // Bound 4: the outer object, "keep" and its array, and one more.
  const Case cases[] = {
      {"scalars up to the bound", R"({"keep":[1,2]})", true, 0},
      {"one scalar more", R"({"keep":[1,2,33]})", false, 13},
      {"one container more", R"({"keep":[1,2,{}]})", false, 13},
      {"object members count as their values", R"({"keep":{"a":1,"b":"two","c":null}})", false,
       29},
      {"skipped values never count", R"({"x":[1,2,3,4,5,6],"keep":[1,2]})", true, 0},
      {"a kept member of a skipped object does not count",
       R"({"x":{"keep":[1,2,3]},"keep":[1]})", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto value = ParseJson(c.text, &kOuterShape, 4);
    ASSERT_EQ(value.has_value(), c.ok);
    if (c.ok) continue;
    EXPECT_EQ(value.error().byte_offset, c.offset);
    EXPECT_EQ(value.error().detail, "more than 4 values to keep");
  }
}

TEST(ParseJsonTest, WithoutAShapeKeepsEverythingUpToTheKeptLimit) {
  EXPECT_TRUE(ParseJson(Nested(kMaxKeptJsonDepth)).has_value());
  // With no shape everything is kept, so the lower limit applies to the whole document. The 512
  // levels before the refused one are 256 arrays of one byte and 256 objects of five, which puts
  // the fault at byte 1536.
  std::string too_deep = Nested(kMaxKeptJsonDepth + 1);
  auto value = ParseJson(too_deep);
  ASSERT_FALSE(value.has_value());
  // The refused bracket is the last opening one.
  EXPECT_EQ(value.error().byte_offset, too_deep.find_last_of("[{"));
}

// Far deeper than the limit: refused at the limit, without touching the
// machine stack however long the input.
TEST(ParseJsonTest, RefusesAnyDepthBeyondTheLimitCalmly) {
  // None of the brackets is closed, yet the fault must be the depth and not the end of input:
  // reading has to stop at the limit rather than go through the whole mebibyte.
  const std::string text = "{\"x\":" + std::string(1 << 20, '[');
  auto value = ParseJson(text, &kOuterShape);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().detail, "document nested deeper than 10000 levels");
  // The object is level 1 and the bracket at byte 5 is level 2, so the bracket at byte 5 + k is
  // level k + 2. The first one too deep, level 10001, is at byte 5 + 9999 = 10004.
  EXPECT_EQ(value.error().byte_offset, 5 + kMaxJsonDepth - 1);
}

TEST(ParseJsonErrorTest, NamesTheByteAndTheFault) {
  auto value = ParseJson("[1,]");
  ASSERT_FALSE(value.has_value());
  std::string text = value.error().message();
  EXPECT_TRUE(text.starts_with("syntax error at byte 3: ")) << text;
  // The message is the offset followed by the detail unchanged, so the wording pinned for the
  // detail holds for the message too.
  EXPECT_EQ(text, "syntax error at byte 3: " + value.error().detail);
  EXPECT_NE(text.find("unexpected ']'"), std::string::npos) << text;

  value = ParseJson("");
  ASSERT_FALSE(value.has_value());
  // When the input ended too early the message says so after the offset, because that offset is
  // one past the last byte and points at nothing.
  EXPECT_TRUE(value.error().message()
                  .starts_with("syntax error at byte 0 (end of input): "));
}

}  // namespace
}  // namespace tarnvik
