// The two process-wide record lists: the configured records, which update
// passes write into, and the provider's latest listing of the zone. Which
// record an address goes into is chosen in records/record_choice.h.
#ifndef TARNVIK_SHARED_STATE_RECORD_LISTS_H_
#define TARNVIK_SHARED_STATE_RECORD_LISTS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "records/ip_address.h"
#include "records/zone_record.h"
#include "support/error.h"
#include "support/mutex.h"

namespace tarnvik {

namespace testing {
class ConfiguredRecordsPeer;  // reads the private state in tests
}  // namespace testing

// The provider's latest listing, published whole: a reader gets one complete
// version, old or new, never a mixture, and scans it without any lock.
class UpstreamRecords {
 public:
  using List = std::shared_ptr<const std::vector<ZoneRecord>>;

  UpstreamRecords();

  // Returns the current version; it never changes after it was stored.
  List Load() const;

  // Replaces the whole list.
  void Replace(std::vector<ZoneRecord> records);

 private:
  // The pointer only: the list it points to is never written.
  mutable Mutex mu_;
  List list_ TARNVIK_GUARDED_BY(mu_);
};

// The records from the records file, in file order. Their number and names
// never change after construction; update passes write their content and id.
// One object serves every pass of the process.
class ConfiguredRecords {
 public:
  explicit ConfiguredRecords(std::vector<ZoneRecord> records);
  ConfiguredRecords(const ConfiguredRecords&) = delete;
  ConfiguredRecords& operator=(const ConfiguredRecords&) = delete;

  std::size_t size() const { return file_entries_.size(); }

  // Returns the name of record `index`, which never changes; read without the
  // lock.
  const std::string& name(std::size_t index) const { return file_entries_[index].name; }

  // Prepares record `index` for sending `address`: chooses the id of the
  // record it goes into by the records file's entry and `upstream`
  // (ChooseRecordId), writes that id and the address's text into the record
  // and returns a copy of the record as it then stands, so the copy carries
  // this caller's address whatever other passes write afterwards. Fails with
  // ChooseRecordId's refusal, leaving the record as it was.
  [[nodiscard]] Result<ZoneRecord> PrepareForSend(std::size_t index, const IpAddress& address,
                                                  const std::vector<ZoneRecord>& upstream);

 private:
  friend class testing::ConfiguredRecordsPeer;

  // Constant after construction, so a pass chooses its record without the
  // lock: each record's name, type and id as the records file gives them.
  const std::vector<ZoneRecord> file_entries_;

  mutable Mutex mu_;
  std::vector<ZoneRecord> records_ TARNVIK_GUARDED_BY(mu_);
};

}  // namespace tarnvik

#endif  // TARNVIK_SHARED_STATE_RECORD_LISTS_H_
