/*
 * Append checks a page against both bounds, then packs its texts into one string beside a list of
 * lengths; Take walks those lengths to cut the texts out again, so both must keep the same field
 * order.
 */
#include "provider/listed_records.h"

#include <string_view>
#include <utility>

namespace tarnvik {

Result<void> ListedRecords::Append(const std::vector<ZoneRecord>& page) {
  // records_ never exceeds max_records_, so the subtraction cannot wrap: with 19,990 of 20,000
  // kept, a page of 10 passes and one of 11 fails.
  if (page.size() > max_records_ - records_) {
    return Fail("cannot list more than " + std::to_string(max_records_) + " records");
  }
  std::size_t page_bytes = 0;
  for (const ZoneRecord& record : page) {
    page_bytes += record.id.size() + record.name.size() + record.type.size();
  }
  if (page_bytes > max_text_bytes_ - text_bytes_) {
    return Fail("cannot list more than " + std::to_string(max_text_bytes_) +
                " bytes of record ids, names and types");
  }
  if (page.empty()) return {};
  records_ += page.size();
  text_bytes_ += page_bytes;
  KeptPage& kept = pages_.emplace_back();
  kept.texts.reserve(page_bytes);
  kept.lengths.reserve(page.size());
  for (const ZoneRecord& record : page) {
    kept.texts.append(record.id).append(record.type).append(record.name);
    // Each text came in one answer, so its length fits.
    kept.lengths.push_back({static_cast<std::uint32_t>(record.id.size()),
                            static_cast<std::uint32_t>(record.type.size()),
                            static_cast<std::uint32_t>(record.name.size())});
  }
  return {};
}

std::vector<ZoneRecord> ListedRecords::Take() && {
  std::vector<ZoneRecord> records;
  records.reserve(records_);
  for (KeptPage& page : pages_) {
    // This local owns the buffer that the view below reads, and frees it when the pass ends.
    const KeptPage kept = std::move(page);
    std::string_view texts = kept.texts;
    // Cuts one text off the front: over "r1Awww", lengths 2, 1 and 3 give "r1", "A" and "www".
    const auto next = [&texts](std::uint32_t length) {
      std::string text(texts.substr(0, length));
      texts.remove_prefix(length);
      return text;
    };
    for (const Lengths& lengths : kept.lengths) {
      // The elements of a braced list are made in order.
      records.push_back(ZoneRecord{
          .id = next(lengths.id), .type = next(lengths.type), .name = next(lengths.name)});
    }
  }
  pages_.clear();
  records_ = 0;
  text_bytes_ = 0;
  return records;
}

}  // namespace tarnvik
