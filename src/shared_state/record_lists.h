// The two process-wide record lists: the configured records, which update
// passes write into, and the provider's latest listing of the zone.
#ifndef TARNVIK_SHARED_STATE_RECORD_LISTS_H_
#define TARNVIK_SHARED_STATE_RECORD_LISTS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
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

  std::size_t size() const { return names_.size(); }

  // Returns the name of record `index`, which never changes; read without the
  // lock.
  const std::string& name(std::size_t index) const { return names_[index]; }

  // Prepares record `index` for sending `address`. The type that fits the
  // address is "A" or "AAAA" (IpAddress::record_type). Takes the id of the last
  // record of `upstream` whose name equals the record's byte for byte (letter
  // case and a trailing dot count) and whose type fits, compared without
  // regard to ASCII case; when none does, the id the records file gives it:
  // an id found in an earlier listing that `upstream` no longer shows under
  // the name is dropped. Then writes the address into its content and returns
  // a copy of the record as it then stands, so the copy carries this caller's
  // address whatever other passes write afterwards.
  // Fails, leaving the record as it was, when the records file gives it a
  // type that does not fit: "the records file gives type AAAA, which cannot
  // hold the IPv4 address 192.0.2.1"; or when no upstream record fits and it
  // has no id: "the zone has no A record named <name> and the records file
  // gives no id; create the A record at the provider first, or give its id in
  // the records file". The type, the name and the address appear bare when
  // plain, else quoted and cut by QuoteUnlessPlain.
  [[nodiscard]] Result<ZoneRecord> PrepareForSend(std::size_t index, const IpAddress& address,
                                                  const std::vector<ZoneRecord>& upstream);

 private:
  friend class testing::ConfiguredRecordsPeer;

  // Constant after construction, so a pass matches names without the lock:
  // the records' names and the ids the records file gives them.
  const std::vector<std::string> names_;
  const std::vector<std::string> file_ids_;

  mutable Mutex mu_;
  std::vector<ZoneRecord> records_ TARNVIK_GUARDED_BY(mu_);
};

}  // namespace tarnvik

#endif  // TARNVIK_SHARED_STATE_RECORD_LISTS_H_
