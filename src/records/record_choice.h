// Which record of the zone an address goes into, and what must hold of that
// record when it is fetched before the write: every rule of the choice, as
// pure functions of the records file's entry, the zone's listing and the
// fetched record. An address goes only into a record of the type that holds
// it, found by its exact name in the current listing or else by the records
// file's own id, and it is written only into the record that was meant.
#ifndef TARNVIK_RECORDS_RECORD_CHOICE_H_
#define TARNVIK_RECORDS_RECORD_CHOICE_H_

#include <string>
#include <string_view>
#include <vector>

#include "records/ip_address.h"
#include "records/zone_record.h"
#include "support/error.h"

namespace tarnvik {

// Chooses the id of the record that `address` goes into for `configured`, a
// record as the records file gives it, of which only the name, the type
// (empty: whichever holds the address) and the id (empty: none) are read;
// `upstream` is the zone's latest listing.
// The type that holds the address is IpAddress::record_type(), "A" or
// "AAAA"; a type the file gives must be that one, ASCII case aside. The id is
// that of the last upstream record whose name equals the configured name byte
// for byte (letter case and a trailing dot count) and whose type is that
// type, ASCII case aside; when there is none, the records file's own id. So
// an id that an earlier listing gave is never chosen once the listing no
// longer shows it under the name: the record may have been renamed, retyped
// or deleted since, and its id may even have come to name another record.
// Fails when the file gives a type that does not fit: "the records file gives
// type AAAA, which cannot hold the IPv4 address 192.0.2.1"; or when no
// upstream record fits and the file gives no id: "the zone has no A record
// named <name> and the records file gives no id; create the A record at the
// provider first, or give its id in the records file". The type, the name and
// the address appear bare when plain, else quoted and cut by QuoteUnlessPlain.
[[nodiscard]] Result<std::string> ChooseRecordId(const ZoneRecord& configured,
                                                 const IpAddress& address,
                                                 const std::vector<ZoneRecord>& upstream);

// Checks that `fetched`, the provider's answer to a GET of `record_id`, is
// the record that an address needing `needed_type`, for the record the
// records file names `configured_name` (empty: names none), may be written
// into: the answer is about `record_id`, its type is `needed_type`, ASCII
// case aside, and, when the file names the record, its name is that name,
// ASCII case and one trailing dot on either aside ("Home.example.com." is
// "home.example.com"; "home.example.com.." is not; other bytes, non-ASCII
// letters included, must match). Writing any other record would change one
// nobody asked to change: an answer about another record, a record of
// another type, or one that another name has reached through an id (from the
// records file, or left from an earlier listing).
// Fails with "the provider answered about record <other> when asked for
// record <id>" ("about a record without an id"), "the provider's record <id>
// has type TXT, but the address needs type A" ("has no type"), or "the
// provider's record <id> is named <name>, not <configured name>" (an empty
// name shown as ""); the ids, types and names bare when plain, else quoted and
// cut by QuoteUnlessPlain, and `needed_type` as given.
[[nodiscard]] Result<void> CheckRecordMeant(const ZoneRecord& fetched, std::string_view record_id,
                                            std::string_view configured_name,
                                            std::string_view needed_type);

}  // namespace tarnvik

#endif  // TARNVIK_RECORDS_RECORD_CHOICE_H_
