// Address values written as literals in tests.
#ifndef TARNVIK_TESTING_ADDRESSES_H_
#define TARNVIK_TESTING_ADDRESSES_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "records/ip_address.h"

namespace tarnvik::testing {

// Returns `text` read as an address; throws std::invalid_argument, which fails
// the test, when it is none.
inline IpAddress Ip(std::string_view text) {
  std::optional<IpAddress> address = IpAddress::Parse(text);
  if (!address) throw std::invalid_argument("not an address: " + std::string(text));
  return *address;
}

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_ADDRESSES_H_
