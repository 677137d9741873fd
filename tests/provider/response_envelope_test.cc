/*
 * Pins how the provider's JSON answers become ListEnvelope and RecordEnvelope values, and how
 * CheckNotRefused then judges them. Decoding ignores the case of keys, skips unlisted members,
 * gives defaults for missing or null ones, and fails with a message naming the member or byte at
 * fault. A decoded envelope can still be a refusal: the success flag and the errors go to
 * CheckNotRefused as a separate step. The flag is optional so that an absent answer stays distinct
 * from false.
 */
#include "provider/response_envelope.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

TEST(ResponseEnvelopeTest, DecodesEveryMemberWithItsType) {
  // The nulls inside the arrays and the upper-case "ID" are deliberate: a null element keeps its
  // place and decodes to a default value, so r3 is expected at index 2, not 1.
  Result<ListEnvelope> envelope = DecodeListEnvelope(R"({
    "success": true,
    "errors": [{"code": 1003, "message": "x"}, null],
    "messages": [],
    "result": [{"id": "r1", "name": "a.example.com"}, null, {"ID": "r3"}],
    "result_info": {"page": 2, "per_page": 50, "count": 3, "total_count": 53, "total_pages": 2},
    "unknown": {"anything": [1, "two"]}
  })");
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message();
  EXPECT_EQ(envelope->success, std::optional<bool>(true));
  // Asserting the size first keeps the indexing below within bounds.
  ASSERT_EQ(envelope->errors.size(), 2u);
  EXPECT_EQ(envelope->errors[0].code, 1003);
  EXPECT_EQ(envelope->errors[0].message, "x");
  ASSERT_EQ(envelope->result.size(), 3u);
  EXPECT_EQ(envelope->result[0].name, "a.example.com");
  EXPECT_EQ(envelope->result[1], ZoneRecord{});
  EXPECT_EQ(envelope->result[2].id, "r3");
  EXPECT_EQ(envelope->result_info.page, 2);
  EXPECT_EQ(envelope->result_info.total_pages, 2);
  EXPECT_EQ(envelope->result_info.total_count, 53);
}

TEST(ResponseEnvelopeTest, UnlistedMembersAreSkippedWhateverTheirValue) {
  // Numbers beyond a double's range sit in an unlisted member at each level: the envelope, a
  // record, an error and result_info. 1.7976931348623159e308 is just past the largest double.
  // Under a listed key such as "page", 1e400 is an error instead.
  Result<ListEnvelope> envelope = DecodeListEnvelope(
      R"({"x":1e400,"result":[{"name":"a","y":-1e400}],"errors":[{"code":1,"w":1e309}],)"
      R"("result_info":{"page":1,"total_pages":1,"z":1.7976931348623159e308}})");
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message();
  ASSERT_EQ(envelope->result.size(), 1u);
  EXPECT_EQ(envelope->result[0], ZoneRecord{.name = "a"});
  EXPECT_EQ(envelope->errors[0].code, 1);
  EXPECT_EQ(envelope->result_info.total_pages, 1);
}

// However long the answer may be, a page that would keep more values than
// the bound is refused; what is skipped costs nothing and never counts.
TEST(ResponseEnvelopeTest, RefusesAnAnswerKeepingMoreValuesThanTheBound) {
  // Builds an answer whose result array holds the given number of empty records, each counting as
  // one kept value. The extra text follows the array directly, so it must begin with its own
  // comma.
  const auto page = [](std::size_t records, const std::string& extra) {
    std::string body = R"({"result":[)";
    for (std::size_t i = 0; i < records; ++i) body += i == 0 ? "{}" : ",{}";
    return body + "]" + extra + "}";
  };
  // The envelope object and its result array keep two values.
  EXPECT_TRUE(DecodeListEnvelope(page(kMaxAnswerValues - 2, "")).has_value());
  // The skipped array holds 20001 zeros, twice the bound on its own, and is added to a page that
  // already sits exactly at the bound. Counting even one of them would make the answer fail.
  std::string skipped = R"(,"tags":[0)";
  for (int i = 0; i < 20000; ++i) skipped += ",0";
  EXPECT_TRUE(DecodeListEnvelope(page(kMaxAnswerValues - 2, skipped + "]")).has_value());
  // One more record tips the count: 9999 records, the array and the envelope make 10001 against a
  // bound of 10000.
  Result<ListEnvelope> over = DecodeListEnvelope(page(kMaxAnswerValues - 1, ""));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().message().ends_with(": more than 10000 values to keep"))
      << over.error().message();
}

TEST(ResponseEnvelopeTest, MissingOrNullMembersGiveZeroValues) {
  // A body that is just null is treated like an empty object, and both decoders must agree on
  // that.
  for (const char* body : {"{}", "null", R"({"result":null,"result_info":null,"errors":null})"}) {
    Result<ListEnvelope> list = DecodeListEnvelope(body);
    ASSERT_TRUE(list.has_value()) << body;
    // An absent flag stays empty rather than becoming false, because CheckNotRefused gives the two
    // different messages.
    EXPECT_EQ(list->success, std::nullopt) << body;
    EXPECT_TRUE(list->result.empty());
    EXPECT_EQ(list->result_info.page, 0);
    EXPECT_EQ(list->result_info.total_pages, 0);
    Result<RecordEnvelope> one = DecodeRecordEnvelope(body);
    ASSERT_TRUE(one.has_value()) << body;
    EXPECT_EQ(one->result, ZoneRecord{});
  }
}

TEST(ResponseEnvelopeTest, WrongTypesAnywhereFail) {
  struct Case {
    std::string body;
    // Selects the decoder. The same key has a different shape in each: an array of records for a
    // list, a single object for one record, so each decoder must refuse the other's shape.
    bool list;
    std::string want_substring;
  };
  // The byte in an overflow message counts what precedes the number: {"result_info":{"page": is 23
  // bytes long, so 1e400 is reported at byte 23. The last two cases share one body and check both
  // ends of the shortened text: "1." and 2000 zeros make 2002 bytes. That number is refused for
  // its spelling, although its value is whole.
  const Case cases[] = {
      {R"({"success":"true"})", true, "success"},
      {R"({"result_info":{"page":1.5}})", true, "page"},
      {R"({"result_info":{"total_count":"3"}})", true, "total_count"},
      {R"({"errors":{"code":1}})", true, "errors"},
      {R"({"messages":[{"code":"7"}]})", true, "code"},
      {R"({"messages":[5]})", true, "messages"},
      {R"({"result":{"id":"x"}})", true, "result"},
      {R"({"result":[{"id":"x"}]})", false, "result"},
      {R"({"result":[{"ttl":"1"}]})", true, "ttl"},
      {R"({"result":["x"]})", true, "result"},
      {R"([])", true, "response"},
      {R"({"success":true)", true, "byte"},
      {R"({"result_info":{"page":1e400}})", true,
       R"(syntax error at byte 23: number overflow parsing "1e400")"},
      {R"({"errors":[{"code":-1e400}]})", false,
       R"(syntax error at byte 19: number overflow parsing "-1e400")"},
      {R"({"result":{"ttl":1e309}})", false, "syntax error at byte 17: number overflow"},
      {"", false, "byte"},
      {R"({"result_info":{"page":1.)" + std::string(2000, '0') + "}}", true,
       R"(page: want a whole number in the signed 64-bit range, got "1.000)"},
      {R"({"result_info":{"page":1.)" + std::string(2000, '0') + "}}", true,
       R"(0"... (2002 bytes in all))"},
  };
  for (const Case& c : cases) {
    std::string error = "decoded without error";
    if (c.list) {
      if (Result<ListEnvelope> r = DecodeListEnvelope(c.body); !r) error = r.error().message();
    } else {
      if (Result<RecordEnvelope> r = DecodeRecordEnvelope(c.body); !r) error = r.error().message();
    }
    EXPECT_NE(error.find(c.want_substring), std::string::npos) << c.body << " -> " << error;
  }
}

// A fault names the member as a path from the top: the envelope's members and
// the messages' by their own keys, result_info's members as the answer
// spelled them.
TEST(ResponseEnvelopeTest, NamesTheMemberAtFault) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Array positions count from zero and include nulls, so the entry after a null is errors[1]. A
  // value of the wrong type is reported by its type, but a number with a fraction is shown itself.
  // Faults inside a record add the key as the answer spelled it, here "TTL". With a repeated key
  // the later value is checked too, so a good first "success" does not hide a bad second one.
  const Case cases[] = {
      {R"({"Success":1})", "success: want a boolean, got number"},
      {R"({"errors":[null,{"CODE":"7"}]})", "errors[1].code: want a whole number, got string"},
      {R"({"messages":[{"code":1.5}]})",
       "messages[0].code: want a whole number in the signed 64-bit range, got 1.5"},
      {R"({"messages":[{"Message":[]}]})", "messages[0].message: want a string, got array"},
      {R"({"ERRORS":{}})", "errors: want an array, got object"},
      {R"({"result_info":{"Total_Pages":true}})",
       "result_info.Total_Pages: want a whole number, got boolean"},
      {R"({"result_info":[]})", "result_info: want an object, got array"},
      {R"({"result":[{},{"TTL":"1"}]})",
       R"(result[1]: key "TTL": want a whole number in the signed 64-bit range, got "1")"},
      {R"({"result":[{},3]})", "result[1]: want a record object, got number"},
      {R"({"result":{}})", "result: want an array of records, got object"},
      {"true", "response: want an object, got boolean"},
      {R"({"success":true,"success":"no"})", "success: want a boolean, got string"},
  };
  for (const Case& c : cases) {
    Result<ListEnvelope> envelope = DecodeListEnvelope(c.body);
    ASSERT_FALSE(envelope.has_value()) << c.body;
    EXPECT_EQ(envelope.error().message(), c.want) << c.body;
  }
  // A single record has no position, so the path is plain "result" without an index.
  Result<RecordEnvelope> one = DecodeRecordEnvelope(R"({"result":{"name":false}})");
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().message(), R"(result: key "name": want a string, got false)");
}

// A refusal shows the provider's own codes and messages, each message quoted
// and cut like any text from outside, and at most five of them.
TEST(ResponseEnvelopeTest, AFalseSuccessIsARefusalNamingTheErrors) {
  // Makes numbered errors whose code and text match: errors(2) gives 1001 "e1" and 1002 "e2".
  const auto errors = [](int count) {
    std::vector<ResponseMessage> all;
    for (int i = 1; i <= count; ++i) all.push_back({1000 + i, "e" + std::to_string(i)});
    return all;
  };
  constexpr char kRefused[] = "the provider refused the request: ";
  struct Case {
    const char* name;
    std::optional<bool> success;
    std::vector<ResponseMessage> errors;
    std::string want;  // empty when accepted
  };
  // The flag decides before the errors do: true is accepted even with an error present, and an
  // empty flag gives the same message with or without errors. Only false lists them. Five errors
  // fit with no suffix, while seven show five and "and 2 more". In the odd-bytes case the raw
  // literal wants a written-out \n and \xff, not the bytes themselves. The marker for a cut
  // message stands outside its closing quote.
  const Case cases[] = {
      {"true", true, errors(1), ""},
      {"absent or null", std::nullopt, errors(2),
       R"(the provider did not confirm the request: its answer has no "success": true)"},
      {"absent or null, no errors", std::nullopt, {},
       R"(the provider did not confirm the request: its answer has no "success": true)"},
      {"one", false, {{1004, "DNS Validation Error"}},
       std::string(kRefused) + R"(1004 "DNS Validation Error")"},
      {"none", false, {}, "the provider refused the request without giving a reason"},
      {"five", false, errors(5),
       std::string(kRefused) + R"(1001 "e1", 1002 "e2", 1003 "e3", 1004 "e4", 1005 "e5")"},
      {"seven", false, errors(7),
       std::string(kRefused) + R"(1001 "e1", 1002 "e2", 1003 "e3", 1004 "e4", 1005 "e5", )"
                               "and 2 more"},
      {"empty message and odd bytes", false, {{0, ""}, {-7, "a\"\n\xff"}},
       std::string(kRefused) + R"(0 "", -7 "a\"\n\xff")"},
      {"long message", false, {{9, std::string(3000, 'm')}},
       std::string(kRefused) + "9 \"" + std::string(1024, 'm') + "\"... (3000 bytes in all)"},
  };
  for (const Case& c : cases) {
    Result<void> checked = CheckNotRefused(c.success, c.errors);
    // An empty expectation means acceptance, which works because no refusal has an empty message.
    if (c.want.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error().message(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnvik
