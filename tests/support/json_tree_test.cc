/*
 * Pins down the tree that ParseJson builds from a text, and the fault it reports when it refuses
 * one: a byte offset, an end-of-input mark, a context and a detail text, which DescribeSyntaxError
 * turns into one line. An optional shape picks the members to keep, and an optional bound limits
 * how many values are kept. Skipped parts are still read for syntax and total depth, but not for
 * number range, kept depth or count.
 */
#include "support/json_tree.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarnvik {
namespace {

// Members are held in a list, so a repeated key neither replaces the earlier one nor moves: the
// three members come out as b, a, b. A caller that needs one value per key has to settle
// duplicates itself.
TEST(ParseJsonTest, KeepsMembersInDocumentOrderWithDuplicates) {
  auto value = ParseJson(R"( {"b": 1, "a": [true, null, "x\u00e9\n"], "b": {}} )");
  ASSERT_TRUE(value.has_value()) << DescribeSyntaxError(value.error());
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
    bool is_int64;
    std::int64_t integer;
    double number;
  };
  // The flag is_int64 depends on how the number is written as well as on its value: 120 has it,
  // 120.0 and 1.2e2 do not, and integer then stays 0. The double cannot tell 9223372036854775807
  // from 9223372036854775808, as both give 2^63, so the flag must. A number too small for a
  // double, 1e-400, becomes 0 and is no fault, unlike 1e400.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = ParseJson(c.text);
    ASSERT_TRUE(value.has_value()) << DescribeSyntaxError(value.error());
    EXPECT_EQ(value->kind, JsonValue::Kind::kNumber);
    EXPECT_EQ(value->number_text, c.text);
    EXPECT_EQ(value->is_int64, c.is_int64);
    EXPECT_EQ(value->integer, c.integer);
    EXPECT_EQ(value->number, c.number);
  }
}

TEST(ParseJsonTest, KeepsTheSignOfNegativeZero) {
  auto value = ParseJson("-0");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->number_text, "-0");
  EXPECT_TRUE(value->is_int64);
  // -0.0 compares equal to 0.0, and the integer has no negative zero, so comparing values would
  // not notice a lost sign; the sign bit does.
  EXPECT_TRUE(std::signbit(value->number));
}

TEST(ParseJsonTest, RejectsMalformedDocumentsWithTheirPosition) {
  struct Case {
    const char* label;
    std::string text;
    std::size_t offset;
    bool at_end;
    const char* context;
  };
  // The offset counts from 0 and is where the faulty token starts, or the bad byte inside a
  // string: in "[1 22]" it is 3, the first digit of 22. At the end of the input it equals the
  // length, as 3 for "tru". The byte-order mark is refused at byte 0, although the JSON library by
  // itself skips one.
  const Case cases[] = {
      {"empty", "", 0, true, "value"},
      {"white space only", " \n\t", 3, true, "value"},
      {"byte-order mark", "\xEF\xBB\xBF[]", 0, false, "value"},
      {"html page", "<html>", 0, false, "value"},
      {"comment", "[1, /* two */ 2]", 4, false, "value"},
      {"trailing comma in array", "[1,]", 3, false, "value"},
      {"trailing comma in object", R"({"a":1,})", 7, false, "object key"},
      {"missing colon", R"({"a" 123})", 5, false, "object separator"},
      {"missing comma in array", "[1 22]", 3, false, "',' or ']'"},
      {"missing comma in object", R"({"a":1 "b":2})", 7, false, "',' or '}'"},
      {"trailing text", "[] x", 3, false, "end of input"},
      {"second document", "[] true", 3, false, "end of input"},
      {"truncated array", "[[1],{}", 7, true, "',' or ']'"},
      {"truncated literal", "tru", 3, true, "value"},
      {"unterminated string", R"(["abc)", 5, true, "value"},
      {"invalid UTF-8 in string", "[\"a\xFF\"]", 3, false, "value"},
      {"invalid UTF-8 outside string", "[\xC3\xA9]", 1, false, "value"},
      {"raw control in string", "[\"a\x01\"]", 3, false, "value"},
      // The words of the input that the fault text shows do not count.
      {"string that reads like a fault", "[\"- unexpected false literal; expected end of input\xFF\"]",
       51, false, "value"},
      {"number beyond double", "[1, 1e400]", 4, false, "number in the double range"},
      {"leading zero", "[01]", 2, false, "',' or ']'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto value = ParseJson(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().byte_offset, c.offset);
    EXPECT_EQ(value.error().at_end_of_input, c.at_end);
    EXPECT_EQ(value.error().context, c.context);
    EXPECT_FALSE(value.error().detail.empty());
    EXPECT_EQ(value.error().detail.find("[json.exception"), std::string::npos);
  }
}

// The reader takes its fault texts, contexts and byte offsets from nlohmann's
// parser messages, error ids and lexer positions. These cases pin what the
// installed library says, and that the reader words each fault the same way,
// so that a library upgrade that changes either fails here first.
TEST(ParseJsonTest, WordsFaultsAsTheJsonLibraryDoes) {
  struct Case {
    std::string text;
    int want_id;             // the library's error id
    std::size_t want_byte;   // its position: one past the last byte read
    std::string want_what;   // its message
    // Ours, when it differs from the library's without its tag (empty when
    // not): the last token read is shown quoted and cut.
    std::string want_detail;
  };
  // The library's position can lie well past the reader's offset: for "[1 22]" the library says 5,
  // the end of 22, while the reader reports 3, where 22 starts. For "[] x" the last token read is
  // the whole text and not just the x.
  const Case cases[] = {
      {"tru", 101, 4,
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - invalid literal; last read: 'tru'",
       "parse error at line 1, column 4: "
       R"(syntax error while parsing value - invalid literal; last read: "tru")"},
      {"", 101, 1,
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal",
       ""},
      {"[1,]", 101, 4,
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - unexpected ']'; expected '[', '{', or a literal",
       ""},
      {R"({"a" 1})", 101, 6,
       "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while "
       "parsing object separator - unexpected number literal; expected ':'",
       ""},
      {R"({"a":1,})", 101, 8,
       "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while "
       "parsing object key - unexpected '}'; expected string literal",
       ""},
      {"[1 22]", 101, 5,
       "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while "
       "parsing array - unexpected number literal; expected ']'",
       ""},
      {"[] x", 101, 4,
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - invalid literal; last read: '[] x'; expected end of input",
       "parse error at line 1, column 4: "
       R"(syntax error while parsing value - invalid literal; last read: "[] x"; expected end of )"
       "input"},
      {"[\"abc", 101, 6,
       "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while "
       "parsing value - invalid string: missing closing quote; last read: '\"abc'",
       "parse error at line 1, column 6: "
       R"(syntax error while parsing value - invalid string: missing closing quote; last read: )"
       R"("\"abc")"},
      {"[\"a\xFF\"]", 101, 4,
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
       "parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"a\xFF'",
       "parse error at line 1, column 4: "
       R"(syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: )"
       R"("\"a\xff")"},
      {"[1, 1e400]", 406, 0,
       "[json.exception.out_of_range.406] number overflow parsing '1e400'",
       R"(number overflow parsing "1e400")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The narrower handler has to come first: parse_error derives from exception, and it is the
    // one with a byte position. Number overflow, 406, is an out_of_range and lands in the second
    // handler, so the 0 in its want_byte is never compared.
    try {
      const nlohmann::json accepted = nlohmann::json::parse(c.text);
      ADD_FAILURE() << "the library accepted the text as " << accepted.dump();
    } catch (const nlohmann::json::parse_error& fault) {
      EXPECT_EQ(fault.id, c.want_id);
      EXPECT_EQ(fault.byte, c.want_byte);
      EXPECT_EQ(std::string(fault.what()), c.want_what);
    } catch (const nlohmann::json::exception& fault) {
      EXPECT_EQ(fault.id, c.want_id);
      EXPECT_EQ(std::string(fault.what()), c.want_what);
    }
    auto value = ParseJson(c.text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().detail, c.want_detail.empty()
                                        ? c.want_what.substr(c.want_what.find("] ") + 2)
                                        : c.want_detail);
  }
}

// The last token read is a piece of the input, which may come from outside:
// it reaches the fault text escaped and cut like any other shown text.
TEST(ParseJsonTest, ShowsTheLastTokenReadQuotedAndCut) {
  const std::string mebibyte(1 << 20, '0');
  struct Case {
    const char* label;
    std::string text;
    std::string want_end;  // how the fault text ends
  };
  // At most 1024 bytes of the token are shown. The long string's token is its opening quote,
  // 1048576 zeros and the FF byte, 1048578 in all, of which the quote and 1023 zeros appear. The
  // long number is a 1, the zeros and e400, so 1048581.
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
    EXPECT_TRUE(value.error().detail.ends_with(c.want_end)) << value.error().detail.substr(0, 300);
    EXPECT_LT(value.error().detail.size(), 1200u);
  }
}

// Arrays and objects nested `depth` levels, alternating, around a 0.
std::string Nested(std::size_t depth) {
  std::string text;
  // Even levels open an array and odd ones an object, so depth 2 gives [{"k":0}] and depth 0 a
  // bare 0.
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += "0";
  // Closes from the innermost level outwards. The index stays one above the level, because an
  // unsigned one cannot go below 0 to end the loop.
  for (std::size_t i = depth; i > 0; --i) text += (i - 1) % 2 == 0 ? "]" : "}";
  return text;
}

// A member without a shape of its own, such as n or keep, is kept whole, while list is kept only
// as far as kInnerShape allows. The outer table holds the address of kInnerShape, which therefore
// has to outlive it.
constexpr JsonShape::Member kInnerMembers[] = {{"n"}};
constexpr JsonShape kInnerShape{kInnerMembers};
constexpr JsonShape::Member kOuterMembers[] = {{"keep"}, {"list", &kInnerShape}};
constexpr JsonShape kOuterShape{kOuterMembers};

TEST(ParseJsonTest, KeepsOnlyTheMembersOfTheShape) {
  // The members x, m and y go, and the out-of-range numbers in x and m go with them. Keys match
  // without regard to case but keep the spelling of the text, so KEEP and N pass. The shape of
  // list also reaches the object in the nested array.
  auto value = ParseJson(
      R"({"x":1e400,"KEEP":{"any":[-1e5]},"list":[{"n":1,"m":-1e400},[{"N":2}]],"y":[[{}]]})",
      &kOuterShape);
  ASSERT_TRUE(value.has_value()) << DescribeSyntaxError(value.error());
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
  // One level for the object and 9999 for the value make exactly the 10000 allowed. Nothing under
  // x is kept, so the lower kept limit does not apply.
  const std::string deep_skipped = "{\"x\":" + Nested(kMaxJsonDepth - 1) + "}";
  // The object that holds keep counts as the first level, so this makes 513, one more than the 512
  // that may be kept.
  const std::string deep_kept = "{\"keep\":" + Nested(kMaxKeptJsonDepth) + "}";
  struct Case {
    const char* label;
    std::string text;
    bool ok;
    std::size_t offset;  // of the fault
    const char* detail;  // the fault's own account, when checked
  };
  // A range fault points at the start of the number: in the second case the array opens at byte 8
  // and the number starts at 11. The value 1.7976931348623159e308 lies just above the largest
  // double, so it tests the very edge. A depth fault points at the innermost opening bracket, the
  // first one over the limit.
  const Case cases[] = {
      {"beyond double, skipped", R"({"x":[1e400,-1e400,1e309,1.7976931348623159e308]})", true, 0, nullptr},
      {"beyond double, kept", R"({"keep":[1,1.7976931348623159e308]})", false, 11,
       R"(number overflow parsing "1.7976931348623159e308")"},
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
    // In {"keep":[1,2,33]} the outer object, the array, 1 and 2 use up the four; 33 is the fifth
    // and is refused where it starts, at byte 13. Keys do not count: in the case with object
    // members null is the fifth value, at byte 29.
    auto value = ParseJson(c.text, &kOuterShape, 4);
    ASSERT_EQ(value.has_value(), c.ok);
    if (c.ok) continue;
    EXPECT_EQ(value.error().byte_offset, c.offset);
    EXPECT_EQ(value.error().detail, "more than 4 values to keep");
  }
}

TEST(ParseJsonTest, WithoutAShapeKeepsEverythingUpToTheKeptLimit) {
  // The 0 inside the brackets is no level: 512 nested containers pass, 513 do not.
  EXPECT_TRUE(ParseJson(Nested(kMaxKeptJsonDepth)).has_value());
  std::string too_deep = Nested(kMaxKeptJsonDepth + 1);
  auto value = ParseJson(too_deep);
  ASSERT_FALSE(value.has_value());
  // The refused bracket is the last opening one.
  EXPECT_EQ(value.error().byte_offset, too_deep.find_last_of("[{"));
}

// Far deeper than the limit: refused at the limit, without touching the
// machine stack however long the input.
TEST(ParseJsonTest, RefusesAnyDepthBeyondTheLimitCalmly) {
  // The brackets sit under x, which the shape skips, so the limit of 10000 applies and not the one
  // of 512.
  const std::string text = "{\"x\":" + std::string(1 << 20, '[');
  auto value = ParseJson(text, &kOuterShape);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().detail, "document nested deeper than 10000 levels");
  // The object is level 1, and the first bracket, at byte 5, is level 2. Level 10001 is therefore
  // the 10000th bracket, at byte 5 + 9999 = 10004. The fault comes there, before the reader can
  // find that the closing brackets are absent.
  EXPECT_EQ(value.error().byte_offset, 5 + kMaxJsonDepth - 1);
}

TEST(DescribeSyntaxErrorTest, NamesTheByteAndTheFault) {
  auto value = ParseJson("[1,]");
  ASSERT_FALSE(value.has_value());
  std::string text = DescribeSyntaxError(value.error());
  // The byte counts from 0, while the library's column later in the same text counts from 1: byte
  // 3 here is column 4.
  EXPECT_TRUE(text.starts_with("syntax error at byte 3: ")) << text;
  EXPECT_NE(text.find("unexpected ']'"), std::string::npos) << text;

  value = ParseJson("");
  ASSERT_FALSE(value.has_value());
  EXPECT_TRUE(DescribeSyntaxError(value.error())
                  .starts_with("syntax error at byte 0 (end of input): "));
}

}  // namespace
}  // namespace tarnvik
