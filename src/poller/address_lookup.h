// The public-address lookup: one GET to the address service, its answer
// decoded and read as an address that can be this machine's.
#ifndef TARNVIK_POLLER_ADDRESS_LOOKUP_H_
#define TARNVIK_POLLER_ADDRESS_LOOKUP_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "https/https_client.h"
#include "records/ip_address.h"
#include "support/error.h"

namespace tarnvik {

// The address service the program asks; its answer is {"ip":"<address>"}.
inline constexpr std::string_view kAddressServiceUrl = "https://api.ipify.org/?format=json";

// The longest answer of the address service that is read: its answer is a
// few dozen bytes, so anything near this is not an address.
inline constexpr std::size_t kMaxAddressAnswer = std::size_t{64} << 10;

// Decodes the service's answer: one JSON value; an object whose "ip" key, in
// any ASCII letter case, holds the address (the last such key decides, null
// leaves the address as it was); the value null gives an empty address. Fails
// with the decoder's own text: "unexpected end of JSON input", "invalid
// character '<' looking for beginning of value", or a type mismatch.
[[nodiscard]] Result<std::string> DecodeAddressAnswer(std::string_view body);

// Reads `text`, the address the service answered, as an address value
// (IpAddress::Parse) and checks that it can be this machine's public address
// (CheckPublicAddress). Fails with "the address service answered something
// that is not an IPv4 or IPv6 address", or with CheckPublicAddress's refusal.
[[nodiscard]] Result<IpAddress> ReadPublicAddress(std::string_view text);

// Asks the service at `url` for the public address. Whatever the status, the
// body, up to kMaxAddressAnswer bytes, is decoded. The error's text is the
// whole line to log: "cannot get ip: Get <url>: <cause>" (no answer, or none
// within the client's time limits), "cannot read ipify response: <cause>"
// (a body cut short, or "response body larger than 65536 bytes"), the decoder's
// text alone, or, for an answer that ReadPublicAddress refuses, "cannot use
// public ip <text quoted and cut by Quote>: <its reason>". A cause from the HTTPS client stays
// bare only when it is plain (QuoteUnlessPlain). The address keeps the
// service's text.
[[nodiscard]] Result<IpAddress> LookUpPublicAddress(HttpsTransport& https,
                                                    const std::string& url);

}  // namespace tarnvik

#endif  // TARNVIK_POLLER_ADDRESS_LOOKUP_H_
