/*
 * Runs one table of addresses through CheckPublicAddress and compares the outcome with the kind
 * each row expects. An accepted row must give a value, and a refused row must give an error whose
 * whole message is built from that kind. Rows sit on both sides of the block edges, so a range
 * that is one address too wide or too narrow shows up.
 */
#include "records/public_address.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/record_values.h"

namespace tarnvik {
namespace {

using testing::Ip;

// Addresses that name no machine on the internet are refused by their kind,
// read from the address's bytes however it is written; the neighbours of
// each block, and private and documentation addresses, pass.
TEST(CheckPublicAddressTest, RefusesAddressesThatCannotBeThisMachines) {
  struct Case {
    std::string text;
    // Carries its own article, since it starts the message: "a loopback" is followed by " address
    // cannot be this machine's public address".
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
    Result<void> checked = CheckPublicAddress(Ip(c.text));
    if (c.want_kind.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(checked.has_value()) << c.text << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.text;
      EXPECT_EQ(checked.error().message(),
                c.want_kind + " address cannot be this machine's public address")
          << c.text;
    }
  }
}

}  // namespace
}  // namespace tarnvik
