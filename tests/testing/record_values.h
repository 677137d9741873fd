// Address values and zone records written as literals in tests.
#ifndef TARNVIK_TESTING_RECORD_VALUES_H_
#define TARNVIK_TESTING_RECORD_VALUES_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "records/ip_address.h"
#include "records/zone_record.h"

namespace tarnvik::testing {

// Returns `text` read as an address; throws std::invalid_argument, which fails
// the test, when it is none.
inline IpAddress Ip(std::string_view text) {
  std::optional<IpAddress> address = IpAddress::Parse(text);
  if (!address) throw std::invalid_argument("not an address: " + std::string(text));
  return *address;
}

// Returns a record of `name`, with `id` and `type` when given, as the
// records file or a listing would hold it.
inline ZoneRecord Named(std::string name, std::string id = "", std::string type = "") {
  return ZoneRecord{.id = std::move(id), .type = std::move(type), .name = std::move(name)};
}

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_RECORD_VALUES_H_
