#include "shared_state/record_lists.h"

#include <array>
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/addresses.h"
#include "testing/peers.h"

namespace tarnvik {
namespace {

using testing::ConfiguredRecordsPeer;
using testing::Ip;

ZoneRecord Named(std::string name, std::string id = "", std::string type = "") {
  return ZoneRecord{.id = std::move(id), .type = std::move(type), .name = std::move(name)};
}

TEST(ConfiguredRecordsTest, TakesTheIdOfTheLastUpstreamRecordWithTheNameAndAFittingType) {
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
      {"file type in any case", Named("example.com", "", "a"), "192.0.2.1", "a2"},
      {"case of the name counts", Named("EXAMPLE.COM", "file"), "192.0.2.1", "file"},
      {"a trailing dot counts", Named("example.com."), "192.0.2.1", "dot"},
      {"empty matches empty only", Named(""), "192.0.2.1", "empty"},
      {"no fitting type keeps the file's id", Named("v6only.example.com", "file"), "192.0.2.1",
       "file"},
      {"a found id replaces the file's", Named("example.com", "file", "A"), "192.0.2.1", "a2"},
  };
  for (const Case& c : cases) {
    ConfiguredRecords records({c.configured});
    const Result<ZoneRecord> sent = records.PrepareForSend(0, Ip(c.address), zone);
    ASSERT_TRUE(sent) << c.what << ": " << sent.error().message();
    EXPECT_EQ(sent->id, c.want_id) << c.what;
    EXPECT_EQ(sent->content, c.address) << c.what;
    EXPECT_EQ(sent->type, c.configured.type) << c.what << ": the file's type is kept";
    EXPECT_EQ(ConfiguredRecordsPeer::Get(records, 0).id, c.want_id)
        << c.what << ": the id found persists";
  }
}

// An id found in one listing is dropped once a later listing no longer shows
// it under the name (renamed, retyped or deleted at the provider): the
// records file's own id applies again, or, with none, the record is refused.
TEST(ConfiguredRecordsTest, IdFoundEarlierIsDroppedOnceTheListingNoLongerShowsIt) {
  const std::vector<std::vector<ZoneRecord>> later_listings = {
      {},
      {Named("home", "found", "TXT")},
      {Named("old-home", "found", "A")},
  };
  for (const std::vector<ZoneRecord>& upstream : later_listings) {
    ConfiguredRecords with_file_id({Named("home", "from-file")});
    ASSERT_TRUE(with_file_id.PrepareForSend(0, Ip("192.0.2.1"), {Named("home", "found", "A")}));
    const Result<ZoneRecord> sent = with_file_id.PrepareForSend(0, Ip("192.0.2.2"), upstream);
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(sent->id, "from-file");

    ConfiguredRecords without_file_id({Named("home")});
    ASSERT_TRUE(without_file_id.PrepareForSend(0, Ip("192.0.2.1"), {Named("home", "found", "A")}));
    const Result<ZoneRecord> refused = without_file_id.PrepareForSend(0, Ip("192.0.2.2"), upstream);
    ASSERT_FALSE(refused.has_value()) << "sent to " << refused->id;
    EXPECT_TRUE(refused.error().message().starts_with("the zone has no A record named home"))
        << refused.error().message();
  }
}

TEST(ConfiguredRecordsTest, RefusesATypeThatCannotHoldTheAddressOrARecordWithNoId) {
  struct Case {
    ZoneRecord configured;
    std::string address;
    std::vector<ZoneRecord> upstream;
    std::string want_error;
  };
  const std::vector<ZoneRecord> apex = {Named("example.com", "txt", "TXT"),
                                        Named("example.com", "aaaa", "AAAA")};
  const Case cases[] = {
      {Named("example.com", "", "AAAA"), "203.0.113.7", apex,
       "the records file gives type AAAA, which cannot hold the IPv4 address 203.0.113.7"},
      {Named("example.com", "id", "TXT"), "2001:db8::7", apex,
       "the records file gives type TXT, which cannot hold the IPv6 address 2001:db8::7"},
      {Named("example.com", "", "A\n"), "2001:db8::7", apex,
       R"(the records file gives type "A\n", which cannot hold the IPv6 address 2001:db8::7)"},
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
    ConfiguredRecords records({c.configured});
    const Result<ZoneRecord> sent = records.PrepareForSend(0, Ip(c.address), c.upstream);
    ASSERT_FALSE(sent) << c.want_error;
    EXPECT_EQ(sent.error().message(), c.want_error);
    EXPECT_EQ(ConfiguredRecordsPeer::Get(records, 0), c.configured) << "left as it was";
  }
}

TEST(RecordListsConcurrencyTest, PassesSendTheirOwnAddressAndScansSeeWholeLists) {
  constexpr int kReaders = 3;
  constexpr int kRounds = 1000;
  ConfiguredRecords records({Named("a"), Named("b")});
  UpstreamRecords upstream;
  // The readers start once the writer has begun, and the writer goes on
  // until every reader has finished its rounds, so every round overlaps
  // with writing however the threads are scheduled.
  std::latch writing(1);
  std::atomic<int> readers_done{0};
  std::array<int, kReaders> rounds{};  // each written by its own reader only
  std::jthread poller([&] {
    for (int version = 0; readers_done.load() < kReaders; ++version) {
      const std::string id = std::to_string(version);
      // Every version carries one id throughout, so a mixed list is visible.
      upstream.Replace({Named("a", id, "A"), Named("b", id, "A"), Named("a", id, "A")});
      if (version == 0) writing.count_down();
    }
  });
  // One reader's rounds; an ASSERT failure ends them early.
  const auto read = [&](int reader) {
    const std::string address = "192.0.2." + std::to_string(reader);
    for (int& round = rounds[static_cast<std::size_t>(reader)]; round < kRounds; ++round) {
      const UpstreamRecords::List list = upstream.Load();
      for (const ZoneRecord& u : *list) ASSERT_EQ(u.id, list->front().id);
      for (std::size_t i = 0; i < records.size(); ++i) {
        const Result<ZoneRecord> sent = records.PrepareForSend(i, Ip(address), *list);
        ASSERT_TRUE(sent) << sent.error().message();
        EXPECT_EQ(sent->content, address);
      }
    }
  };
  {
    std::vector<std::jthread> passes;
    for (int reader = 0; reader < kReaders; ++reader) {
      passes.emplace_back([&, reader] {
        writing.wait();
        read(reader);
        ++readers_done;
      });
    }
  }
  poller.join();
  for (int reader = 0; reader < kReaders; ++reader) {
    EXPECT_EQ(rounds[static_cast<std::size_t>(reader)], kRounds) << "reader " << reader;
  }
}

}  // namespace
}  // namespace tarnvik
