/*
 * Checks, step by step, how the body an address service sends becomes a usable public address:
 * decoding the JSON, fetching it over HTTPS, and reading the decoded text as an address. The
 * decoding and reading tests are plain tables over strings, while the fetch test talks to a
 * loopback server that gets its reply queued before each lookup. Decoding gives an empty text for
 * a missing or null member, and it is the reading step that refuses that empty text.
 */
#include "poller/address_lookup.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/loopback_https.h"

namespace tarnvik {
namespace {

// Member names match whatever their case, and matches apply in the order they appear, so a later
// one overwrites an earlier one even when the two are spelled differently.
TEST(DecodeAddressAnswerTest, AcceptedAnswers) {
  struct Case {
    std::string body;
    std::string want;
  };
  // A number too large for a double, such as 1e400, does no harm under a member that is not
  // wanted, at any depth. A nested "ip" does not count as the wanted member either: only the top
  // level is searched.
  const Case cases[] = {
      {R"({"ip":"198.51.100.7"})", "198.51.100.7"},
      {R"( {"IP":"198.51.100.7"} )", "198.51.100.7"},
      {R"({"ip":"198.51.100.7","Ip":"203.0.113.9"})", "203.0.113.9"},  // the last match decides
      {R"({"IP":"203.0.113.9","ip":"198.51.100.7"})", "198.51.100.7"},
      {R"({"ip":"198.51.100.7","ip":null})", "198.51.100.7"},  // null leaves it as it was
      {R"({"ip":"198.51.100.7","country":{"x":[1,2]},"ipv6":5})", "198.51.100.7"},
      {R"({"ip":"198.51.100.7","x":1e400})", "198.51.100.7"},
      {R"({"x":[-1e400,{"ip":1e309}],"ip":"198.51.100.7","y":1.7976931348623159e308})",
       "198.51.100.7"},
      {R"({"ip":"\u0031.2.3.4"})", "1.2.3.4"},
      {R"({})", ""},
      {R"({"ip":null})", ""},
      {"null", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> address = DecodeAddressAnswer(c.body);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(address.has_value()) << c.body << ": " << address.error().message();
    EXPECT_EQ(*address, c.want) << c.body;
  }
}

TEST(DecodeAddressAnswerTest, RejectedAnswersGiveTheDecodersText) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The whole body has to be one JSON value: a good object followed by anything but white space is
  // refused. A number of ordinary size under "ip" is a type mismatch that names the member, while
  // 1e400 in the same place is reported as a bad character at its first digit.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"ip":"1.2.3.4")", "unexpected end of JSON input"},
      {"<html><body>503 Service Unavailable</body></html>",
       "invalid character '<' looking for beginning of value"},
      {R"({"ip":"1.2.3.4"} x)", "invalid character 'x' after top-level value"},
      {R"(["1.2.3.4"])", "cannot unmarshal array into IP"},
      {"42", "cannot unmarshal number into IP"},
      {R"("1.2.3.4")", "cannot unmarshal string into IP"},
      {R"({"ip":42})", "cannot unmarshal number into IP.ip of type string"},
      {R"({"ip":1e400})", "invalid character '1' looking for beginning of value"},
      {R"({"error": "Too Many Requests"} {)", "invalid character '{' after top-level value"},
  };
  for (const Case& c : cases) {
    Result<std::string> address = DecodeAddressAnswer(c.body);
    ASSERT_FALSE(address.has_value()) << c.body;
    EXPECT_EQ(address.error().message(), c.want) << c.body;
  }
}

// A broken or oversized answer names its cause; a stall, even mid-body, or
// an answer that trickles past the exchange's deadline reads like a service
// that never answered.
TEST(LookUpPublicAddressTest, TellsAStallFromABrokenAnswer) {
  using testing::FakeResponse;
  Result<std::unique_ptr<testing::LoopbackHttps>> loopback = testing::LoopbackHttps::Start();
  ASSERT_TRUE(loopback) << loopback.error().message();
  const std::string url = (*loopback)->fake().BaseUrl() + "/?format=json";
  const std::string answer = R"({"ip":"198.51.100.7"})";
  // The trailing spaces keep the body valid JSON and only make it longer, so the pace of delivery
  // is the one thing that can fail this lookup.
  FakeResponse trickle = testing::Reply(200, answer + std::string(200, ' '),
                                        FakeResponse::Fault::kDribble);
  trickle.dribble_pause = std::chrono::milliseconds(50);
  // libcurl averages the speed over a few seconds, so a stall after some
  // bytes takes longer than its setting to be noticed: only the trickle
  // meets a short deadline.
  const HttpsClientOptions stall_only{.stall_timeout = std::chrono::seconds(1)};
  const HttpsClientOptions short_deadline{.stall_timeout = std::chrono::seconds(1),
                                          .exchange_timeout = std::chrono::seconds(2)};
  struct Case {
    FakeResponse reply;
    HttpsClientOptions options;
    std::string want_prefix;
  };
  // The oversized body is a complete 21-byte answer followed by as many spaces as the bound
  // allows, 65557 bytes in all, so nothing but its length can be the cause of the refusal.
  const Case cases[] = {
      {testing::Reply(200, answer, FakeResponse::Fault::kStallMidBody), stall_only,
       "cannot get ip: Get " + url + ": Operation too slow"},
      {testing::Reply(200, answer, FakeResponse::Fault::kTruncatedBody), stall_only,
       "cannot read ipify response: "},
      {trickle, short_deadline, "cannot get ip: Get " + url + ": Operation timed out"},
      {testing::Reply(200, answer + std::string(kMaxAddressAnswer, ' ')), stall_only,
       "cannot read ipify response: response body larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    // The timeouts are handed over when a client is built, so each case builds its own, while the
    // server and the URL are shared.
    HttpsClient https(c.options);
    (*loopback)->fake().Enqueue(c.reply);
    Result<IpAddress> address = LookUpPublicAddress(https, url);
    ASSERT_FALSE(address.has_value()) << c.want_prefix;
    // Only the start is compared, because libcurl may add details such as elapsed time and byte
    // counts that differ from run to run.
    EXPECT_TRUE(address.error().message().starts_with(c.want_prefix)) << address.error().message();
  }
}

// The address the service answered is read once into a value that keeps its
// text; what is no address, or no public one, is refused with its reason.
TEST(ReadPublicAddressTest, GivesTheValueOrTheReasonItCannotBeUsed) {
  struct Case {
    std::string text;
    std::string want_error;  // empty: accepted
  };
  const std::string not_an_address =
      "the address service answered something that is not an IPv4 or IPv6 address";
  // Nothing is trimmed before reading: one trailing space or line break makes the text no address.
  // The form is judged before the kind, so the loopback address with a line break gets the general
  // message and not the loopback one.
  const Case cases[] = {
      {"198.51.100.7", ""},
      {"2001:DB8:0::7", ""},
      {"", not_an_address},
      {"127.0.0.1\n", not_an_address},
      {"198.51.100.7 ", not_an_address},
      {"127.0.0.1", "a loopback address cannot be this machine's public address"},
      {"::ffff:198.51.100.7", "an IPv4-mapped IPv6 address cannot be this machine's public address"},
  };
  for (const Case& c : cases) {
    Result<IpAddress> address = ReadPublicAddress(c.text);
    if (c.want_error.empty()) {
      ASSERT_TRUE(address.has_value()) << c.text << ": " << address.error().message();
      // Comparing with the input and not with a normalized form shows that capitals and a
      // redundant zero group, as in "2001:DB8:0::7", survive.
      EXPECT_EQ(address->text(), c.text);
    } else {
      ASSERT_FALSE(address.has_value()) << c.text;
      EXPECT_EQ(address.error().message(), c.want_error) << c.text;
    }
  }
}

}  // namespace
}  // namespace tarnvik
