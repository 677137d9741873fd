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

std::vector<std::string> NamesOf(const std::vector<ZoneRecord>& records) {
  std::vector<std::string> names;
  names.reserve(records.size());
  for (const ZoneRecord& record : records) names.push_back(record.name);
  return names;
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
    : names_(NamesOf(records)), records_(std::move(records)) {}

ZoneRecord ConfiguredRecords::PrepareForSend(std::size_t index, std::string_view address,
                                             const std::vector<ZoneRecord>& upstream) {
  // The scan reads the constant copy of the name, so other passes do not
  // queue behind it.
  const std::optional<std::string> upstream_id = FindUpstreamId(names_[index], upstream);
  MutexLock lock(mu_);
  ZoneRecord& record = records_[index];
  record.content = address;
  if (upstream_id) record.id = *upstream_id;
  return record;
}

ZoneRecord ConfiguredRecords::Get(std::size_t index) const {
  MutexLock lock(mu_);
  return records_[index];
}

}  // namespace tarnvik
