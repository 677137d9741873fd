#include "records/record_choice.h"

#include <optional>
#include <utility>

#include "text/ascii.h"
#include "text/quote.h"

namespace tarnvik {

namespace {

// The id of the last upstream record whose name equals `name` byte for byte
// and whose type is `type` but for ASCII letter case.
std::optional<std::string> FindUpstreamId(std::string_view name, std::string_view type,
                                          const std::vector<ZoneRecord>& upstream) {
  std::optional<std::string> id;
  for (const ZoneRecord& candidate : upstream) {
    if (candidate.name == name && EqualIgnoringAsciiCase(candidate.type, type)) {
      id = candidate.id;
    }
  }
  return id;
}

Error TypeDoesNotFit(std::string_view file_type, const IpAddress& address) {
  return Error("the records file gives type " + QuoteUnlessPlain(file_type) +
               ", which cannot hold the " + std::string(address.family_name()) + " address " +
               QuoteUnlessPlain(address.text()));
}

Error NoRecordToUpdate(std::string_view name, std::string_view type) {
  const std::string shown_type(type);
  return Error("the zone has no " + shown_type + " record named " + QuoteUnlessPlain(name) +
               " and the records file gives no id; create the " + shown_type +
               " record at the provider first, or give its id in the records file");
}

std::string_view WithoutTrailingDot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

// DNS names are compared without regard to ASCII case, and a trailing dot
// only marks a name as complete.
bool SameRecordName(std::string_view a, std::string_view b) {
  return EqualIgnoringAsciiCase(WithoutTrailingDot(a), WithoutTrailingDot(b));
}

}  // namespace

Result<std::string> ChooseRecordId(const ZoneRecord& configured, const IpAddress& address,
                                   const std::vector<ZoneRecord>& upstream) {
  const std::string_view type = address.record_type();
  if (!configured.type.empty() && !EqualIgnoringAsciiCase(configured.type, type)) {
    return Fail(TypeDoesNotFit(configured.type, address));
  }
  if (std::optional<std::string> found = FindUpstreamId(configured.name, type, upstream)) {
    return std::move(*found);
  }
  if (!configured.id.empty()) return configured.id;
  return Fail(NoRecordToUpdate(configured.name, type));
}

Result<void> CheckRecordMeant(const ZoneRecord& fetched, std::string_view record_id,
                              std::string_view configured_name, std::string_view needed_type) {
  const std::string shown_id = QuoteUnlessPlain(record_id);
  if (fetched.id != record_id) {
    const std::string other =
        fetched.id.empty() ? "a record without an id" : "record " + QuoteUnlessPlain(fetched.id);
    return Fail("the provider answered about " + other + " when asked for record " + shown_id);
  }
  if (!EqualIgnoringAsciiCase(fetched.type, needed_type)) {
    const std::string found =
        fetched.type.empty() ? "has no type" : "has type " + QuoteUnlessPlain(fetched.type);
    return Fail("the provider's record " + shown_id + " " + found +
                ", but the address needs type " + std::string(needed_type));
  }
  if (!configured_name.empty() && !SameRecordName(fetched.name, configured_name)) {
    const std::string fetched_name =
        fetched.name.empty() ? Quote(fetched.name) : QuoteUnlessPlain(fetched.name);
    return Fail("the provider's record " + shown_id + " is named " + fetched_name + ", not " +
                QuoteUnlessPlain(configured_name));
  }
  return {};
}

}  // namespace tarnvik
