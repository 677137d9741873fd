/*
 * Wires the tasks' shared objects to two HTTPS fakes, one answered by a FakeZone and one with a
 * fixed address, and keeps the log in memory. The public constructors end in the private one,
 * which makes the CA and the fakes before the clients that need their certificate and URLs. The
 * log callback and the test's own calls share the messages and the switches under one mutex.
 */
#include "testing/task_world.h"

#include <cstdio>
#include <new>
#include <optional>

#include <gtest/gtest.h>

#include "testing/log_messages.h"

namespace tarnvik::testing {

// clock_ is not constructed yet at this point, but only a reference to it is bound; the
// constructor's body uses it once the members exist.
TaskWorld::TaskWorld(std::vector<ZoneRecord> configured_records, std::string zone_id,
                     std::string token)
    : TaskWorld(clock_, std::move(configured_records), std::move(zone_id), std::move(token)) {}

TaskWorld::TaskWorld(Clock& clock, std::vector<ZoneRecord> configured_records)
    : TaskWorld(clock, std::move(configured_records), "zone-1", "token-1") {}

TaskWorld::TaskWorld(Clock& clock, std::vector<ZoneRecord> configured_records,
                     std::string zone_id, std::string token)
    : task_clock_(clock) {
  Result<std::unique_ptr<TestCa>> ca = TestCa::Create();
  EXPECT_TRUE(ca.has_value());
  // After a throw here ~TaskWorld does not run, but the members are destroyed, which restores the
  // environment.
  if (!ca) throw std::runtime_error(ca.error().message());
  ca_ = std::move(*ca);
  env_.UnsetProxyVariables();
  env_.Set("SSL_CERT_FILE", ca_->ca_cert_file());
  // OpenSSL reads this as a further source of trusted certificates, beside the file set above.
  env_.Unset("SSL_CERT_DIR");

  const HttpsFakeOptions options{.cert_file = ca_->server_cert_file(),
                                 .key_file = ca_->server_key_file(),
                                 .clock = &task_clock_};
  Result<std::unique_ptr<HttpsFake>> provider = HttpsFake::Start(options);
  Result<std::unique_ptr<HttpsFake>> address_service = HttpsFake::Start(options);
  if (!provider || !address_service) throw std::runtime_error("cannot start the fakes");
  provider_ = std::move(*provider);
  address_service_ = std::move(*address_service);
  zone_ = std::make_unique<FakeZone>(zone_id, token);
  // zone_ is declared before provider_ and so outlives the fake whose handler calls it.
  provider_->SetHandler([this](const FakeRequest& request) { return zone_->Handle(request); });
  address_service_->SetHandler(
      [](const FakeRequest&) { return Reply(200, R"({"ip":"198.51.100.7"})"); });

  log_ = std::make_unique<Log>([this](std::string_view line) {
    MutexLock lock(mu_);
    if (line.ends_with('\n')) line.remove_suffix(1);
    const std::optional<std::string_view> unstamped = WithoutLogStamp(line);
    const std::string message =
        unstamped ? std::string(*unstamped) : "UNSTAMPED " + std::string(line);
    // Compares the whole message without its stamp. The switch is not cleared, so each later match
    // throws too.
    if (out_of_memory_at_ == message) throw std::bad_alloc();
    messages_.emplace_back(message);
    if (echo_) std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    return 0;
  });
  shared_ = std::make_unique<SharedObjects>(task_clock_);
  context_ =
      &shared_->Bundle(std::make_unique<ProviderClient>(token, provider_->BaseUrl() + "/client/v4",
                                                        shared_->https(), task_clock_),
                       std::move(configured_records), *log_, zone_id,
                       address_service_->BaseUrl() + "/?format=json", notifier_);
}

TaskWorld::~TaskWorld() {
  // Clients first, so the fakes need not wait for kept-alive connections.
  shared_.reset();
}

std::vector<std::string> TaskWorld::Messages() {
  // The copy is made under the lock, so a test can look through it while other threads go on
  // logging.
  MutexLock lock(mu_);
  return messages_;
}

void TaskWorld::RunOutOfMemoryAt(std::string message) {
  MutexLock lock(mu_);
  out_of_memory_at_ = std::move(message);
}

void TaskWorld::EchoLogToStderr() {
  MutexLock lock(mu_);
  echo_ = true;
}

}  // namespace tarnvik::testing
