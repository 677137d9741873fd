// The DNS record type that holds an address.
#ifndef TARNVIK_RECORDS_ADDRESS_TYPE_H_
#define TARNVIK_RECORDS_ADDRESS_TYPE_H_

#include <string_view>

namespace tarnvik {

// The record types that hold an address, as the provider writes them.
inline constexpr std::string_view kIpv4RecordType = "A";
inline constexpr std::string_view kIpv6RecordType = "AAAA";

// Returns "AAAA" for an IPv6 address and "A" for an IPv4 one. `address` must
// already be known to be an address: one containing ':' is taken for IPv6,
// any other for IPv4. Never fails.
std::string_view AddressRecordType(std::string_view address);

}  // namespace tarnvik

#endif  // TARNVIK_RECORDS_ADDRESS_TYPE_H_
