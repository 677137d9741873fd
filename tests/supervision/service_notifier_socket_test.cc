// What the notifier puts on a real local socket.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "supervision/service_notifier.h"
#include "testing/child_process.h"
#include "testing/notification_listener.h"

namespace tarnvik {
namespace {

using std::chrono::milliseconds;
using testing::NotificationListener;

constexpr milliseconds kWait(2000);

void ExpectMessagesOnSocket(const std::string& name) {
  Result<std::unique_ptr<NotificationListener>> listener = NotificationListener::Bind(name);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  const ServiceNotifier notifier(name, std::nullopt);

  notifier.Ready("workers booted");
  EXPECT_EQ((*listener)->Receive(kWait), "READY=1\nSTATUS=workers booted");
  // A line break from outside (an address, say) must not start a message
  // line of its own.
  notifier.Status("last wrote 198.51.100.7\nREADY=1\rx");
  EXPECT_EQ((*listener)->Receive(kWait), "STATUS=last wrote 198.51.100.7 READY=1 x");
  notifier.Ping();
  EXPECT_EQ((*listener)->Receive(kWait), "WATCHDOG=1");
}

TEST(ServiceNotifierSocketTest, SendsOneDatagramPerMessageToAPath) {
  ExpectMessagesOnSocket(testing::MakeTempDir() + "/notify");
}

TEST(ServiceNotifierSocketTest, SendsToAnAbstractName) {
  ExpectMessagesOnSocket("@tarnvik-notify-test-" + std::to_string(getpid()));
}

TEST(ServiceNotifierSocketTest, AListenerThatStopsReadingNeverStallsTheSender) {
  const std::string name = testing::MakeTempDir() + "/notify";
  Result<std::unique_ptr<NotificationListener>> listener = NotificationListener::Bind(name);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  // Far more than a local socket queues (ten datagrams by default), on a
  // thread of its own so that a stalled send fails the test instead of
  // hanging it.
  auto sent_all = std::make_shared<std::promise<void>>();
  std::future<void> finished = sent_all->get_future();
  std::thread([name, sent_all] {
    const ServiceNotifier notifier(name, std::nullopt);
    for (int i = 0; i < 200; ++i) notifier.Ping();
    sent_all->set_value();
  }).detach();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ((*listener)->Receive(kWait), "WATCHDOG=1");
}

}  // namespace
}  // namespace tarnvik
