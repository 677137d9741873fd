#include "records/record_lists.h"

#include <array>
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik {
namespace {

ZoneRecord Named(std::string name, std::string id = "") {
  ZoneRecord record;
  record.name = std::move(name);
  record.id = std::move(id);
  return record;
}

TEST(ConfiguredRecordsTest, TakesTheIdOfTheLastUpstreamRecordWithTheExactName) {
  struct Case {
    std::string name;
    std::string file_id;
    std::vector<ZoneRecord> upstream;
    std::string want_id;
  };
  const std::vector<ZoneRecord> zone = {Named("home.example.com", "a"), Named("Home.example.com", "b"),
                                        Named("home.example.com.", "c"), Named("home.example.com", "d"),
                                        Named("", "e")};
  const Case cases[] = {
      {"home.example.com", "", zone, "d"},      // last match wins
      {"HOME.example.com", "file", zone, "file"},  // case counts; no match keeps the file's id
      {"home.example.com.", "", zone, "c"},      // a trailing dot counts
      {"", "", zone, "e"},                       // empty matches empty only
      {"other", "", zone, ""},
      {"home.example.com", "file", {}, "file"},
  };
  for (const Case& c : cases) {
    ConfiguredRecords records({Named(c.name, c.file_id)});
    const ZoneRecord sent = records.PrepareForSend(0, "192.0.2.1", c.upstream);
    EXPECT_EQ(sent.id, c.want_id) << c.name;
    EXPECT_EQ(sent.content, "192.0.2.1");
    EXPECT_EQ(records.Get(0).id, c.want_id) << "the id found persists";
  }
}

TEST(ConfiguredRecordsTest, IdFoundEarlierIsKeptWhenTheNameVanishes) {
  ConfiguredRecords records({Named("home", "from-file")});
  (void)records.PrepareForSend(0, "192.0.2.1", {Named("home", "found")});
  EXPECT_EQ(records.PrepareForSend(0, "192.0.2.2", {}).id, "found");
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
      upstream.Replace({Named("a", id), Named("b", id), Named("a", id)});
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
        EXPECT_EQ(records.PrepareForSend(i, address, *list).content, address);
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
