#include "shared_state/record_lists.h"

#include <optional>
#include <string>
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

// The field `field` of every record, in order.
std::vector<std::string> FieldOf(const std::vector<ZoneRecord>& records,
                                 std::string ZoneRecord::*field) {
  std::vector<std::string> values;
  values.reserve(records.size());
  for (const ZoneRecord& record : records) values.push_back(record.*field);
  return values;
}

}  // namespace

UpstreamRecords::UpstreamRecords() : list_(std::make_shared<const std::vector<ZoneRecord>>()) {}

UpstreamRecords::List UpstreamRecords::Load() const {
  MutexLock lock(mu_);
  return list_;
}

void UpstreamRecords::Replace(std::vector<ZoneRecord> records) {
  List fresh = std::make_shared<const std::vector<ZoneRecord>>(std::move(records));
  MutexLock lock(mu_);
  list_.swap(fresh);
  // The old list is released after the lock, when `fresh` goes out of scope.
}

ConfiguredRecords::ConfiguredRecords(std::vector<ZoneRecord> records)
    : names_(FieldOf(records, &ZoneRecord::name)),
      file_ids_(FieldOf(records, &ZoneRecord::id)),
      records_(std::move(records)) {}

Result<ZoneRecord> ConfiguredRecords::PrepareForSend(std::size_t index, const IpAddress& address,
                                                     const std::vector<ZoneRecord>& upstream) {
  const std::string_view type = address.record_type();
  // The scan reads the constant copy of the name, so other passes do not
  // queue behind it.
  const std::optional<std::string> upstream_id = FindUpstreamId(names_[index], type, upstream);
  MutexLock lock(mu_);
  ZoneRecord& record = records_[index];
  if (!record.type.empty() && !EqualIgnoringAsciiCase(record.type, type)) {
    return Fail(TypeDoesNotFit(record.type, address));
  }
  // An id found in an earlier listing is not kept once the listing no
  // longer shows it under this name: the record may have been renamed,
  // retyped or deleted since, and its id may even have come to name another
  // record. Only the records file's own id stands without the listing.
  if (upstream_id) {
    record.id = *upstream_id;
  } else if (!file_ids_[index].empty()) {
    record.id = file_ids_[index];
  } else {
    return Fail(NoRecordToUpdate(record.name, type));
  }
  record.content = address.text();
  return record;
}

}  // namespace tarnvik
