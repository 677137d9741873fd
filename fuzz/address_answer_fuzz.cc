// Fuzzes the decoder of the address service's answer and the address parser.
// A refused answer gets one of the decoder's documented texts, and a member
// of no field inserted into any object changes nothing. The address parser
// must agree with the C library's inet_pton for IPv4 and IPv6, on what it
// accepts and on the bytes it reads, both on the address an answer carries
// and on the raw input taken as an address; an address that passes keeps its
// text, short plain ASCII made of hex digits, dots and colons, so it can go
// into a DNS record and a log line as it is.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "member_insertion.h"
#include "poller/address_lookup.h"
#include "records/ip_address.h"

namespace tarnvik::fuzz {
namespace {

// The bytes inet_pton reads from `text` as an IPv4 or an IPv6 address; empty
// when it reads neither.
std::vector<std::uint8_t> ReferenceBytes(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return {};
  const std::string c_text(text);
  unsigned char address[16];
  if (inet_pton(AF_INET, c_text.c_str(), address) == 1) return {address, address + 4};
  if (inet_pton(AF_INET6, c_text.c_str(), address) == 1) return {address, address + 16};
  return {};
}

void CheckAddressParse(std::string_view text) {
  const std::optional<IpAddress> address = IpAddress::Parse(text);
  const std::vector<std::uint8_t> reference = ReferenceBytes(text);
  Require(address.has_value() == !reference.empty(),
          address ? "IpAddress::Parse accepts only what inet_pton accepts"
                  : "IpAddress::Parse accepts what inet_pton accepts",
          text);
  if (!address) return;
  Require(std::equal(address->bytes().begin(), address->bytes().end(), reference.begin(),
                     reference.end()),
          "IpAddress::Parse reads the bytes inet_pton reads", text);
  Require(address->text() == text, "an address keeps the text it was read from", text);
  Require(text.size() <= 45, "an accepted address is at most 45 bytes", text);
  for (char c : text) {
    bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                   (c >= 'A' && c <= 'F') || c == '.' || c == ':';
    Require(allowed, "an accepted address holds only hex digits, dots and colons", text);
  }
}

// "invalid character 'c' <where>", with one of the decoder's places.
void CheckInvalidCharacter(std::string_view message) {
  constexpr std::string_view kPlaces[] = {
      "looking for beginning of value",
      "looking for beginning of object key string",
      "after top-level value",
      "after object key",
      "after array element",
      "after object key:value pair",
  };
  std::string_view rest = message.substr(std::string_view("invalid character ").size());
  for (std::string_view place : kPlaces) {
    if (!rest.ends_with(place)) continue;
    std::string_view character = rest.substr(0, rest.size() - place.size());
    Require(character.size() >= 4 && character.starts_with('\'') && character.ends_with("' "),
            "the offending character stands in single quotes", message);
    Require(IsValidUtf8(character), "the offending character is shown as valid UTF-8",
            message);
    return;
  }
  Require(false, "an invalid character is followed by the decoder's place", message);
}

void CheckFault(std::string_view message) {
  if (message == "unexpected end of JSON input") return;
  if (message.starts_with("invalid character ")) {
    CheckInvalidCharacter(message);
    return;
  }
  constexpr std::string_view kMismatches[] = {
      "cannot unmarshal boolean into IP", "cannot unmarshal number into IP",
      "cannot unmarshal string into IP", "cannot unmarshal array into IP",
      "cannot unmarshal boolean into IP.ip of type string",
      "cannot unmarshal number into IP.ip of type string",
      "cannot unmarshal array into IP.ip of type string",
      "cannot unmarshal object into IP.ip of type string",
  };
  for (std::string_view mismatch : kMismatches) {
    if (message == mismatch) return;
  }
  Require(false, "a refused answer gets one of the decoder's texts", message);
}

}  // namespace
}  // namespace tarnvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnvik;
  using namespace tarnvik::fuzz;
  std::string_view body = AsText(data, size);
  Result<std::string> address = DecodeAddressAnswer(body);
  CheckInsertedMembersChangeNothing(
      body, DecodeAddressAnswer, [](const std::string& a, const std::string& b) { return a == b; });
  if (address) {
    CheckAddressParse(*address);
  } else {
    CheckFault(address.error().message());
  }
  CheckAddressParse(body);
  return 0;
}
