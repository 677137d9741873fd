// Everything the poller and the update passes share, wired to loopback fakes
// and a fake clock, for running the tasks' bodies inside a test.
#ifndef TARNVIK_TESTING_TASK_WORLD_H_
#define TARNVIK_TESTING_TASK_WORLD_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared_state/shared_objects.h"
#include "shared_state/task_context.h"
#include "support/mutex.h"
#include "testing/fake_clock.h"
#include "testing/fake_zone.h"
#include "testing/https_fake.h"
#include "testing/scoped_env.h"
#include "testing/test_ca.h"

namespace tarnvik::testing {

class TaskWorld {
 public:
  // Starts the fakes; the zone accepts `token`, the address service answers
  // {"ip":"198.51.100.7"}. The tasks run on the world's own FakeClock, which
  // also stamps each request the fakes receive. Throws std::runtime_error
  // when the test CA or a fake cannot start, so that no test body runs on
  // half a world; a CA that cannot be made also fails the test with its
  // reason (EXPECT).
  explicit TaskWorld(std::vector<ZoneRecord> configured_records = {},
                     std::string zone_id = "zone-1", std::string token = "token-1");
  // The same on `clock` rather than the world's own FakeClock: the tasks
  // wait on it and the fakes stamp each request with its time.
  TaskWorld(Clock& clock, std::vector<ZoneRecord> configured_records);
  ~TaskWorld();

  TaskContext& context() { return *context_; }
  FakeZone& zone() { return *zone_; }
  HttpsFake& provider() { return *provider_; }
  HttpsFake& address_service() { return *address_service_; }
  // The world's own clock; unused when another was given.
  FakeClock& clock() { return clock_; }

  // The messages logged so far, without their date and time; a line without
  // them is kept as "UNSTAMPED <line>".
  std::vector<std::string> Messages();

  // From now on logging `message` throws std::bad_alloc, as if memory ran
  // out right there, and the message is not logged.
  void RunOutOfMemoryAt(std::string message);
  // From now on every message logged also goes to standard error, without
  // its date and time, where a death test can read it.
  void EchoLogToStderr();

 private:
  TaskWorld(Clock& clock, std::vector<ZoneRecord> configured_records, std::string zone_id,
            std::string token);

  FakeClock clock_;
  Clock& task_clock_;  // clock_ or the one given
  ScopedEnv env_;
  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<FakeZone> zone_;
  std::unique_ptr<HttpsFake> provider_;
  std::unique_ptr<HttpsFake> address_service_;

  Mutex mu_;
  std::vector<std::string> messages_ TARNVIK_GUARDED_BY(mu_);
  std::optional<std::string> out_of_memory_at_ TARNVIK_GUARDED_BY(mu_);
  bool echo_ TARNVIK_GUARDED_BY(mu_) = false;

  std::unique_ptr<Log> log_;
  const ServiceNotifier notifier_;  // sends nothing
  std::unique_ptr<SharedObjects> shared_;
  TaskContext* context_ = nullptr;  // Owned by shared_.
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_TASK_WORLD_H_
