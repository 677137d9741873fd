#include "records/public_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnvik {

namespace {

// A block of addresses none of which can be a machine's public address, and
// what to call them.
template <std::size_t kSize>
struct UnusableBlock {
  std::array<std::uint8_t, kSize> prefix;
  int prefix_bits;
  std::string_view kind;  // with its article: "a loopback"
};

// The first block that holds an address names its kind, so the narrower
// blocks stand before the wider ones around them.
constexpr UnusableBlock<4> kUnusableIpv4[] = {
    {{0, 0, 0, 0}, 32, "an unspecified"},
    {{0}, 8, "a reserved"},
    {{127}, 8, "a loopback"},
    {{224}, 4, "a multicast"},
    {{255, 255, 255, 255}, 32, "a broadcast"},
    {{240}, 4, "a reserved"},
    {{169, 254}, 16, "a link-local"},
};

constexpr UnusableBlock<16> kUnusableIpv6[] = {
    {{}, 128, "an unspecified"},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, "a loopback"},
    {{}, 96, "an IPv4-compatible IPv6"},
    {{0xff}, 8, "a multicast"},
    {{0xfe, 0x80}, 10, "a link-local"},
    {{0xfe, 0xc0}, 10, "a site-local"},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, "an IPv4-mapped IPv6"},
    {{0, 0x64, 0xff, 0x9b}, 96, "a NAT64"},
    {{0, 0x64, 0xff, 0x9b, 0, 1}, 48, "a NAT64"},
};

// 6to4 addresses, 2002::/16, carry the IPv4 address of their relay in the
// 32 bits after the prefix.
constexpr UnusableBlock<16> k6to4{{0x20, 0x02}, 16, "a 6to4"};

// `address` holds as many bytes as the block's prefix.
template <std::size_t kSize>
bool InBlock(std::span<const std::uint8_t> address, const UnusableBlock<kSize>& block) {
  for (int bit = 0; bit < block.prefix_bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((address[bit / 8] & mask) != (block.prefix[bit / 8] & mask)) return false;
  }
  return true;
}

// The kind of `address` when it lies in one of `blocks`.
template <std::size_t kSize, std::size_t kBlocks>
std::optional<std::string> UnusableKind(std::span<const std::uint8_t> address,
                                        const UnusableBlock<kSize> (&blocks)[kBlocks]) {
  for (const UnusableBlock<kSize>& block : blocks) {
    if (InBlock(address, block)) return std::string(block.kind);
  }
  return std::nullopt;
}

// The kind of an IPv6 address that cannot be this machine's: one of the
// blocks, or a 6to4 address around an IPv4 address that would be refused.
std::optional<std::string> UnusableIpv6Kind(std::span<const std::uint8_t> address) {
  if (std::optional<std::string> kind = UnusableKind(address, kUnusableIpv6)) return kind;
  if (!InBlock(address, k6to4)) return std::nullopt;
  const std::optional<std::string> relay_kind = UnusableKind(address.subspan(2, 4), kUnusableIpv4);
  if (!relay_kind) return std::nullopt;
  return std::string(k6to4.kind) + " address around " + *relay_kind;
}

}  // namespace

Result<void> CheckPublicAddress(const IpAddress& address) {
  const std::optional<std::string> kind = address.family() == AddressFamily::kIpv4
                                              ? UnusableKind(address.bytes(), kUnusableIpv4)
                                              : UnusableIpv6Kind(address.bytes());
  if (kind) return Fail(*kind + " address cannot be this machine's public address");
  return {};
}

}  // namespace tarnvik
