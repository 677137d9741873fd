#include "shared_state/record_lists.h"

#include <string>
#include <utility>

#include "records/record_choice.h"

namespace tarnvik {

namespace {

// What the choice of record reads of each record: its name, type and id as
// the records file gives them.
std::vector<ZoneRecord> ChoiceEntries(const std::vector<ZoneRecord>& records) {
  std::vector<ZoneRecord> entries;
  entries.reserve(records.size());
  for (const ZoneRecord& record : records) {
    entries.push_back(ZoneRecord{.id = record.id, .type = record.type, .name = record.name});
  }
  return entries;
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
    : file_entries_(ChoiceEntries(records)), records_(std::move(records)) {}

Result<ZoneRecord> ConfiguredRecords::PrepareForSend(std::size_t index, const IpAddress& address,
                                                     const std::vector<ZoneRecord>& upstream) {
  // The choice reads the constant copy of the file's entry, so other passes
  // do not queue behind its scan of the listing.
  Result<std::string> id = ChooseRecordId(file_entries_[index], address, upstream);
  if (!id) return Fail(id.error());
  MutexLock lock(mu_);
  ZoneRecord& record = records_[index];
  record.id = std::move(*id);
  record.content = address.text();
  return record;
}

}  // namespace tarnvik
