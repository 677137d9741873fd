#include "records/address_type.h"

namespace tarnvik {

std::string_view AddressRecordType(std::string_view address) {
  // No IPv4 address holds a colon, and every IPv6 one does.
  return address.find(':') == std::string_view::npos ? kIpv4RecordType : kIpv6RecordType;
}

}  // namespace tarnvik
