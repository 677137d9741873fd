// The real binary under a stand-in service manager: it reports ready, shows
// what it last wrote, and pings the watchdog only while its tasks progress.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_on_fake_internet.h"
#include "support/mutex.h"
#include "testing/child_process.h"
#include "testing/fake_internet.h"
#include "testing/log_messages.h"
#include "testing/notification_listener.h"

namespace tarnvik {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::NotificationListener;

constexpr char kToken[] = "notify-token-3f7a";
constexpr char kPing[] = "WATCHDOG=1";
// The watchdog limit the tests give: pings are due every half of it.
constexpr milliseconds kWatchdogLimit(1000);

struct Heard {
  steady_clock::time_point at;
  std::string message;
};

// The longest time between two pings among `heard`, from `from` to `to`
// (the bounds count as pings, so silence at either end counts too).
milliseconds LongestSilence(const std::vector<Heard>& heard, steady_clock::time_point from,
                            steady_clock::time_point to) {
  steady_clock::time_point last = from;
  milliseconds longest(0);
  for (const Heard& h : heard) {
    if (h.message != kPing || h.at < from || h.at > to) continue;
    longest = std::max(longest, std::chrono::duration_cast<milliseconds>(h.at - last));
    last = h.at;
  }
  return std::max(longest, std::chrono::duration_cast<milliseconds>(to - last));
}

// How many pings among `heard` came from `from` to `to`.
int PingsBetween(const std::vector<Heard>& heard, steady_clock::time_point from,
                 steady_clock::time_point to) {
  int count = 0;
  for (const Heard& h : heard) {
    if (h.message == kPing && h.at >= from && h.at <= to) ++count;
  }
  return count;
}

class ServiceNotifyTest : public testing::ProgramOnFakeInternetTest {
 protected:
  ServiceNotifyTest() : ProgramOnFakeInternetTest(kToken) {}

  void SetUp() override {
    ProgramOnFakeInternetTest::SetUp();
    if (HasFatalFailure()) return;
    internet_->zone().Add({{"id", "id-a"}, {"name", "a.example.com"}, {"type", "A"}});
    Result<std::unique_ptr<NotificationListener>> listener =
        NotificationListener::Bind(dir_ + "/notify");
    ASSERT_TRUE(listener.has_value()) << listener.error().message();
    listener_ = std::move(*listener);
  }

  void StartProgram(int frequency, std::chrono::microseconds watchdog_limit = kWatchdogLimit) {
    ProgramOnFakeInternetTest::StartProgram(
        R"([{"name":"a.example.com"}])", frequency,
        {{"NOTIFY_SOCKET", listener_->name()},
         {"WATCHDOG_USEC", std::to_string(watchdog_limit.count())}});
  }

  // Records every message until `enough` holds for those heard or `limit`
  // has passed; returns whether `enough` held.
  template <class Enough>
  bool ListenUntil(Enough enough, seconds limit) {
    const steady_clock::time_point end = steady_clock::now() + limit;
    while (!enough(heard_)) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now());
      if (left <= milliseconds(0)) return false;
      std::optional<std::string> message = listener_->Receive(left);
      if (message) heard_.push_back({steady_clock::now(), std::move(*message)});
    }
    return true;
  }

  // Listens for `span`, whatever comes.
  void ListenFor(milliseconds span) {
    const steady_clock::time_point end = steady_clock::now() + span;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now());
      if (left <= milliseconds(0)) return;
      std::optional<std::string> message = listener_->Receive(left);
      if (message) heard_.push_back({steady_clock::now(), std::move(*message)});
    }
  }

  std::unique_ptr<NotificationListener> listener_;
  std::vector<Heard> heard_;
};

TEST_F(ServiceNotifyTest, HealthyRunIsReadyShowsItsLastWriteAndKeepsPinging) {
  // A period of several limits: the poller waiting for its tick and the
  // dispatcher waiting for an address must not look stuck.
  StartProgram(3);
  ASSERT_TRUE(ListenUntil([](const std::vector<Heard>& h) { return !h.empty(); }, seconds(10)))
      << child_->Stdout();
  EXPECT_EQ(heard_.front().message, "READY=1\nSTATUS=workers booted, no address written yet");
  // Ready only once the log says so.
  EXPECT_NE(child_->Stdout().find("workers booted."), std::string::npos) << child_->Stdout();

  // The pass's status ends in the time of the write, stamped as the log is.
  const auto is_pass_status = [](std::string_view message) {
    constexpr std::string_view kWrote = "STATUS=last wrote 198.51.100.7 to 1 record at ";
    if (!message.starts_with(kWrote)) return false;
    const std::string stamp = std::string(message.substr(kWrote.size())) + " ";
    const std::optional<std::string_view> after = testing::WithoutLogStamp(stamp);
    return after && after->empty();
  };
  std::size_t status_at = 0;
  const bool written = ListenUntil(
      [&](const std::vector<Heard>& h) {
        for (std::size_t i = 0; i < h.size(); ++i) {
          if (is_pass_status(h[i].message)) status_at = i;
        }
        return status_at > 0;
      },
      seconds(20));
  ASSERT_TRUE(written) << child_->Stdout();
  EXPECT_NE(child_->Stdout().find("updated a.example.com."), std::string::npos);

  ListenFor(milliseconds(2500));
  const steady_clock::time_point ready_at = heard_.front().at;
  // Pings every half limit from start-up on, through the first pass and after.
  EXPECT_LT(LongestSilence(heard_, ready_at, heard_.back().at), kWatchdogLimit)
      << child_->Stdout();
  for (const Heard& h : heard_) {
    EXPECT_TRUE(h.message == kPing || h.message.starts_with("STATUS=") ||
                h.message.starts_with("READY=1\n"))
        << h.message;
  }
}

TEST_F(ServiceNotifyTest, AStuckPassStopsThePingsUntilItMovesAgain) {
  // The first patch is held until the test lets it go (10 s at most); the
  // poller and later passes carry on meanwhile.
  struct Hold {
    Mutex mu;
    CondVar changed;
    bool taken TARNVIK_GUARDED_BY(mu) = false;
    bool held TARNVIK_GUARDED_BY(mu) = false;
    bool released TARNVIK_GUARDED_BY(mu) = false;
  };
  auto hold = std::make_shared<Hold>();
  internet_->InterceptProvider([hold](const FakeRequest& request) -> std::optional<FakeResponse> {
    if (request.method != "PATCH") return std::nullopt;
    MutexLock lock(hold->mu);
    if (hold->taken) return std::nullopt;
    hold->taken = hold->held = true;
    hold->changed.NotifyAll();
    hold->changed.WaitFor(hold->mu, seconds(10),
                          [&]() TARNVIK_REQUIRES(hold->mu) { return hold->released; });
    return std::nullopt;
  });
  const auto release = [hold] {
    MutexLock lock(hold->mu);
    hold->released = true;
    hold->changed.NotifyAll();
  };

  StartProgram(1);
  {
    MutexLock lock(hold->mu);
    ASSERT_TRUE(hold->changed.WaitFor(hold->mu, seconds(20),
                                      [&]() TARNVIK_REQUIRES(hold->mu) { return hold->held; }))
        << child_->Stdout();
  }
  const steady_clock::time_point held_at = steady_clock::now();
  ListenFor(milliseconds(4000));
  const steady_clock::time_point released_at = steady_clock::now();
  const std::size_t cycles_while_held = [&] {
    std::size_t count = 0;
    const std::string out = child_->Stdout();
    for (std::size_t at = out.find("refreshing public ip."); at != std::string::npos;
         at = out.find("refreshing public ip.", at + 1)) {
      ++count;
    }
    return count;
  }();
  release();
  const bool resumed = ListenUntil(
      [&](const std::vector<Heard>& h) {
        return !h.empty() && h.back().at > released_at && h.back().message == kPing;
      },
      seconds(5));

  // Before the hold the pass was progressing, so pings went on for at most
  // one limit (plus the pause between checks) after its last step; then none
  // while it was held, however busy the poller was.
  EXPECT_EQ(PingsBetween(heard_, held_at + kWatchdogLimit + milliseconds(500), released_at), 0)
      << "pings went on while the pass was stuck";
  EXPECT_GE(cycles_while_held, 3u) << child_->Stdout();
  ASSERT_TRUE(resumed) << "no ping once the pass moved again\n" << child_->Stdout();
  EXPECT_LT(heard_.back().at - released_at, milliseconds(1500));
  EXPECT_FALSE(child_->WaitForExit(milliseconds(0)).has_value()) << child_->Stdout();
}

// However short the limit the manager asks for, the program checks no more
// often than every 100 ms rather than ping in a busy loop.
TEST_F(ServiceNotifyTest, ATinyLimitIsPingedNoMoreOftenThanEveryTenthOfASecond) {
  // A period far beyond the test: no pass is busy meanwhile, so every check pings.
  StartProgram(3600, std::chrono::microseconds(1));
  ASSERT_TRUE(ListenUntil([](const std::vector<Heard>& h) { return !h.empty(); }, seconds(10)))
      << child_->Stdout();
  const steady_clock::time_point ready_at = heard_.front().at;
  ListenFor(milliseconds(2000));
  const steady_clock::time_point end = steady_clock::now();
  const int pings = PingsBetween(heard_, ready_at, end);
  EXPECT_LE(pings, (end - ready_at) / milliseconds(100) + 3);
  EXPECT_GE(pings, 5) << "it must still ping";
  EXPECT_LT(child_->Usage().cpu_seconds, 1.0);
}

}  // namespace
}  // namespace tarnvik
