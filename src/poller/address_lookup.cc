#include "poller/address_lookup.h"

#include <array>
#include <cstdint>
#include <optional>

#include "json/json_tree.h"
#include "text/ascii.h"
#include "text/quote.h"

namespace tarnvik {

namespace {

// The offending byte as the decoder shows it: in single quotes, escaped.
std::string QuoteCharacter(unsigned char byte) {
  if (byte == '\'') return "'\\''";
  if (byte == '"') return "'\"'";
  std::string as_text;
  if (byte < 0x80) {
    as_text.push_back(static_cast<char>(byte));
  } else {  // The byte read as the code point of the same number.
    as_text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    as_text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
  // The character between single quotes instead of Quote's double quotes.
  std::string quoted = Quote(as_text);
  quoted.front() = '\'';
  quoted.back() = '\'';
  return quoted;
}

// The decoder's account of a document that did not parse: `syntax` is the
// JsonSyntaxFault of the reader's error.
Error SyntaxError(std::string_view body, const JsonSyntaxFault& syntax) {
  if (syntax.at_end_of_input || syntax.byte_offset >= body.size()) {
    return Error("unexpected end of JSON input");
  }
  return Error("invalid character " +
               QuoteCharacter(static_cast<unsigned char>(body[syntax.byte_offset])) + " " +
               std::string(ExpectedSituation(syntax.context)));
}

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

template <std::size_t kSize>
bool InBlock(const std::array<std::uint8_t, kSize>& address, const UnusableBlock<kSize>& block) {
  for (int bit = 0; bit < block.prefix_bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((address[bit / 8] & mask) != (block.prefix[bit / 8] & mask)) return false;
  }
  return true;
}

// The kind of `address` when it lies in one of `blocks`.
template <std::size_t kSize, std::size_t kBlocks>
std::optional<std::string> UnusableKind(const std::array<std::uint8_t, kSize>& address,
                                        const UnusableBlock<kSize> (&blocks)[kBlocks]) {
  for (const UnusableBlock<kSize>& block : blocks) {
    if (InBlock(address, block)) return std::string(block.kind);
  }
  return std::nullopt;
}

// The kind of an IPv6 address that cannot be this machine's: one of the
// blocks, or a 6to4 address around an IPv4 address that would be refused.
std::optional<std::string> UnusableIpv6Kind(const Ipv6Bytes& address) {
  if (std::optional<std::string> kind = UnusableKind(address, kUnusableIpv6)) return kind;
  if (!InBlock(address, k6to4)) return std::nullopt;
  const Ipv4Bytes relay = {address[2], address[3], address[4], address[5]};
  const std::optional<std::string> relay_kind = UnusableKind(relay, kUnusableIpv4);
  if (!relay_kind) return std::nullopt;
  return std::string(k6to4.kind) + " address around " + *relay_kind;
}

// The one member the answer is read for; the reader skips all others.
constexpr JsonShape::Member kAnswerMembers[] = {{"ip", &kKeepNoMembers}};
constexpr JsonShape kAnswerShape{kAnswerMembers};

}  // namespace

Result<std::string> DecodeAddressAnswer(std::string_view body) {
  const Result<JsonValue> parsed = ParseJson(body, &kAnswerShape);
  if (!parsed) return Fail(SyntaxError(body, *parsed.error().payload<JsonSyntaxFault>()));
  const JsonValue& value = *parsed;
  if (value.kind == JsonValue::Kind::kNull) return std::string();
  if (value.kind != JsonValue::Kind::kObject) {
    return Fail("cannot unmarshal " + std::string(KindName(value.kind)) + " into IP");
  }
  std::string address;
  for (const auto& [key, member] : value.members) {
    if (!EqualIgnoringAsciiCase(key, "ip")) continue;
    if (member.kind == JsonValue::Kind::kString) {
      address = member.string;
    } else if (member.kind != JsonValue::Kind::kNull) {
      return Fail("cannot unmarshal " + std::string(KindName(member.kind)) +
                  " into IP.ip of type string");
    }
  }
  return address;
}

bool IsIpAddress(std::string_view text) {
  return ParseIpv4(text).has_value() || ParseIpv6(text).has_value();
}

Result<void> CheckPublicAddress(std::string_view text) {
  std::optional<std::string> kind;
  if (const std::optional<Ipv4Bytes> ipv4 = ParseIpv4(text)) {
    kind = UnusableKind(*ipv4, kUnusableIpv4);
  } else if (const std::optional<Ipv6Bytes> ipv6 = ParseIpv6(text)) {
    kind = UnusableIpv6Kind(*ipv6);
  } else {
    return Fail("the address service answered something that is not an IPv4 or IPv6 address");
  }
  if (kind) return Fail(*kind + " address cannot be this machine's public address");
  return {};
}

Result<std::string> LookUpPublicAddress(HttpsTransport& https, const std::string& url) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.max_response_body = kMaxAddressAnswer;
  Result<HttpResponse> response = https.Send(request);
  if (!response) {
    // libcurl's account of a failure can echo what a server sent; only the
    // cause is quoted, since the lookup names the URL itself.
    const std::string cause = QuoteUnlessPlain(response.error().cause());
    if (response.error().kind() == Error::Kind::kBodyUnread) {
      return Fail("cannot read ipify response: " + cause);
    }
    return Fail("cannot get ip: Get " + url + ": " + cause);
  }
  Result<std::string> address = DecodeAddressAnswer(response->body);
  if (!address) return address;
  Result<void> usable = CheckPublicAddress(*address);
  if (!usable) return Fail(usable.error().Wrap("cannot use public ip " + Quote(*address)));
  return address;
}

}  // namespace tarnvik
