/*
 * Feeds texts to IpAddress::Parse and checks what comes back. One table pairs texts that must
 * parse with their expected bytes, and the length of those bytes decides which family, record type
 * and family name the test expects. The other table holds texts that must give no value.
 */
#include "records/ip_address.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

// The 16 bytes of the IPv6 address of these eight groups.
std::vector<std::uint8_t> Groups(std::initializer_list<std::uint16_t> groups) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t group : groups) {
    // High byte first, as in network order: 0x2001 becomes 0x20, 0x01 and 0xdb8 becomes 0x0d,
    // 0xb8. The number of groups is not checked, so a row must list all eight, zeros included.
    bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    bytes.push_back(static_cast<std::uint8_t>(group & 0xff));
  }
  return bytes;
}

// Every way of writing an address reaches the same bytes, and the text it
// was read from is kept as it was written.
TEST(IpAddressTest, ReadsEachFamilysTextIntoItsBytes) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> want_bytes;  // 4 for IPv4, 16 for IPv6
  };
  const Case cases[] = {
      {"198.51.100.7", {198, 51, 100, 7}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"2001:db8::1", Groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})},
      {"2001:DB8:0:0:0:0:0:1", Groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})},
      {"::", Groups({0, 0, 0, 0, 0, 0, 0, 0})},
      {"::1", Groups({0, 0, 0, 0, 0, 0, 0, 1})},
      {"1::", Groups({1, 0, 0, 0, 0, 0, 0, 0})},
      {"1:2:3:4:5:6:7:8", Groups({1, 2, 3, 4, 5, 6, 7, 8})},
      {"1:2:3::6:7:8", Groups({1, 2, 3, 0, 0, 6, 7, 8})},
      {"1:2:3:4:5:6:7::", Groups({1, 2, 3, 4, 5, 6, 7, 0})},
      {"::2:3:4:5:6:7:8", Groups({0, 2, 3, 4, 5, 6, 7, 8})},
      {"fFfF:0abc::", Groups({0xffff, 0xabc, 0, 0, 0, 0, 0, 0})},
      {"::ffff:192.0.2.1", Groups({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x201})},
      {"1:2:3:4:5:6:192.0.2.1", Groups({1, 2, 3, 4, 5, 6, 0xc000, 0x201})},
  };
  for (const Case& c : cases) {
    const std::optional<IpAddress> address = IpAddress::Parse(c.text);
    // Ends the test on failure, because the checks below dereference the optional.
    ASSERT_TRUE(address.has_value()) << c.text;
    EXPECT_EQ(std::vector<std::uint8_t>(address->bytes().begin(), address->bytes().end()),
              c.want_bytes)
        << c.text;
    EXPECT_EQ(address->text(), c.text);
    const bool ipv4 = c.want_bytes.size() == 4;
    EXPECT_EQ(address->family(), ipv4 ? AddressFamily::kIpv4 : AddressFamily::kIpv6) << c.text;
    EXPECT_EQ(address->record_type(), ipv4 ? "A" : "AAAA") << c.text;
    EXPECT_EQ(address->family_name(), ipv4 ? "IPv4" : "IPv6") << c.text;
  }
}

TEST(IpAddressTest, RefusesAnythingButAWholeAddress) {
  const std::string refused[] = {
      "",
      "256.1.1.1",
      "1.2.3",
      "01.2.3.4",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1.2.3.4\n",
      "1.2.3.4.5",
      "1.2.3.04",
      "1..2.3",
      "1.2.3.4/32",
      std::string("1.2.3.4\0", 8),
      "1:2:3:4:5:6:7:8:9",
      "1::2::3",
      ":::",
      "12345::",
      "fe80::1%eth0",
      "<html>",
      "1:2:3:4:5:6:7",
      ":1",
      "1:",
      "1:2:3:4:5:6:7:1.2.3.4",
      "::1.2.3",
      "::1.2.3.4:5",
      "g::1",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(IpAddress::Parse(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tarnvik
