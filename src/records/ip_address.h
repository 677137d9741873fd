// An IP address as a value: its family and bytes, read once from its text,
// and the text itself, which is what the program logs and writes.
#ifndef TARNVIK_RECORDS_IP_ADDRESS_H_
#define TARNVIK_RECORDS_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnvik {

enum class AddressFamily { kIpv4, kIpv6 };

class IpAddress {
 public:
  // Reads `text` as an IPv4 address in dotted decimal, four numbers of 0 to
  // 255 without leading zeros, or as an IPv6 address: eight groups of one to
  // four hex digits in either case, or fewer with one "::" standing for the
  // zero groups left out, the last two groups perhaps written as an IPv4
  // address. Accepts what inet_pton accepts for either family and nothing
  // else: no blanks, no zone ("fe80::1%eth0"), no prefix length. Returns
  // nothing for any other text.
  [[nodiscard]] static std::optional<IpAddress> Parse(std::string_view text);

  AddressFamily family() const { return family_; }

  // The address in network order: 4 bytes for IPv4, 16 for IPv6.
  std::span<const std::uint8_t> bytes() const {
    return std::span<const std::uint8_t>(bytes_).first(family_ == AddressFamily::kIpv4 ? 4 : 16);
  }

  // The text it was read from, byte for byte. The program logs and writes
  // this, not a form of its own, so a record gets the address exactly as the
  // address service wrote it ("2001:db8:0:0::7", "2001:DB8::7").
  const std::string& text() const { return text_; }

  // The DNS record type that holds the address: "A" for IPv4, "AAAA" for
  // IPv6, as the provider writes them.
  std::string_view record_type() const { return family_ == AddressFamily::kIpv4 ? "A" : "AAAA"; }

  // "IPv4" or "IPv6", for messages.
  std::string_view family_name() const {
    return family_ == AddressFamily::kIpv4 ? "IPv4" : "IPv6";
  }

 private:
  IpAddress(AddressFamily family, const std::array<std::uint8_t, 16>& bytes, std::string_view text)
      : family_(family), bytes_(bytes), text_(text) {}

  AddressFamily family_;
  std::array<std::uint8_t, 16> bytes_;  // an IPv4 address in the first 4, the rest zero
  std::string text_;
};

}  // namespace tarnvik

#endif  // TARNVIK_RECORDS_IP_ADDRESS_H_
