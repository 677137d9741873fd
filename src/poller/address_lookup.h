// The public-address lookup: one GET to the address service, its answer
// decoded and checked.
#ifndef TARNVIK_POLLER_ADDRESS_LOOKUP_H_
#define TARNVIK_POLLER_ADDRESS_LOOKUP_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "https/https_client.h"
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

// Whether `text` is an IPv4 address in dotted decimal or an IPv6 address.
bool IsIpAddress(std::string_view text);

// Succeeds when `text` is an IP address (IsIpAddress) that can be this
// machine's public address. Fails with "the address service answered
// something that is not an IPv4 or IPv6 address", or, for an address that
// names no machine on the internet, "<kind> address cannot be this
// machine's public address", the kind with its article: "an unspecified"
// (0.0.0.0, ::), "a reserved" (0.0.0.0/8, 240.0.0.0/4), "a loopback"
// (127.0.0.0/8, ::1), "a multicast" (224.0.0.0/4, ff00::/8), "a broadcast"
// (255.255.255.255), "a link-local" (169.254.0.0/16, fe80::/10), "an
// IPv4-compatible IPv6" (::/96), "a site-local" (fec0::/10), "an IPv4-mapped
// IPv6" (::ffff:0:0/96), "a NAT64" (64:ff9b::/96, 64:ff9b:1::/48), or "a
// 6to4 address around <kind>" for a 6to4 address (2002::/16) whose IPv4
// address would be refused ("a 6to4 address around a loopback"). Private
// and unique-local addresses, and documentation addresses, pass.
[[nodiscard]] Result<void> CheckPublicAddress(std::string_view text);

// Asks the service at `url` for the public address. Whatever the status, the
// body, up to kMaxAddressAnswer bytes, is decoded. The error's text is the
// whole line to log: "cannot get ip: Get <url>: <cause>" (no answer, or none
// within the client's time limits), "cannot read ipify response: <cause>"
// (a body cut short, or "response body larger than 65536 bytes"), the decoder's
// text alone, or, for an answer that CheckPublicAddress refuses, "cannot use
// public ip <text quoted and cut by Quote>: <its reason>". A cause from the HTTPS client stays
// bare only when it is plain (QuoteUnlessPlain).
[[nodiscard]] Result<std::string> LookUpPublicAddress(HttpsTransport& https,
                                                      const std::string& url);

}  // namespace tarnvik

#endif  // TARNVIK_POLLER_ADDRESS_LOOKUP_H_
