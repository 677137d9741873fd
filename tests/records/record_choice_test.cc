/*
 * Tests the two decisions about which provider record an address goes to. ChooseRecordId picks an
 * id from the zone's listing, falling back to the id in the records file, or explains why there is
 * none. CheckRecordMeant then compares a fetched record with the id asked for, the type needed and
 * the name configured. The two treat names differently: choosing needs an exact match, while the
 * later check ignores ASCII case and one trailing dot. Error texts are compared in full, so a
 * change of wording in the code must be made here too.
 */
#include "records/record_choice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/record_values.h"

namespace tarnvik {
namespace {

using testing::Ip;
using testing::Named;

// A fitting type is A for an IPv4 address and AAAA for an IPv6 one, in any letter case. The id in
// the records file is used only when no listed record fits.
TEST(ChooseRecordIdTest, TakesTheIdOfTheLastUpstreamRecordWithTheNameAndAFittingType) {
  struct Case {
    const char* what;
    ZoneRecord configured;  // as the records file gives it
    std::string address;
    std::string want_id;
  };
  // One name holding A, MX, TXT and AAAA records, as a zone apex does.
  const std::vector<ZoneRecord> zone = {
      Named("example.com", "a1", "A"),       Named("example.com", "mx", "MX"),
      Named("example.com", "a2", "a"),       Named("example.com", "txt", "TXT"),
      Named("example.com", "aaaa", "AAAA"),  Named("Example.com", "upper", "A"),
      Named("example.com.", "dot", "A"),     Named("", "empty", "A"),
      Named("v6only.example.com", "v6", "AAAA"),
  };
  const Case cases[] = {
      {"last fitting wins, not the last by name", Named("example.com"), "192.0.2.1", "a2"},
      {"IPv6 takes the AAAA record", Named("example.com"), "2001:db8::1", "aaaa"},
      {"an IPv4 address in IPv6 text is IPv6", Named("example.com"), "::ffff:192.0.2.1", "aaaa"},
      {"file type in any case", Named("example.com", "", "a"), "192.0.2.1", "a2"},
      {"file type AAAA in any case", Named("example.com", "", "aAaA"), "2001:db8::1", "aaaa"},
      {"case of the name counts", Named("EXAMPLE.COM", "file"), "192.0.2.1", "file"},
      {"a trailing dot counts", Named("example.com."), "192.0.2.1", "dot"},
      {"empty matches empty only", Named(""), "192.0.2.1", "empty"},
      {"no fitting type keeps the file's id", Named("v6only.example.com", "file"), "192.0.2.1",
       "file"},
      {"a found id replaces the file's", Named("example.com", "file", "A"), "192.0.2.1", "a2"},
  };
  for (const Case& c : cases) {
    const Result<std::string> id = ChooseRecordId(c.configured, Ip(c.address), zone);
    // Must stop the test on failure, since *id is read next.
    ASSERT_TRUE(id) << c.what << ": " << id.error().message();
    EXPECT_EQ(*id, c.want_id) << c.what;
  }
}

// There are two separate refusals: a type in the records file that does not suit the address, and
// no id from either the listing or the file.
TEST(ChooseRecordIdTest, RefusesATypeThatCannotHoldTheAddressOrARecordWithNoId) {
  struct Case {
    ZoneRecord configured;
    std::string address;
    std::vector<ZoneRecord> upstream;
    std::string want_error;
  };
  // Has the name twice but no A record, so an IPv4 address finds the name without finding a
  // fitting record.
  const std::vector<ZoneRecord> apex = {Named("example.com", "txt", "TXT"),
                                        Named("example.com", "aaaa", "AAAA")};
  // An id in the file does not rescue a wrong type: the TXT row gives "id" and is still refused.
  // The first row is refused although the file's type AAAA is listed under that name, because the
  // address is IPv4. Names and types holding a newline are expected in quotes with the newline
  // escaped, which keeps the message on one line; the raw strings spell that escape as a backslash
  // and an n. Addresses appear as they were written, as in 2001:DB8:0::7.
  const Case cases[] = {
      {Named("example.com", "", "AAAA"), "203.0.113.7", apex,
       "the records file gives type AAAA, which cannot hold the IPv4 address 203.0.113.7"},
      {Named("example.com", "id", "TXT"), "2001:db8::7", apex,
       "the records file gives type TXT, which cannot hold the IPv6 address 2001:db8::7"},
      {Named("example.com", "", "A\n"), "2001:db8::7", apex,
       R"(the records file gives type "A\n", which cannot hold the IPv6 address 2001:db8::7)"},
      {Named("example.com", "id", "A"), "2001:DB8:0::7", apex,
       "the records file gives type A, which cannot hold the IPv6 address 2001:DB8:0::7"},
      {Named("example.com"), "203.0.113.7", apex,
       "the zone has no A record named example.com and the records file gives no id; create "
       "the A record at the provider first, or give its id in the records file"},
      {Named("v4.example.com"), "2001:db8::7", {Named("v4.example.com", "a", "A")},
       "the zone has no AAAA record named v4.example.com and the records file gives no id; "
       "create the AAAA record at the provider first, or give its id in the records file"},
      {Named("x\n2026/01/01 00:00:00 updated evil"), "203.0.113.7", {},
       R"(the zone has no A record named "x\n2026/01/01 00:00:00 updated evil" and the )"
       "records file gives no id; create the A record at the provider first, or give its id "
       "in the records file"},
  };
  for (const Case& c : cases) {
    const Result<std::string> id = ChooseRecordId(c.configured, Ip(c.address), c.upstream);
    ASSERT_FALSE(id) << c.want_error;
    EXPECT_EQ(id.error().message(), c.want_error);
  }
}

// Whatever gave the id, only the record meant is written: the answer must be
// about the record asked for, of the type the address needs and, when the
// records file names it, of that name, ASCII case and one trailing dot aside.
TEST(CheckRecordMeantTest, AcceptsOnlyTheRecordAskedForOfTheNeededTypeAndName) {
  // The record id and needed type are given by hand here rather than taken from ChooseRecordId, so
  // each row tests this check alone.
  struct Case {
    ZoneRecord fetched;
    std::string record_id;
    std::string configured_name;  // empty: the records file names none
    std::string needed_type;
    std::string want_error;  // empty: accepted
  };
  // Ids are compared exactly, so r1 does not answer for R1. Only one trailing dot is dropped from
  // a name: home.example.com.. still ends in a dot afterwards and does not match home.example.com.
  // Case folding stops at ASCII, so É and é stay different. An empty configured name skips the
  // name check, but an empty fetched name fails against a configured one. A fetched record without
  // a type is refused, whereas ChooseRecordId accepts a configured record without one.
  const Case cases[] = {
      {Named("home.example.com", "h1", "A"), "h1", "home.example.com", "A", ""},
      {Named("mail.example.com", "h1", "A"), "h1", "", "A", ""},
      {Named("home.example.com", "h1", "aaaa"), "h1", "home.example.com", "AAAA", ""},
      {Named("Home.Example.COM.", "h1", "A"), "h1", "home.example.com", "A", ""},
      {Named("home.example.com", "h1", "A"), "h1", "home.example.com.", "A", ""},
      {Named("home.example.com.", "h1", "A"), "h1", "HOME.example.com.", "A", ""},
      {Named("example.com", "rec-txt", "TXT"), "rec-txt", "", "A",
       "the provider's record rec-txt has type TXT, but the address needs type A"},
      {Named("", "r1", "AAAA"), "r1", "", "A",
       "the provider's record r1 has type AAAA, but the address needs type A"},
      {Named("", "r1", "A"), "r1", "", "AAAA",
       "the provider's record r1 has type A, but the address needs type AAAA"},
      {Named("example.com", "r1"), "r1", "", "A",
       "the provider's record r1 has no type, but the address needs type A"},
      {Named("", "r\u00e91", "A\x1b[2J"), "r\u00e91", "", "A",
       "the provider's record \"r\u00e91\" has type \"A\\x1b[2J\", but the address needs type A"},
      // An answer about another record, even one that would fit.
      {Named("example.com", "a01", "A"), "txt01", "", "A",
       "the provider answered about record a01 when asked for record txt01"},
      {Named("example.com", "", "A"), "r1", "", "A",
       "the provider answered about a record without an id when asked for record r1"},
      {Named("", "r1", "A"), "R1", "", "A",
       "the provider answered about record r1 when asked for record R1"},
      // An id that leads to a record of another name: writing it would rename it.
      {Named("mail.example.com", "mail01", "A"), "mail01", "home.example.com", "A",
       "the provider's record mail01 is named mail.example.com, not home.example.com"},
      {Named("old-home.example.com", "h1", "A"), "h1", "home.example.com", "A",
       "the provider's record h1 is named old-home.example.com, not home.example.com"},
      {Named("home.example", "h1", "A"), "h1", "home.example.com", "A",
       "the provider's record h1 is named home.example, not home.example.com"},
      {Named("home.example.com..", "h1", "A"), "h1", "home.example.com", "A",
       "the provider's record h1 is named home.example.com.., not home.example.com"},
      {Named("home.example.com", "h1", "A"), "h1", "home.example.com..", "A",
       "the provider's record h1 is named home.example.com, not home.example.com.."},
      {Named("", "h1", "A"), "h1", "home.example.com", "A",
       "the provider's record h1 is named \"\", not home.example.com"},
      {Named("H\u00c9ME.example.com", "h1", "A"), "h1", "h\u00e9me.example.com", "A",
       "the provider's record h1 is named \"H\u00c9ME.example.com\", not \"h\u00e9me.example.com\""},
  };
  for (const Case& c : cases) {
    const Result<void> meant =
        CheckRecordMeant(c.fetched, c.record_id, c.configured_name, c.needed_type);
    if (c.want_error.empty()) {
      EXPECT_TRUE(meant) << c.fetched.name << ": " << meant.error().message();
    } else {
      // Reading error() below needs a refusal, so an unexpected acceptance ends the test here and
      // prints the error that was wanted.
      ASSERT_FALSE(meant) << c.want_error;
      EXPECT_EQ(meant.error().message(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace tarnvik
