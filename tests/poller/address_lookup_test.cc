/*
 * Checks the path from an address service's answer to an address that can be used: decoding the
 * JSON body, fetching it over HTTPS with time and size limits, recognising the text as an IP
 * address, and refusing kinds of address that cannot be this machine's public one. The stages are
 * tested separately. Decoding may succeed with an empty string, which the address check would then
 * refuse, so callers need both. The fetch test talks to a loopback server, while the others work
 * on literal text.
 */
#include "poller/address_lookup.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/loopback_https.h"

namespace tarnvik {
namespace {

TEST(DecodeAddressAnswerTest, AcceptedAnswers) {
  struct Case {
    std::string body;
    std::string want;
  };
  // The key matches whatever its case, and only at the top level: an "ip" nested under another
  // member has no effect. Numbers too large for a double do no harm in members that are skipped.
  // An absent or null address, or a null document, is a success with an empty string, not an
  // error.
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
    // The assertion stops the test before the result is dereferenced, which needs a value.
    ASSERT_TRUE(address.has_value()) << c.body << ": " << address.error().message();
    EXPECT_EQ(*address, c.want) << c.body;
  }
}

TEST(DecodeAddressAnswerTest, RejectedAnswersGiveTheDecodersText) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Faults in the text and faults in the type read differently. 42 under "ip" is valid JSON of the
  // wrong type, so the member is named, but 1e400 under the same key is reported as an invalid
  // character. Text after a complete value is refused even when that value alone would decode, as
  // with the object followed by x.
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
  // All cases share this server; each queues its own reply just before it makes its request.
  Result<std::unique_ptr<testing::LoopbackHttps>> loopback = testing::LoopbackHttps::Start();
  ASSERT_TRUE(loopback) << loopback.error().message();
  const std::string url = (*loopback)->fake().BaseUrl() + "/?format=json";
  const std::string answer = R"({"ip":"198.51.100.7"})";
  // The trailing spaces are legal JSON whitespace, so they lengthen the body without changing its
  // value. Sent with pauses, it keeps making progress but must not finish within the two-second
  // deadline set below.
  FakeResponse trickle = testing::Reply(200, answer + std::string(200, ' '),
                                        FakeResponse::Fault::kDribble);
  trickle.dribble_pause = std::chrono::milliseconds(50);
  // libcurl averages the speed over a few seconds, so a stall after some
  // bytes takes longer than its setting to be noticed: only the trickle
  // meets a short deadline.
  const HttpsClientOptions stall_only{.stall_timeout = std::chrono::seconds(1)};
  // Both limits are set here, and the wanted text shows which one ended the exchange: "timed out"
  // for the deadline, "too slow" for a stall.
  const HttpsClientOptions short_deadline{.stall_timeout = std::chrono::seconds(1),
                                          .exchange_timeout = std::chrono::seconds(2)};
  struct Case {
    FakeResponse reply;
    HttpsClientOptions options;
    std::string want_prefix;
  };
  // Only the start of each message is compared, because the rest can be libcurl's own wording. The
  // last body is the 21-byte answer followed by kMaxAddressAnswer spaces, so it passes the limit
  // by 21 bytes even though its JSON is valid and short.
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
    // Timeouts belong to the client, so each case builds one from its own options.
    HttpsClient https(c.options);
    (*loopback)->fake().Enqueue(c.reply);
    Result<std::string> address = LookUpPublicAddress(https, url);
    ASSERT_FALSE(address.has_value()) << c.want_prefix;
    EXPECT_TRUE(address.error().message().starts_with(c.want_prefix)) << address.error().message();
  }
}

TEST(IsIpAddressTest, OnlyWholeIpv4OrIpv6AddressesPass) {
  struct Case {
    std::string text;
    bool want;
  };
  // The whole text must be the address: a trailing space, a newline or a zone such as %eth0 fails.
  // An IPv4 part may not have a leading zero. Without "::" an IPv6 address needs exactly eight
  // groups, so both seven and nine fail, and "::" may appear only once.
  const Case cases[] = {
      {"198.51.100.7", true},   {"0.0.0.0", true},        {"255.255.255.255", true},
      {"2001:db8::1", true},    {"::", true},             {"::1", true},
      {"1::", true},            {"::ffff:192.0.2.1", true}, {"1:2:3:4:5:6:7:8", true},
      {"", false},              {"256.1.1.1", false},     {"1.2.3", false},
      {"01.2.3.4", false},      {"1.2.3.4 ", false},      {"1.2.3.4\n", false},
      {"1.2.3.4.5", false},     {"1:2:3:4:5:6:7:8:9", false}, {"1::2::3", false},
      {"12345::", false},       {"fe80::1%eth0", false},  {"<html>", false},
      {"1:2:3:4:5:6:7", false}, {":1", false},            {"1:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIpAddress(c.text), c.want) << c.text;
}

// Addresses that name no machine on the internet are refused by their kind,
// read from the address's bytes however it is written; the neighbours of
// each block, and private and documentation addresses, pass.
TEST(CheckPublicAddressTest, RefusesAddressesThatCannotBeThisMachines) {
  struct Case {
    std::string text;
    std::string want_kind;  // empty: accepted
  };
  const Case cases[] = {
      {"198.51.100.7", ""},
      {"203.0.113.9", ""},
      {"2001:db8::1", ""},
      {"10.0.0.1", ""},
      {"192.168.1.1", ""},
      {"fd00::1", ""},
      {"0.0.0.0", "an unspecified"},
      {"0.0.0.1", "a reserved"},
      {"0.1.2.3", "a reserved"},
      {"0.255.255.255", "a reserved"},
      {"1.0.0.0", ""},
      {"::", "an unspecified"},
      {"0:0:0:0:0:0:0:0", "an unspecified"},
      {"127.0.0.1", "a loopback"},
      {"127.255.255.255", "a loopback"},
      {"126.255.255.255", ""},
      {"128.0.0.0", ""},
      {"::1", "a loopback"},
      {"0::0:1", "a loopback"},
      {"::2", "an IPv4-compatible IPv6"},
      {"::1.2.3.4", "an IPv4-compatible IPv6"},
      {"::127.0.0.1", "an IPv4-compatible IPv6"},
      {"::ffff", "an IPv4-compatible IPv6"},
      {"0:0:0:0:0:1::", ""},
      {"1::", ""},
      {"224.0.0.1", "a multicast"},
      {"239.255.255.255", "a multicast"},
      {"223.255.255.255", ""},
      {"240.0.0.1", "a reserved"},
      {"240.1.2.3", "a reserved"},
      {"255.255.255.254", "a reserved"},
      {"239.255.255.254", "a multicast"},
      {"ff02::1", "a multicast"},
      {"FF0E::1", "a multicast"},
      {"fe00::1", ""},
      {"255.255.255.255", "a broadcast"},
      {"169.254.0.1", "a link-local"},
      {"169.254.255.255", "a link-local"},
      {"169.253.255.255", ""},
      {"169.255.0.0", ""},
      {"fe80::1", "a link-local"},
      {"febf:ffff::", "a link-local"},
      {"fec0::1", "a site-local"},
      {"feff:ffff::1", "a site-local"},
      {"ff00::", "a multicast"},
      {"fe7f::1", ""},
      {"::ffff:198.51.100.7", "an IPv4-mapped IPv6"},
      {"::ffff:c633:6407", "an IPv4-mapped IPv6"},
      {"0:0:0:0:0:ffff:0:0", "an IPv4-mapped IPv6"},
      {"::fffe:198.51.100.7", ""},
      {"1::ffff:198.51.100.7", ""},
      {"::198.51.100.7", "an IPv4-compatible IPv6"},
      {"64:ff9b::7f00:1", "a NAT64"},
      {"64:ff9b::198.51.100.7", "a NAT64"},
      {"64:ff9b:1::1", "a NAT64"},
      {"64:ff9b:1:ffff::1", "a NAT64"},
      {"64:ff9b:2::1", ""},
      {"64:ff9a::1", ""},
      {"2002:7f00:1::1", "a 6to4 address around a loopback"},
      {"2002:a9fe:1::1", "a 6to4 address around a link-local"},
      {"2002:0:1::1", "a 6to4 address around a reserved"},
      {"2002:e000::1", "a 6to4 address around a multicast"},
      {"2002:c633:6407::1", ""},
      {"2002:a00:1::1", ""},  // around the private 10.0.0.1
      {"2003:7f00:1::1", ""},
      {"fc00::1", ""},
  };
  for (const Case& c : cases) {
    Result<void> checked = CheckPublicAddress(c.text);
    if (c.want_kind.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.text << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.text;
      // The kind carries its own article, "a" or "an", so the full message is formed by joining
      // the two parts.
      EXPECT_EQ(checked.error().message(),
                c.want_kind + " address cannot be this machine's public address")
          << c.text;
    }
  }
  // Text that is not an address gets a different message, so the trailing newline here must
  // prevent a loopback verdict.
  Result<void> not_address = CheckPublicAddress("127.0.0.1\n");
  ASSERT_FALSE(not_address.has_value());
  EXPECT_EQ(not_address.error().message(),
            "the address service answered something that is not an IPv4 or IPv6 address");
}

}  // namespace
}  // namespace tarnvik
