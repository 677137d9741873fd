/*
 * Runs a table of two fields both ways, from JSON text into a Pair and from a Pair back to text.
 * Decoding parses with a shape made from the same table, so members under unlisted keys are
 * dropped before the table's decoders see the tree. A decoder that refuses a value ends the
 * decoding with an error that starts with the member's name.
 */
#include "json/json_fields.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json_tree.h"

namespace tarnvik {
namespace {

// A small object of two texts, one of them only read.
struct Pair {
  std::string first;
  std::string second;
};

// Moves the text out of the tree, so the value is spent afterwards. `name` supplies the prefix and
// the spelling of the key for the error.
Result<void> DecodeText(JsonValue& value, const JsonMemberName& name, std::string& out) {
  if (value.kind != JsonValue::Kind::kString) return Fail(name.Text() + ": not a string");
  out = std::move(value.string);
  return {};
}

// The first entry can be read and written. The second has no encoder, so encoding leaves it out.
constexpr JsonField<Pair> kPairFields[] = {
    {"first", [](JsonValue& value, const JsonMemberName& name, Pair& out) {
       return DecodeText(value, name, out.first);
     }, &kKeepNoMembers, [](std::string_view key, const Pair& pair, JsonObjectWriter& object) {
       object.Text(key, pair.first);
     }},
    {"second_key", [](JsonValue& value, const JsonMemberName& name, Pair& out) {
       return DecodeText(value, name, out.second);
     }},
};
static_assert(HasDistinctKeys(kPairFields));
constexpr auto kPairMembers = JsonShapeMembers(kPairFields);
constexpr JsonShape kPairShape{kPairMembers};

// "FIRST" differs from "first" in case alone. Keys match in any case, so both entries would claim
// the same members.
constexpr JsonField<Pair> kClashingFields[] = {kPairFields[0], {"FIRST", kPairFields[1].decode}};
static_assert(!HasDistinctKeys(kClashingFields));

// Reads `text`, which must parse, and decodes it by the table.
Result<Pair> Decode(std::string_view text, const JsonMemberNaming& naming = {}) {
  JsonValue value = ParseJson(text, &kPairShape).value();
  Pair pair;
  Result<void> decoded = DecodeJsonFields<kPairFields>(value, naming, pair);
  if (!decoded) return Fail(decoded.error());
  return pair;
}

TEST(DecodeJsonFieldsTest, MatchesKeysInAnyCaseAndTheLastWins) {
  struct Case {
    const char* text;
    const char* want_first;
    const char* want_second;
  };
  // A later match overwrites an earlier one, and the exact spelling has no priority: "FIRST":"a"
  // followed by "first":"b" gives b.
  const Case cases[] = {
      {R"({"first":"a","second_key":"b"})", "a", "b"},
      {R"({"FIRST":"a","Second_Key":"b"})", "a", "b"},
      {R"({"first":"a","First":"b","FIRST":"c"})", "c", ""},
      {R"({"FIRST":"a","first":"b"})", "b", ""},
      // Keys of no field are skipped whatever they hold, even a wrong type.
      {R"({"firsts":1,"second":[1],"first ":{},"first":"a"})", "a", ""},
      {"{}", "", ""},
  };
  for (const Case& c : cases) {
    Result<Pair> pair = Decode(c.text);
    ASSERT_TRUE(pair.has_value()) << c.text << ": " << pair.error().message();
    EXPECT_EQ(pair->first, c.want_first) << c.text;
    EXPECT_EQ(pair->second, c.want_second) << c.text;
  }
}

TEST(DecodeJsonFieldsTest, NamesTheMemberAtFaultByTheNaming) {
  using Key = JsonMemberNaming::Key;
  struct Case {
    JsonMemberNaming naming;
    const char* want;
  };
  // The default naming reports the table's spelling, second_key. The written-key namings report
  // the document's, SECOND_key.
  const Case cases[] = {
      {{}, "second_key: not a string"},
      {{.prefix = "outer[2]."}, "outer[2].second_key: not a string"},
      {{.prefix = "outer.", .key = Key::kWrittenKey}, "outer.SECOND_key: not a string"},
      {{.prefix = "key ", .key = Key::kQuotedWrittenKey}, R"(key "SECOND_key": not a string)"},
  };
  for (const Case& c : cases) {
    // The first fault in document order is the one named.
    Result<Pair> pair = Decode(R"({"first":"a","SECOND_key":1,"first":2})", c.naming);
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(pair.error().message(), c.want);
  }
}

TEST(EncodeJsonFieldsTest, WritesTheFieldsWithAnEncoderInTableOrder) {
  std::string out = "x";
  EncodeJsonFields<kPairFields>(Pair{.first = "a<b", .second = "never"}, out);
  EXPECT_EQ(out, R"(x{"first":"a\u003cb"})");
}

}  // namespace
}  // namespace tarnvik
