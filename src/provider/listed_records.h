// What a listing keeps of the records of its pages: their ids, names and
// types alone, within bounds on records and bytes, packed so that a long
// listing takes little memory.
#ifndef TARNVIK_PROVIDER_LISTED_RECORDS_H_
#define TARNVIK_PROVIDER_LISTED_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/zone_record.h"
#include "support/error.h"

namespace tarnvik {

// The most records one listing gathers across all its pages. The provider's
// plans allow a few thousand records a zone; this is far above any real zone
// and still lists in 400 pages, 100 s at 4 requests a second.
inline constexpr std::size_t kMaxListedRecords = 20'000;

// The most bytes of ids, names and types one listing keeps across all its
// pages: 100 bytes a record at kMaxListedRecords, room for an id of 32, a
// type of a few and a name of 60, longer than the names of a real zone run on
// average; only a zone of more than 6,700 records could reach it were every
// name as long as a DNS name may be (253). With kMaxListedRecords it keeps a
// listing within about 10 MB, so that the listing the poller gathers, the one
// it replaces and one that an update pass still holds fit together in the
// memory the program is meant to take.
inline constexpr std::size_t kMaxListedTextBytes = 2'000'000;

// The ids, names and types of a listing's records, gathered page by page.
// Each page's texts are kept back to back in one allocation, and the records
// are made only once the listing is whole, in one list allocated to its
// length, freeing each page's texts as soon as its records are made. So a
// listing never holds its texts in thousands of small allocations among the
// memory its pages were decoded in, nor grows a list of records, which would
// hold the old and the new room at once. Not safe to share between threads.
class ListedRecords {
 public:
  // Bounds the records and the bytes of their ids, names and types kept in
  // all; the program's are the defaults.
  explicit ListedRecords(std::size_t max_records = kMaxListedRecords,
                         std::size_t max_text_bytes = kMaxListedTextBytes)
      : max_records_(max_records), max_text_bytes_(max_text_bytes) {}

  // Appends the id, name and type of each record of `page`. Fails, keeping
  // nothing of the page, when that would keep more than the bound on records
  // ("cannot list more than 20000 records") or on bytes ("cannot list more
  // than 2000000 bytes of record ids, names and types"), each text naming
  // its bound.
  [[nodiscard]] Result<void> Append(const std::vector<ZoneRecord>& page);

  // Returns the records kept, in the order appended, each holding only its
  // id, name and type; leaves nothing behind.
  std::vector<ZoneRecord> Take() &&;

 private:
  struct Lengths {
    std::uint32_t id;
    std::uint32_t type;
    std::uint32_t name;
  };
  // One page's ids, types and names, back to back, and their lengths.
  struct KeptPage {
    std::string texts;
    std::vector<Lengths> lengths;
  };

  // Constant after construction.
  const std::size_t max_records_;
  const std::size_t max_text_bytes_;

  std::vector<KeptPage> pages_;
  std::size_t records_ = 0;
  std::size_t text_bytes_ = 0;
};

}  // namespace tarnvik

#endif  // TARNVIK_PROVIDER_LISTED_RECORDS_H_
