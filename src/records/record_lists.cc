#include "records/record_lists.h"

#include <optional>
#include <string>
#include <utility>

namespace tarnvik {

namespace {

// The id of the last upstream record whose name equals `name` byte for byte.
std::optional<std::string> FindUpstreamId(std::string_view name,
                                          const std::vector<ZoneRecord>& upstream) {
  std::optional<std::string> id;
  for (const ZoneRecord& candidate : upstream) {
    if (candidate.name == name) id = candidate.id;
  }
  return id;
}

}  // namespace

UpstreamRecords::UpstreamRecords() : list_(std::make_shared<const std::vector<ZoneRecord>>()) {}

UpstreamRecords::List UpstreamRecords::Load() const {
  std::lock_guard lock(mu_);
  return list_;
}

void UpstreamRecords::Replace(std::vector<ZoneRecord> records) {
  List fresh = std::make_shared<const std::vector<ZoneRecord>>(std::move(records));
  std::lock_guard lock(mu_);
  list_.swap(fresh);
  // The old list is released after the lock, when `fresh` goes out of scope.
}

ConfiguredRecords::ConfiguredRecords(std::vector<ZoneRecord> records)
    : size_(records.size()), records_(std::move(records)) {}

ZoneRecord ConfiguredRecords::PrepareForSend(std::size_t index, std::string_view address,
                                             const std::vector<ZoneRecord>& upstream) {
  // Names are never written after start-up, so the scan needs no lock.
  const std::optional<std::string> upstream_id = FindUpstreamId(records_[index].name, upstream);
  std::lock_guard lock(mu_);
  ZoneRecord& record = records_[index];
  record.content = address;
  if (upstream_id) record.id = *upstream_id;
  return record;
}

ZoneRecord ConfiguredRecords::Get(std::size_t index) const {
  std::lock_guard lock(mu_);
  return records_[index];
}

}  // namespace tarnvik
