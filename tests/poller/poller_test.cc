/*
 * Runs poll cycles against the fake services of a TaskWorld and checks what each leaves behind:
 * log messages, the stored record list, the queued address and the requests the provider saw. A
 * cycle asks for the address, then lists the zone's records, then queues the address, so a failure
 * at one step must keep the later ones from happening. Each test builds its own world, so queues
 * and lists do not carry over. The last test runs the poller itself in a child process, since it
 * is expected to end the process.
 */
#include "poller/poller.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/peers.h"
#include "testing/task_world.h"

namespace tarnvik {
namespace {

using testing::BoundedQueuePeer;
using testing::Reply;
using testing::TaskWorld;

ZoneRecord Upstream(std::string id, std::string name) {
  return ZoneRecord{.id = std::move(id), .name = std::move(name)};
}

TEST(PollCycleTest, LooksUpListsThenQueuesTheAddress) {
  TaskWorld world;
  for (int i = 0; i < 120; ++i) {  // three pages of 50
    world.zone().Add({{"id", "id-" + std::to_string(i)}, {"name", "n" + std::to_string(i)}});
  }
  ASSERT_TRUE(RunPollCycle(world.context()).has_value());
  EXPECT_EQ(world.Messages(), (std::vector<std::string>{"refreshing public ip.",
                                                        "current public ip is 198.51.100.7.",
                                                        "sent record update."}));
  EXPECT_EQ(world.context().addresses.Receive().address.text(), "198.51.100.7");
  const UpstreamRecords::List upstream = world.context().upstream_records.Load();
  ASSERT_EQ(upstream->size(), 120u);
  EXPECT_EQ(upstream->back().id, "id-119");
  // The 120 records arrive as pages of 50, 50 and 20, hence three requests; the last id checked
  // above shows that the short third page was kept too.
  EXPECT_EQ(world.provider().Requests().size(), 3u);
}

// The address travels as the service wrote it, however else it could be
// written: the log and the record get the service's own text.
TEST(PollCycleTest, QueuesAndLogsTheAddressInTheServicesOwnText) {
  // None of these spellings is the canonical one: the first two both mean 2001:db8::7 and the
  // third 2001:db8::a:b, so parsing and printing the address again anywhere on the way would
  // change the text.
  for (const std::string text : {"2001:DB8:0:0:0:0:0:7", "2001:db8::0.0.0.7", "2001:db8:0::a:B"}) {
    TaskWorld world;
    world.address_service().SetHandler(
        [&](const testing::FakeRequest&) { return Reply(200, R"({"ip":")" + text + R"("})"); });
    ASSERT_TRUE(RunPollCycle(world.context()).has_value()) << text;
    // Index 1 is the message after "refreshing public ip.", which opens every successful cycle.
    EXPECT_EQ(world.Messages()[1], "current public ip is " + text + ".");
    const IpAddress queued = world.context().addresses.Receive().address;
    EXPECT_EQ(queued.text(), text);
    EXPECT_EQ(queued.family(), AddressFamily::kIpv6) << text;
  }
}

// A cycle does not compare the address with the one before it. Nothing takes from the queue here,
// so its size equals the number of cycles run.
TEST(PollCycleTest, SameAddressIsQueuedEveryCycleAndAnEmptyZoneToo) {
  TaskWorld world;
  for (int cycle = 0; cycle < 3; ++cycle) ASSERT_TRUE(RunPollCycle(world.context()).has_value());
  EXPECT_EQ(BoundedQueuePeer::Size(world.context().addresses), 3u);
  EXPECT_TRUE(world.context().upstream_records.Load()->empty());
}

TEST(PollCycleTest, StatusIsNotExaminedButTheAnswerMustBeAnAddress) {
  struct Case {
    int status;
    std::string body;
    std::string want_error;  // empty: the cycle succeeds
  };
  // A body that is not JSON fails with the decoder's own text, while one that decodes to an
  // unusable address fails with that address quoted. The quoting escapes a line break, so the
  // answer cannot start a line of its own in the log, and cuts long text: of 2000 digits, 1024 are
  // shown along with the full length.
  const Case cases[] = {
      {500, R"({"ip":"203.0.113.9"})", ""},
      {503, "<html>busy</html>", "invalid character '<' looking for beginning of value"},
      {200, "", "unexpected end of JSON input"},
      {200, R"({"ip":null})", R"(cannot use public ip "": )"},
      {429, R"({"error": "Too Many Requests"})", R"(cannot use public ip "": )"},
      {200, R"({"ip":"1.2.3.4\nforged line"})", R"(cannot use public ip "1.2.3.4\nforged line": )"},
      {200, R"({"ip":"::1"})",
       R"(cannot use public ip "::1": a loopback address cannot be this machine's public address)"},
      {200, R"({"ip":")" + std::string(2000, '9') + R"("})",
       R"(cannot use public ip ")" + std::string(1024, '9') + R"("... (2000 bytes in all): )"},
  };
  for (const Case& c : cases) {
    TaskWorld world;
    world.address_service().SetHandler(
        [&](const testing::FakeRequest&) { return Reply(c.status, c.body); });
    Result<void> cycle = RunPollCycle(world.context());
    if (c.want_error.empty()) {
      EXPECT_TRUE(cycle.has_value()) << c.body;
      continue;
    }
    ASSERT_FALSE(cycle.has_value()) << c.body;
    EXPECT_TRUE(cycle.error().message().starts_with(c.want_error)) << cycle.error().message();
    EXPECT_EQ(BoundedQueuePeer::Size(world.context().addresses), 0u) << "nothing queued";
    // An unusable address ends the cycle before the provider is asked for anything.
    EXPECT_TRUE(world.provider().Requests().empty()) << "nothing listed";
  }
}

TEST(PollCycleTest, FailedListingStopsWithItsCauseAndStoresTheEmptyList) {
  TaskWorld world({}, "zone-1", "token-1");
  // The list starts with an old record so that finding it empty afterwards proves the failed
  // listing replaced it; starting empty would prove nothing.
  world.context().upstream_records.Replace({Upstream("old", "old.example.com")});
  world.provider().SetHandler([](const testing::FakeRequest&) {
    return Reply(403, R"({"success":false,"errors":[{"code":10000,"message":"Authentication error"}]})");
  });
  Result<void> cycle = RunPollCycle(world.context());
  ASSERT_FALSE(cycle.has_value());
  EXPECT_EQ(cycle.error().message(),
            "cannot get upstream records: request to the provider failed: "
            "HTTP status 403: insufficient permissions");
  EXPECT_TRUE(world.context().upstream_records.Load()->empty());
  EXPECT_EQ(BoundedQueuePeer::Size(world.context().addresses), 0u);
}

TEST(PollCycleTest, UnreachableAddressServiceNamesTheRequest) {
  TaskWorld world;
  // The URL is built while the service still runs, so the expected text does not depend on what a
  // stopped fake reports.
  const std::string url = world.address_service().BaseUrl() + "/?format=json";
  world.address_service().Stop();
  Result<void> cycle = RunPollCycle(world.context());
  ASSERT_FALSE(cycle.has_value());
  EXPECT_TRUE(cycle.error().message().starts_with("cannot get ip: Get " + url + ": "))
      << cycle.error().message();
}

// Memory running out inside the poller ends the process as every fatal stop
// does: one line, status 1, nothing else on standard error, where the test's
// log echoes its messages.
TEST(PollerDeathTest, OutOfMemoryEndsInOneFatalLine) {
  // In this style the child process runs the test again from its start, so threads that the world
  // starts exist there too; a plain fork would keep only the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TaskWorld world;
  world.EchoLogToStderr();
  world.RunOutOfMemoryAt("refreshing public ip.");
  // The pattern is anchored at both ends, so any further output fails the test, including an echo
  // of the message at which memory runs out.
  EXPECT_EXIT(RunPoller(world.context(), std::chrono::seconds(30)), ::testing::ExitedWithCode(1),
              "^cannot run public ip poller: out of memory\n$");
}

}  // namespace
}  // namespace tarnvik
