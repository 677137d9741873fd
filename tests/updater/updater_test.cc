#include "updater/updater.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <semaphore>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/record_choice.h"
#include "testing/peers.h"
#include "testing/record_values.h"
#include "testing/task_world.h"
#include "testing/virtual_clock.h"

namespace tarnvik {
namespace {

using nlohmann::json;
using testing::BoundedQueuePeer;
using testing::ConfiguredRecordsPeer;
using testing::Ip;
using testing::Named;
using testing::PassSlotsPeer;
using testing::Reply;
using testing::TaskWorld;

// The text of a refusal, or "accepted" for a result that is none.
template <class T>
std::string RefusalText(const Result<T>& result) {
  return result ? "accepted" : result.error().message();
}

// "METHOD path" of every request the provider received.
std::vector<std::string> Requests(TaskWorld& world) {
  std::vector<std::string> requests;
  for (const testing::FakeRequest& r : world.provider().Requests()) {
    requests.push_back(r.method + " " + r.path);
  }
  return requests;
}

TEST(UpdatePassTest, EmptyRecordListLogsOneLineAndSendsNothing) {
  TaskWorld world;
  ASSERT_TRUE(RunUpdatePass(world.context(), AddressMessage{Ip("198.51.100.7")}).has_value());
  EXPECT_EQ(world.Messages(), std::vector<std::string>{"pushing cloudflare update."});
  EXPECT_TRUE(world.provider().Requests().empty());
  EXPECT_EQ(world.clock().Elapsed(), Clock::Duration::zero()) << "no pacer slot taken";
}

TEST(UpdatePassTest, SendsEveryRecordWithTheIdFoundByNameOneSlotEach) {
  TaskWorld world({Named("a.example.com"), Named("b.example.com", "file-id"), Named("")});
  world.zone().Add({{"id", "id-a"}, {"name", "a.example.com"}, {"type", "A"}});
  world.zone().Add({{"id", "file-id"}, {"name", "b.example.com"}, {"type", "A"}});
  world.zone().Add({{"id", "id-empty"}, {"name", ""}, {"type", "A"}});
  world.context().upstream_records.Replace({Named("a.example.com", "id-a", "A"),
                                            Named("B.example.com", "wrong", "A"),
                                            Named("", "id-empty", "A")});

  ASSERT_TRUE(RunUpdatePass(world.context(), AddressMessage{Ip("203.0.113.9")}).has_value());
  EXPECT_EQ(world.Messages(),
            (std::vector<std::string>{"pushing cloudflare update.", "updating a.example.com.",
                                      "updated a.example.com.", "updating b.example.com.",
                                      "updated b.example.com.", "updating .", "updated ."}));
  for (const char* id : {"id-a", "file-id", "id-empty"}) {
    EXPECT_EQ(world.zone().Find(id)->at("content"), "203.0.113.9") << id;
  }
  // The empty name is filled from the provider in the copy sent, not here.
  EXPECT_EQ(world.zone().Find("id-empty")->at("name"), "");
  const ConfiguredRecords& configured = world.context().configured_records;
  EXPECT_EQ(ConfiguredRecordsPeer::Get(configured, 0).id, "id-a") << "the id found persists";
  EXPECT_EQ(ConfiguredRecordsPeer::Get(configured, 2).name, "");
  // Three pacer slots 250 ms apart; the client's bucket spaces the six requests.
  EXPECT_GE(world.clock().Elapsed(), std::chrono::milliseconds(500));
}

TEST(UpdatePassTest, FailureStopsThePassAndNamesTheRecord) {
  TaskWorld world({Named("r1", "id-1"), Named("r2", "id-2"), Named("r3", "missing"), Named("r4", "id-4")});
  for (const auto& [id, name] : {std::pair{"id-1", "r1"}, {"id-2", "r2"}, {"id-4", "r4"}}) {
    world.zone().Add({{"id", id}, {"name", name}, {"type", "A"}});
  }
  Result<void> pass = RunUpdatePass(world.context(), AddressMessage{Ip("203.0.113.9")});
  ASSERT_FALSE(pass.has_value());
  EXPECT_EQ(pass.error().message(),
            "cannot update cloudflare dns record r3: request to the provider failed: HTTP status "
            "404: content "
            R"("{\"errors\":[{\"code\":81044,\"message\":\"Record does not exist.\"}],\"messages\":[],\"result\":null,\"success\":false}")");
  EXPECT_EQ(world.Messages().back(), "updating r3.");
  EXPECT_FALSE(world.zone().Find("id-4")->contains("content"));
}

// A record the choice refuses stops the pass before "updating" and before any
// request for it; a fetched record that is not the one meant (here of another
// type than the address's family needs) stops it after the read, before the
// PATCH. Either way the pass ends with the refusal, named by the record. The
// record before it is updated, the one after is not.
TEST(UpdatePassTest, ARefusedRecordStopsThePassBeforeItIsWritten) {
  struct Case {
    const char* what;
    ZoneRecord middle;  // as the records file gives it
    std::string address;
    std::vector<ZoneRecord> upstream;
    std::string want_refusal;
    std::vector<std::string> want_requests_for_middle;  // empty: refused by the choice
  };
  const std::string path = "/client/v4/zones/zone-1/dns_records/";
  const ZoneRecord txt = Named("example.com", "rec-txt", "TXT");
  const ZoneRecord a = Named("example.com", "rec-a", "A");
  const Case cases[] = {
      {"refused by the choice", Named("example.com", "", "AAAA"), "203.0.113.7", {txt},
       RefusalText(ChooseRecordId(Named("example.com", "", "AAAA"), Ip("203.0.113.7"), {txt})),
       {}},
      {"the file's id names the TXT record", Named("example.com", "rec-txt"), "203.0.113.7", {},
       RefusalText(CheckRecordMeant(txt, "rec-txt", "example.com", "A")),
       {"GET " + path + "rec-txt"}},
      {"the file's id names the A record of an IPv6 address", Named("example.com", "rec-a"),
       "2001:db8::7", {},
       RefusalText(CheckRecordMeant(a, "rec-a", "example.com", "AAAA")),
       {"GET " + path + "rec-a"}},
  };
  for (const Case& c : cases) {
    TaskWorld world({Named("first.example.com", "id-first"), c.middle,
                     Named("last.example.com", "id-last")});
    const std::string fitting(Ip(c.address).record_type());
    world.zone().Add({{"id", "id-first"}, {"name", "first.example.com"}, {"type", fitting}});
    world.zone().Add({{"id", "rec-txt"}, {"name", "example.com"}, {"type", "TXT"}});
    world.zone().Add({{"id", "rec-a"}, {"name", "example.com"}, {"type", "A"}});
    world.zone().Add({{"id", "id-last"}, {"name", "last.example.com"}, {"type", fitting}});
    world.context().upstream_records.Replace(c.upstream);

    Result<void> pass = RunUpdatePass(world.context(), AddressMessage{Ip(c.address)});
    ASSERT_FALSE(pass.has_value()) << c.what;
    EXPECT_EQ(pass.error().message(),
              "cannot update cloudflare dns record example.com: " + c.want_refusal)
        << c.what;
    std::vector<std::string> want_messages = {"pushing cloudflare update.",
                                              "updating first.example.com.",
                                              "updated first.example.com."};
    if (!c.want_requests_for_middle.empty()) want_messages.push_back("updating example.com.");
    EXPECT_EQ(world.Messages(), want_messages) << c.what;
    std::vector<std::string> want_requests = {"GET " + path + "id-first",
                                              "PATCH " + path + "id-first"};
    want_requests.insert(want_requests.end(), c.want_requests_for_middle.begin(),
                         c.want_requests_for_middle.end());
    EXPECT_EQ(Requests(world), want_requests) << c.what;
    EXPECT_FALSE(world.zone().Find("rec-txt")->contains("content")) << c.what;
    EXPECT_FALSE(world.zone().Find("rec-a")->contains("content")) << c.what;
  }
}

// Names come from the records file; in the log they must not forge a line
// of their own or flood it.
TEST(UpdatePassTest, NamesThatAreNotPlainAreQuotedInEveryLine) {
  const std::string forged = "evil\n2026/01/01 00:00:00 updated evil";
  const std::string huge(std::size_t{1} << 20, 'x');
  TaskWorld world({Named(forged, "id-evil"), Named(huge)});
  world.zone().Add({{"id", "id-evil"}, {"name", forged}, {"type", "A"}});
  Result<void> pass = RunUpdatePass(world.context(), AddressMessage{Ip("203.0.113.7")});
  ASSERT_FALSE(pass.has_value());
  const std::string quoted_forged = R"("evil\n2026/01/01 00:00:00 updated evil")";
  EXPECT_EQ(world.Messages(),
            (std::vector<std::string>{"pushing cloudflare update.",
                                      "updating " + quoted_forged + ".",
                                      "updated " + quoted_forged + "."}));
  const std::string quoted_huge = '"' + std::string(1024, 'x') + "\"... (1048576 bytes in all)";
  EXPECT_EQ(pass.error().message(),
            "cannot update cloudflare dns record " + quoted_huge + ": the zone has no A record "
            "named " + quoted_huge + " and the records file gives no id; create the A record at "
            "the provider first, or give its id in the records file");
}

TEST(UpdaterConcurrencyTest, OverlappingPassesEachSendTheirOwnAddress) {
  std::vector<ZoneRecord> configured_records;
  for (int i = 0; i < 4; ++i) configured_records.push_back(Named("r" + std::to_string(i)));
  TaskWorld world(configured_records);
  for (int i = 0; i < 4; ++i) {
    world.zone().Add(
        {{"id", "id-" + std::to_string(i)}, {"name", "r" + std::to_string(i)}, {"type", "A"}});
  }
  std::vector<ZoneRecord> upstream;
  for (int i = 0; i < 4; ++i) {
    upstream.push_back(Named("r" + std::to_string(i), "id-" + std::to_string(i), "A"));
  }
  world.context().upstream_records.Replace(upstream);

  PassSlots slots(kMaxPassesInProgress);
  const std::vector<std::string> addresses = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
  for (const std::string& address : addresses) {
    world.context().addresses.Send(AddressMessage{Ip(address)});
  }
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    ASSERT_TRUE(DispatchNext(world.context(), slots, StartThread).has_value());
  }
  PassSlotsPeer::WaitIdle(slots);

  std::map<std::string, int> patches_per_address;
  for (const testing::FakeRequest& r : world.provider().Requests()) {
    if (r.method == "PATCH") ++patches_per_address[json::parse(r.body)["content"]];
  }
  for (const std::string& address : addresses) EXPECT_EQ(patches_per_address[address], 4) << address;
  const std::vector<std::string> messages = world.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "cloudflare update pushed."), 3);
}

// Passes that overlap share the provider's rate. On a clock that stands
// still while any task works, so that no request is ever late, every provider
// request leaves exactly when the client's bucket lets it: one spacing after
// the one before, whichever pass sends it.
TEST(UpdaterConcurrencyTest, OverlappingPassesSendEveryRequestASpacingAfterTheLast) {
  constexpr int kRecords = 4;
  std::vector<ZoneRecord> configured_records;
  std::vector<ZoneRecord> upstream;
  for (int i = 0; i < kRecords; ++i) {
    configured_records.push_back(Named("r" + std::to_string(i)));
    upstream.push_back(Named("r" + std::to_string(i), "id-" + std::to_string(i), "A"));
  }
  testing::VirtualClock clock;
  TaskWorld world(clock, configured_records);
  for (const ZoneRecord& record : upstream) {
    world.zone().Add({{"id", record.id}, {"name", record.name}, {"type", "A"}});
  }
  world.context().upstream_records.Replace(upstream);

  PassSlots slots(kMaxPassesInProgress);
  const std::vector<std::string> addresses = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
  const TaskStarter start = clock.Starter();
  for (const std::string& address : addresses) {
    world.context().addresses.Send(AddressMessage{Ip(address)});
    ASSERT_TRUE(DispatchNext(world.context(), slots, start).has_value());
  }
  // Moves the time from wake-up to wake-up until every pass has ended.
  for (int jumps = 0;; ++jumps) {
    ASSERT_LT(jumps, 1000) << "the passes never ended";
    const Result<Clock::TimePoint> wake = clock.WaitUntilIdle(std::chrono::seconds(30));
    if (!wake) {
      ASSERT_EQ(wake.error().message(), "every task waits and none on the clock");
      break;
    }
    clock.AdvanceTo(*wake);
  }
  PassSlotsPeer::WaitIdle(slots);

  const std::vector<testing::FakeRequest> requests = world.provider().Requests();
  // A read and a patch per record and address.
  ASSERT_EQ(requests.size(), addresses.size() * kRecords * 2);
  std::vector<std::string> patched;
  for (const testing::FakeRequest& r : requests) {
    if (r.method == "PATCH") patched.push_back(json::parse(r.body)["content"]);
  }
  // The passes overlap: another address goes out before the first is done.
  const auto last_of_first = std::find(patched.rbegin(), patched.rend(), patched.front());
  EXPECT_TRUE(std::any_of(patched.begin(), last_of_first.base(),
                          [&](const std::string& a) { return a != patched.front(); }))
      << ::testing::PrintToString(patched);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].time - requests[i - 1].time, std::chrono::milliseconds(250)) << i;
  }
}

// Starters that stand for the system refusing a task, for memory running
// out while one is set up, and for a task that starts but is never run.
void RefuseThread(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}
void RefuseForLackOfMemory(std::function<void()>) { throw std::bad_alloc(); }
void RunInline(std::function<void()> body) { body(); }
void NeverRun(std::function<void()>) {}

std::string RefusedThreadReason() {
  return std::make_error_code(std::errc::resource_unavailable_try_again).message();
}

TEST(DispatcherTest, APassThatCannotStartGivesItsSlotBackAndLogsNothing) {
  struct Case {
    TaskStarter start;
    std::string want_error;
  };
  const Case cases[] = {
      {RefuseThread, "cannot start update pass: " + RefusedThreadReason()},
      {RefuseForLackOfMemory, "cannot start update pass: out of memory"},
  };
  for (const Case& c : cases) {
    TaskWorld world;
    PassSlots slots(kMaxPassesInProgress);
    world.context().addresses.Send(AddressMessage{Ip("192.0.2.1")});
    Result<void> dispatched = DispatchNext(world.context(), slots, c.start);
    ASSERT_FALSE(dispatched.has_value());
    EXPECT_EQ(dispatched.error().message(), c.want_error);
    EXPECT_EQ(PassSlotsPeer::Running(slots), 0u);
    EXPECT_EQ(BoundedQueuePeer::Size(world.context().addresses), 0u);
    EXPECT_TRUE(world.Messages().empty());
  }
}

// A task that cannot start, or memory running out inside one, ends the
// process as every fatal stop does: one line, status 1, and nothing else on
// standard error, where the test's log echoes its messages.
TEST(UpdaterDeathTest, ResourceFailuresEndInOneFatalLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    TaskStarter start;
    std::string out_of_memory_at;  // empty: memory lasts
    std::string want_line;
  };
  const Case cases[] = {
      {RefuseThread, "", "cannot start update pass: " + RefusedThreadReason()},
      {RunInline, "pushing cloudflare update.", "cannot run update pass: out of memory"},
      {NeverRun, "cloudflare update pushed.", "cannot run update dispatcher: out of memory"},
  };
  for (const Case& c : cases) {
    TaskWorld world;
    world.context().addresses.Send(AddressMessage{Ip("192.0.2.1")});
    world.EchoLogToStderr();
    if (!c.out_of_memory_at.empty()) world.RunOutOfMemoryAt(c.out_of_memory_at);
    EXPECT_EXIT(RunDispatcher(world.context(), c.start), ::testing::ExitedWithCode(1),
                "^" + c.want_line + "\n$");
  }
}

TEST(PassSlotsConcurrencyTest, APassBeyondTheBoundWaitsUntilAHeldPassLeaves) {
  constexpr std::size_t kHeld = kMaxPassesInProgress;
  TaskWorld world;
  PassSlots slots(kMaxPassesInProgress);
  // Each pass waits here before it runs; the test lets them go one by one.
  std::counting_semaphore<> go(0);
  std::atomic<std::size_t> started{0};
  std::vector<std::jthread> passes;  // touched by one dispatching thread at a time
  const TaskStarter hold = [&](std::function<void()> body) {
    ++started;
    passes.emplace_back([&go, body = std::move(body)] {
      go.acquire();
      body();
    });
  };
  std::jthread dispatcher;
  // Lets every pass go however the test ends, before the threads are joined.
  struct LetAllGo {
    std::counting_semaphore<>& go;
    ~LetAllGo() { go.release(kHeld + 1); }
  } let_all_go{go};

  for (std::size_t i = 0; i <= kHeld; ++i) {
    world.context().addresses.Send(AddressMessage{Ip("192.0.2." + std::to_string(i))});
  }
  for (std::size_t i = 0; i < kHeld; ++i) {
    ASSERT_TRUE(DispatchNext(world.context(), slots, hold).has_value());
  }
  dispatcher =
      std::jthread([&] { EXPECT_TRUE(DispatchNext(world.context(), slots, hold).has_value()); });
  // Either the next pass blocks for a slot, or (were there no bound) it starts.
  const auto counts = PassSlotsPeer::WaitFor(
      slots, [&](const auto& now) { return now.waiting == 1 || now.running > kHeld; });
  EXPECT_EQ(counts.running, kHeld);
  EXPECT_EQ(counts.waiting, 1u);
  EXPECT_EQ(started.load(), kHeld) << "a pass beyond the bound started";

  go.release();  // one held pass runs and leaves
  dispatcher.join();
  EXPECT_EQ(started.load(), kHeld + 1);
  EXPECT_EQ(PassSlotsPeer::Running(slots), kHeld);
}

}  // namespace
}  // namespace tarnvik
