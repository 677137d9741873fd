// Which addresses can be this machine's public address: the only ones the
// program writes into a record.
#ifndef TARNVIK_RECORDS_PUBLIC_ADDRESS_H_
#define TARNVIK_RECORDS_PUBLIC_ADDRESS_H_

#include "records/ip_address.h"
#include "support/error.h"

namespace tarnvik {

// Succeeds when `address` can be this machine's public address, judged by its
// bytes however its text writes them. Fails, for an address that names no
// machine on the internet, with "<kind> address cannot be this machine's
// public address", the kind with its article: "an unspecified" (0.0.0.0, ::),
// "a reserved" (0.0.0.0/8, 240.0.0.0/4), "a loopback" (127.0.0.0/8, ::1), "a
// multicast" (224.0.0.0/4, ff00::/8), "a broadcast" (255.255.255.255), "a
// link-local" (169.254.0.0/16, fe80::/10), "an IPv4-compatible IPv6"
// (::/96), "a site-local" (fec0::/10), "an IPv4-mapped IPv6"
// (::ffff:0:0/96), "a NAT64" (64:ff9b::/96, 64:ff9b:1::/48), or "a 6to4
// address around <kind>" for a 6to4 address (2002::/16) whose IPv4 address
// would be refused ("a 6to4 address around a loopback"). Private and
// unique-local addresses, and documentation addresses, pass.
[[nodiscard]] Result<void> CheckPublicAddress(const IpAddress& address);

}  // namespace tarnvik

#endif  // TARNVIK_RECORDS_PUBLIC_ADDRESS_H_
