#include "shared_state/record_lists.h"

#include <array>
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "records/record_choice.h"
#include "testing/peers.h"
#include "testing/record_values.h"

namespace tarnvik {
namespace {

using testing::ConfiguredRecordsPeer;
using testing::Ip;
using testing::Named;

// The chosen id and the address's own text are written into the record and
// stay there; the rest of the record is the records file's.
TEST(ConfiguredRecordsTest, WritesTheChosenIdAndTheAddressTextIntoTheRecord) {
  struct Case {
    const char* what;
    ZoneRecord configured;  // as the records file gives it
    std::string address;
    std::vector<ZoneRecord> upstream;
    std::string want_id;
  };
  const Case cases[] = {
      {"found in the listing", Named("home", "file", "A"), "192.0.2.1",
       {Named("home", "found", "A")}, "found"},
      {"the file's own id", Named("home", "file"), "2001:DB8:0::7", {Named("home", "found", "A")},
       "file"},
  };
  for (const Case& c : cases) {
    ZoneRecord configured = c.configured;
    configured.ttl = 300;
    ConfiguredRecords records({configured});
    const Result<ZoneRecord> sent = records.PrepareForSend(0, Ip(c.address), c.upstream);
    ASSERT_TRUE(sent) << c.what << ": " << sent.error().message();
    ZoneRecord want = configured;
    want.id = c.want_id;
    want.content = c.address;
    EXPECT_EQ(*sent, want) << c.what;
    EXPECT_EQ(ConfiguredRecordsPeer::Get(records, 0), want) << c.what << ": written into the list";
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

// A record the choice refuses gets the choice's own refusal and keeps the id
// and the address it had.
TEST(ConfiguredRecordsTest, ARefusedRecordIsLeftAsItWas) {
  const std::vector<ZoneRecord> upstream = {Named("home", "found", "A")};
  ConfiguredRecords records({Named("home", "", "AAAA")});
  const Result<ZoneRecord> sent = records.PrepareForSend(0, Ip("203.0.113.7"), upstream);
  ASSERT_FALSE(sent) << "sent to " << sent->id;
  const Result<std::string> choice =
      ChooseRecordId(Named("home", "", "AAAA"), Ip("203.0.113.7"), upstream);
  ASSERT_FALSE(choice);
  EXPECT_EQ(sent.error().message(), choice.error().message());
  EXPECT_EQ(ConfiguredRecordsPeer::Get(records, 0), Named("home", "", "AAAA"));

  ConfiguredRecords found_before({Named("home")});
  ASSERT_TRUE(found_before.PrepareForSend(0, Ip("192.0.2.1"), upstream));
  ASSERT_FALSE(found_before.PrepareForSend(0, Ip("192.0.2.2"), {}));
  const ZoneRecord kept = ConfiguredRecordsPeer::Get(found_before, 0);
  EXPECT_EQ(kept.id, "found");
  EXPECT_EQ(kept.content, "192.0.2.1");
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
