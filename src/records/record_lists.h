// The two process-wide record lists: the configured records, which update
// passes write into, and the provider's latest listing of the zone.
#ifndef TARNVIK_RECORDS_RECORD_LISTS_H_
#define TARNVIK_RECORDS_RECORD_LISTS_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "records/zone_record.h"

namespace tarnvik {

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
  mutable std::mutex mu_;  // Guards the pointer list_, not the list it points to.
  List list_;
};

// The type of `internalRecords`, the one list of the records from the records
// file, in file order. Their number and names never change after start-up;
// update passes write their content and id.
class ConfiguredRecords {
 public:
  explicit ConfiguredRecords(std::vector<ZoneRecord> records);
  ConfiguredRecords(const ConfiguredRecords&) = delete;
  ConfiguredRecords& operator=(const ConfiguredRecords&) = delete;

  std::size_t size() const { return size_; }

  // Prepares record `index` for sending `address`: writes the address into
  // its content and, when some record of `upstream` has exactly the same name,
  // the id of the last such record into its id. Returns a copy of the record
  // as it then stands, so the copy carries this caller's address whatever
  // other passes write afterwards. The id found persists for later passes.
  ZoneRecord PrepareForSend(std::size_t index, std::string_view address,
                            const std::vector<ZoneRecord>& upstream);

  // Returns a copy of record `index`.
  ZoneRecord Get(std::size_t index) const;

 private:
  const std::size_t size_;

  mutable std::mutex mu_;  // Guards the content and id of every element of records_.
  std::vector<ZoneRecord> records_;
};

}  // namespace tarnvik

#endif  // TARNVIK_RECORDS_RECORD_LISTS_H_
