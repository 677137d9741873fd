/*
 * Checks the path of a zone record from JSON text to a ZoneRecord and back. ReadRecordsFile takes
 * a whole file, an array of entries, and DecodeZoneRecord lays one JSON object over an existing
 * record; EncodeZoneRecord writes a record as one object. Expected records are mostly built by
 * hand and compared with ==, and since `data` and `meta` are held in normalised form, expected
 * values for them go through the same normalising step. The last test feeds the encoder's text to
 * the reader to show that the two agree.
 */
#include "records/zone_record.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/json_tree.h"

namespace tarnvik {
namespace {

using Kind = JsonValue::Kind;

// A JSON text in the form a record keeps `data` and `meta` in.
JsonValue Json(std::string_view text) { return NormalizeJson(ParseJson(text).value()); }

// The encoder writes both times even when the entry gave none, so the expected texts splice in
// this pair, in the order it is written. The value is what a default Timestamp formats to.
const std::string kZeroTimes =
    R"("created_on":"0001-01-01T00:00:00Z","modified_on":"0001-01-01T00:00:00Z")";

// Reads a file holding exactly one entry.
ZoneRecord ReadOne(const std::string& entry) {
  // A function that returns a value cannot use ASSERT, so a failed read is recorded here and a
  // default record handed back; calling front() on a failed or empty result would be undefined.
  Result<std::vector<ZoneRecord>> records = ReadRecordsFile("[" + entry + "]");
  EXPECT_TRUE(records.has_value()) << records.error().message();
  if (!records.has_value() || records->size() != 1) return ZoneRecord{};
  return records->front();
}

TEST(ReadRecordsFileTest, ReadsEntriesByTheKeyRules) {
  struct Case {
    const char* label;
    // The reader wraps this in an array, so the entry's own braces are the second level of
    // nesting. The deep case therefore adds kMaxJsonDepth - 2 brackets to land exactly on the
    // limit.
    std::string entry;
    ZoneRecord want;
  };
  // Keys match in any case and are applied in text order, so of "name" and "Name" the later one
  // sets the field. Null has two meanings: for plain fields it changes nothing, which is why a
  // name set before it survives, while for `data` it removes a value set earlier. Values under
  // unknown keys are not held to the range of a double, so 1e400 passes there.
  const Case cases[] = {
      {"name in capitals", R"({"NAME":"a.example"})", {.name = "a.example"}},
      {"last matching key wins", R"({"name":"a","Name":"b"})", {.name = "b"}},
      {"unknown keys skipped whatever their value",
       R"({"name":"a","extra":{"ttl":"x"},"ttl2":[1.5],"nameX":true})", {.name = "a"}},
      {"unknown keys beyond the double range",
       R"({"unknown":1e400,"name":"a","u2":-1e400,"u3":[1e309],"u4":{"ttl":1.7976931348623159e308}})",
       {.name = "a"}},
      {"unknown key nested to the limit in all",
       R"({"name":"a","deep":)" + std::string(kMaxJsonDepth - 2, '[') +
           std::string(kMaxJsonDepth - 2, ']') + "}",
       {.name = "a"}},
      {"whole numbers", R"({"ttl":120,"priority":-10})", {.ttl = 120, .priority = -10}},
      {"integer limits", R"({"ttl":9223372036854775807,"priority":-9223372036854775808})",
       {.ttl = INT64_MAX, .priority = INT64_MIN}},
      {"null leaves what came before",
       R"({"name":"a","proxied":true,"ttl":5,"name":null,"proxied":null,"ttl":null})",
       {.name = "a", .proxied = true, .ttl = 5}},
      {"null proxied and created_on stay unset", R"({"proxied":null,"created_on":null})", {}},
      {"null data empties it", R"({"data":{"a":1},"DATA":null,"meta":null})", {}},
      {"escapes decoded", R"({"content":"a\"\\\/\u00e9\ud83d\ude00\n"})",
       {.content = "a\"\\/\xC3\xA9\xF0\x9F\x98\x80\n"}},
      {"every field",
       R"({"id":"i","type":"A","name":"n","content":"c","proxiable":true,"proxied":true,)"
       R"("ttl":1,"locked":true,"zone_id":"z","zone_name":"zn",)"
       R"("created_on":"2020-01-02T03:04:05.5+01:00","modified_on":"2021-01-01T00:00:00Z",)"
       R"("data":[true,null,"x"],"meta":{},"priority":7})",
       {.id = "i", .type = "A", .name = "n", .content = "c", .proxiable = true,
        .proxied = true, .ttl = 1, .locked = true, .zone_id = "z", .zone_name = "zn",
        .created_on = {2020, 1, 2, 3, 4, 5, 500000000, 60},
        .modified_on = {2021, 1, 1, 0, 0, 0, 0, 0},
        .data = Json(R"([true,null,"x"])"), .meta = Json("{}"), .priority = 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReadOne(c.entry), c.want);
  }
}

TEST(ReadRecordsFileTest, ReadsTheTopLevelForms) {
  struct Case {
    const char* text;
    std::vector<ZoneRecord> want;
  };
  // A null element still takes its place as a default record, so positions in the result match
  // those in the file. A null in place of the array reads as an empty list.
  const Case cases[] = {
      {"[]", {}},
      {" null\n", {}},
      {R"([{"name":"a"},null,{"name":"b"}])", {{.name = "a"}, {}, {.name = "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::vector<ZoneRecord>> records = ReadRecordsFile(c.text);
    ASSERT_TRUE(records.has_value()) << records.error().message();
    EXPECT_EQ(*records, c.want);
  }
}

TEST(ReadRecordsFileTest, KeepsDataInTheWrittenForm) {
  // The expected tree is built by hand, since making it with Json() would run the very normalising
  // that is under test.
  const auto number = [](double value) {
    JsonValue number;
    number.kind = Kind::kNumber;
    number.number = value;
    return number;
  };
  JsonValue list;
  list.kind = Kind::kArray;
  list.items = {number(100), number(-0.0)};
  JsonValue weight;
  weight.kind = Kind::kObject;
  weight.members = {{"a", number(2)}};
  JsonValue want;
  want.kind = Kind::kObject;
  // Members have to be listed in byte order of their keys, the order the reader keeps them in, and
  // not in the order of the text below.
  want.members = {{"list", list}, {"port", number(8080)}, {"weight", weight}};
  // The second "weight" replaces the first outright, and the repeated "a" inside it is settled the
  // same way, leaving 2. The number 1e2 becomes 100 and 8080.0 becomes 8080.
  ZoneRecord record = ReadOne(
      R"({"data":{"weight":10,"port":8080.0,"list":[1e2,-0],"weight":{"a":1,"a":2.0}}})");
  ASSERT_TRUE(record.data.has_value());
  ASSERT_EQ(*record.data, want);
  // -0.0 == 0.0 holds for doubles, so the comparison above would pass with the sign lost. Index 0
  // is "list" because the members are sorted, and item 1 is the -0.
  EXPECT_TRUE(std::signbit(record.data->members[0].value.items[1].number));
}

// Records compare by what they hold: numbers by value, objects by the
// members that are kept, whatever order and spelling the text had.
TEST(ReadRecordsFileTest, ComparesDataByValue) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The unequal rows mark the limits of this: of two equal keys the last counts, so {"a":1,"a":2}
  // is not {"a":1}. A number differs from its text, an empty object from an empty array, and the
  // same value under `data` from one under `meta`.
  const Case cases[] = {
      {R"({"data":1})", R"({"data":1.0})", true},
      {R"({"data":[100]})", R"({"data":[1e2]})", true},
      {R"({"data":0})", R"({"data":-0})", true},
      {R"({"meta":{"a":1,"a":2}})", R"({"meta":{"a":2}})", true},
      {R"({"meta":{"b":1,"a":2}})", R"({"meta":{"a":2,"b":1}})", true},
      {R"({"data":null,"meta":null})", "{}", true},
      {R"({"meta":{"a":1,"a":2}})", R"({"meta":{"a":1}})", false},
      {R"({"data":1})", R"({"data":"1"})", false},
      {R"({"data":{}})", R"({"data":[]})", false},
      {R"({"data":{"a":1}})", R"({"meta":{"a":1}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " against " + c.b);
    // A failed read yields a default record, and two of those would compare equal, so the check
    // inside ReadOne is what exposes a row that cannot be read.
    EXPECT_EQ(ReadOne(c.a) == ReadOne(c.b), c.equal);
  }
}

// Entries are counted from 1 and null entries count too, so the "x" in [null,"x"] is record 2. The
// key is quoted as the file spells it, "TTL" and not "ttl", so that it can be found there.
TEST(ReadRecordsFileTest, NamesTheFault) {
  struct Case {
    const char* label;
    // Byte positions in the wanted messages count from 0. The outer array and the entry count as
    // levels 1 and 2, so in the `data` case the first inner bracket, at byte 9, is level 3 and
    // level 513 falls on byte 9 + 510 = 519. For the unknown key the first is at byte 6, and level
    // 10001 falls on 6 + 9998 = 10004.
    std::string text;
    std::string want;  // the whole message, or its start when it ends in "..."
  };
  // A syntax error anywhere wins over a bad field: the stray x at byte 14 is reported although the
  // ttl before it is wrong as well. A number too large for a double counts as a syntax error when
  // it is the direct value of a known key or lies inside `data` or `meta`; inside an object given
  // for ttl it is not looked at, and the object itself is the fault. Quoted values stop after 1024
  // bytes: "1." and 2000 zeros make 2002 bytes, shown as "1." and 1022 zeros.
  const Case cases[] = {
      {"ttl with fraction", R"([{"ttl":120.0}])",
       R"(record 1: key "ttl": want a whole number in the signed 64-bit range, got 120.0)"},
      {"ttl with exponent", R"([{"ttl":1.2e2}])",
       R"(record 1: key "ttl": want a whole number in the signed 64-bit range, got 1.2e2)"},
      {"ttl past int64", R"([{"ttl":9223372036854775808}])",
       R"(record 1: key "ttl": want a whole number in the signed 64-bit range, got 9223372036854775808)"},
      {"ttl as text", R"([{"TTL":"120"}])",
       R"(record 1: key "TTL": want a whole number in the signed 64-bit range, got "120")"},
      {"proxied as text", R"([{"proxied":"true"}])",
       R"(record 1: key "proxied": want true or false, got "true")"},
      {"name as number", R"([{},{"name":5}])", R"(record 2: key "name": want a string, got 5)"},
      {"bad timestamp", R"([{"created_on":"2020-01-02"}])",
       R"(record 1: key "created_on": cannot read "2020-01-02" as an RFC 3339 date and time...)"},
      {"timestamp as object", R"([{"modified_on":{}}])",
       R"(record 1: key "modified_on": want an RFC 3339 date and time as a string, got an object)"},
      {"fault after a good value", R"([{"name":"a","name":[]}])",
       R"(record 1: key "name": want a string, got an array)"},
      {"text element", R"([null,"x"])", R"(record 2: want an object or null, got "x")"},
      {"array element", R"([[]])", R"(record 1: want an object or null, got an array)"},
      {"object at top", R"({"name":"a"})", "want an array of records or null, got an object"},
      {"text at top", R"("a")", R"(want an array of records or null, got "a")"},
      {"number at top", "5", "want an array of records or null, got 5"},
      {"boolean at top", "true", "want an array of records or null, got true"},
      {"empty file", "", "syntax error at byte 0 (end of input): ..."},
      {"white space only", "  \n", "syntax error at byte 3 (end of input): ..."},
      {"byte-order mark", "\xEF\xBB\xBF[]", "syntax error at byte 0: ..."},
      {"trailing text after a bad entry", R"([{"ttl":"x"}] x)", "syntax error at byte 14: ..."},
      {"data number beyond double", R"([{"data":[1e999]}])", "syntax error at byte 10: ..."},
      {"ttl as an object, whatever its members hold", R"([{"ttl":{"x":1e400}}])",
       R"(record 1: key "ttl": want a whole number in the signed 64-bit range, got an object)"},
      {"ttl beyond double", R"([{"ttl":1e400}])",
       R"(syntax error at byte 8: number overflow parsing "1e400")"},
      {"priority beyond double", R"([{"name":"a","Priority":-1e400}])",
       R"(syntax error at byte 24: number overflow parsing "-1e400")"},
      {"meta holding a number beyond double in any key",
       R"([{"meta":{"unknown":1.7976931348623159e308}}])",
       R"(syntax error at byte 20: number overflow parsing "1.7976931348623159e308")"},
      // Values may come from provider answers: shown escaped and cut.
      {"text holding a C1 control", "[{\"ttl\":\"\xC2\x9B\"}]",
       R"(record 1: key "ttl": want a whole number in the signed 64-bit range, got "\u009b")"},
      {"long number", R"([{"ttl":1.)" + std::string(2000, '0') + "}]",
       R"(record 1: key "ttl": want a whole number in the signed 64-bit range, got "1.)" +
           std::string(1022, '0') + R"("... (2002 bytes in all))"},
      {"long timestamp", R"([{"created_on":")" + std::string(2000, '2') + "\"}]",
       R"(record 1: key "created_on": cannot read ")" + std::string(1024, '2') +
           R"("... (2000 bytes in all) as an RFC 3339 date and time...)"},
      {"data nested too deep", R"([{"data":)" + std::string(600, '[') + std::string(600, ']') + "}]",
       "syntax error at byte 519: value nested deeper than 512 levels"},
      {"unknown key nested too deep in all",
       R"([{"x":)" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}]",
       "syntax error at byte 10004: document nested deeper than 10000 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result<std::vector<ZoneRecord>> records = ReadRecordsFile(c.text);
    ASSERT_FALSE(records.has_value());
    const std::string& got = records.error().message();
    // Dropping the three dots leaves the part that must match. Rows without them pin the message
    // to its last character, including the closing count of bytes.
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 3))) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(DecodeZoneRecordTest, FillsOnlyTheGivenFields) {
  // Decoding overlays the record it is given: the new name replaces the old, null clears `data`,
  // and id and ttl stay because the object does not mention them.
  ZoneRecord record{.id = "keep", .name = "old", .ttl = 3, .data = Json("1.0")};
  auto value = ParseJson(R"({"name":"new","data":null})");
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(DecodeZoneRecord(*value, record).has_value());
  EXPECT_EQ(record, (ZoneRecord{.id = "keep", .name = "new", .ttl = 3}));

  // A null in place of the whole object counts as success and changes nothing.
  auto null = ParseJson("null");
  ASSERT_TRUE(null.has_value());
  ASSERT_TRUE(DecodeZoneRecord(*null, record).has_value());
  EXPECT_EQ(record.name, "new");
}

TEST(DecodeZoneRecordTest, NamesTheKeyButNoFile) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Called directly, the decoder knows no position, so its messages lack the "record 1: " that the
  // file reader puts in front. The number 1 is not taken for true.
  const Case cases[] = {
      {"[]", "want an object, got an array"},
      {R"({"locked":1})", R"(key "locked": want true or false, got 1)"},
  };
  for (const Case& c : cases) {
    auto value = ParseJson(c.text);
    ASSERT_TRUE(value.has_value());
    ZoneRecord record;
    Result<void> decoded = DecodeZoneRecord(*value, record);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().message(), c.want);
  }
}

TEST(EncodeZoneRecordTest, WritesWhatWasReadByTheWritingRules) {
  struct Case {
    const char* label;
    std::string entry;
    std::string want;
  };
  // Empty strings, a zero ttl and a false locked or proxiable are left out, while proxied, both
  // times and priority are written even at their defaults. Keys inside `data` sort by byte, so "Z"
  // (0x5A) precedes "port" (0x70) and the two-byte key starting with 0xC3 comes last. That key
  // sits in an ordinary literal between raw ones, since raw literals do not decode \x escapes. An
  // empty object or array is a value and is kept, as is a null inside one.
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
    ASSERT_TRUE(records.has_value()) << records.error().message();
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(EncodeZoneRecord(records->front()), c.want);
  }
}

TEST(EncodeZoneRecordTest, TreatsNullDataAsNoValue) {
  // Reading a null leaves the field unset, so a record that holds a null value is built by hand
  // here. It is written as if unset, and would therefore not compare equal after a round trip.
  ZoneRecord record{.data = JsonValue{}, .meta = JsonValue{}};
  EXPECT_EQ(EncodeZoneRecord(record),
            R"({"proxied":false,)" + kZeroTimes + R"(,"priority":0})");
}

// Writing a record and reading the text back gives the same record.
TEST(EncodeZoneRecordTest, RoundTripsThroughTheReader) {
  // The values sit where a round trip is easiest to break: INT64_MIN and INT64_MAX would not both
  // survive a detour through a double, 5e-324 is the smallest positive double, and 0.1 has no
  // exact binary form. The name mixes characters that need escaping with UTF-8 text, and the
  // offsets include the negative limit of 23:59.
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
    // The record comparison treats 0 and -0 as equal. Comparing the texts as well shows a sign
    // that was written but lost on reading.
    EXPECT_EQ(EncodeZoneRecord(read->front()), EncodeZoneRecord(records[i]));
  }
}

}  // namespace
}  // namespace tarnvik
