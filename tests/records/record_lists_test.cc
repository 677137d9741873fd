#include "records/record_lists.h"

#include <atomic>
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
  ConfiguredRecords records({Named("a"), Named("b")});
  UpstreamRecords upstream;
  std::atomic<bool> stop{false};
  std::jthread poller([&] {
    for (int version = 0; version < 2000; ++version) {
      const std::string id = std::to_string(version);
      // Every version carries one id throughout, so a mixed list is visible.
      upstream.Replace({Named("a", id), Named("b", id), Named("a", id)});
    }
    stop = true;
  });
  std::vector<std::jthread> passes;
  for (int pass = 0; pass < 3; ++pass) {
    passes.emplace_back([&, pass] {
      const std::string address = "192.0.2." + std::to_string(pass);
      for (int round = 0; round < 2000 && !stop; ++round) {
        const UpstreamRecords::List list = upstream.Load();
        for (const ZoneRecord& u : *list) ASSERT_EQ(u.id, list->front().id);
        for (std::size_t i = 0; i < records.size(); ++i) {
          EXPECT_EQ(records.PrepareForSend(i, address, *list).content, address);
        }
      }
    });
  }
}

}  // namespace
}  // namespace tarnvik
