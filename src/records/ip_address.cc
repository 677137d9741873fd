#include "records/ip_address.h"

#include "text/ascii.h"

namespace tarnvik {

namespace {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

// Reads `text` as an IPv4 address in dotted decimal, four numbers of 0 to
// 255 without leading zeros, as inet_pton does.
std::optional<Ipv4Bytes> ParseIpv4(std::string_view text) {
  Ipv4Bytes bytes{};
  std::size_t i = 0;
  for (std::size_t octet = 0; octet < bytes.size(); ++octet) {
    if (octet > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t begin = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - begin;
    if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
    bytes[octet] = static_cast<std::uint8_t>(value);
  }
  if (i != text.size()) return std::nullopt;
  return bytes;
}

// Reads `text` as an IPv6 address: eight groups of one to four hex digits,
// or fewer with one "::" standing for the zero groups left out, the last two
// groups perhaps written as an IPv4 address, as inet_pton does.
std::optional<Ipv6Bytes> ParseIpv6(std::string_view text) {
  constexpr int kGroups = 8;
  std::array<std::uint16_t, kGroups> groups{};
  int count = 0;
  int gap = -1;  // how many groups come before the "::"; -1 for none
  std::size_t i = 0;
  if (text.starts_with("::")) {
    gap = 0;
    i = 2;
  }
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.find('.') != std::string_view::npos && rest.find(':') == std::string_view::npos) {
      const std::optional<Ipv4Bytes> ipv4 = ParseIpv4(rest);
      if (!ipv4 || count > kGroups - 2) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>((*ipv4)[0] << 8 | (*ipv4)[1]);
      groups[count++] = static_cast<std::uint16_t>((*ipv4)[2] << 8 | (*ipv4)[3]);
      break;
    }
    std::uint16_t value = 0;
    std::size_t digits = 0;
    while (i < text.size() && IsHexDigit(text[i]) && digits < 4) {
      value = static_cast<std::uint16_t>(value << 4 | HexValue(text[i]));
      ++i;
      ++digits;
    }
    if (digits == 0 || count == kGroups) return std::nullopt;
    groups[count++] = value;
    if (i == text.size()) break;
    if (text[i] != ':') return std::nullopt;
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = count;
      ++i;
    } else if (i == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (gap < 0 ? count != kGroups : count >= kGroups) return std::nullopt;
  if (gap < 0) gap = count;
  Ipv6Bytes bytes{};
  for (int k = 0; k < count; ++k) {
    // The groups after the "::" go to the end.
    const int at = k < gap ? k : kGroups - count + k;
    bytes[2 * at] = static_cast<std::uint8_t>(groups[k] >> 8);
    bytes[2 * at + 1] = static_cast<std::uint8_t>(groups[k] & 0xff);
  }
  return bytes;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  if (const std::optional<Ipv4Bytes> ipv4 = ParseIpv4(text)) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t k = 0; k < ipv4->size(); ++k) bytes[k] = (*ipv4)[k];
    return IpAddress(AddressFamily::kIpv4, bytes, text);
  }
  if (const std::optional<Ipv6Bytes> ipv6 = ParseIpv6(text)) {
    return IpAddress(AddressFamily::kIpv6, *ipv6, text);
  }
  return std::nullopt;
}

}  // namespace tarnvik
