/*
 * Compares two DNS names by stripping at most one trailing dot from each and ignoring ASCII case
 * in the rest.
 */
#include "records/record_name.h"

#include "text/ascii.h"

namespace tarnvik {

namespace {

std::string_view WithoutTrailingDot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

}  // namespace

bool SameRecordName(std::string_view a, std::string_view b) {
  return EqualIgnoringAsciiCase(WithoutTrailingDot(a), WithoutTrailingDot(b));
}

}  // namespace tarnvik
