#include "app/main.h"

#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api_token.h"
#include "app/flags.h"
#include "poller/address_lookup.h"
#include "poller/poller.h"
#include "poller/ticker.h"
#include "provider/provider_client.h"
#include "records/zone_record.h"
#include "shared_state/shared_objects.h"
#include "shared_state/task_context.h"
#include "supervision/service_notifier.h"
#include "supervision/watchdog.h"
#include "support/clock.h"
#include "support/file.h"
#include "support/log.h"
#include "support/platform.h"
#include "support/task.h"
#include "text/quote.h"
#include "updater/updater.h"

namespace tarnvik {

Result<void> StartWorkers(const TaskStarter& start, std::function<void()> poller,
                          std::function<void()> dispatcher) {
  Result<void> started = StartTask(start, std::move(poller));
  if (!started) return Fail(started.error().Wrap("cannot start public ip poller"));
  started = StartTask(start, std::move(dispatcher));
  if (!started) return Fail(started.error().Wrap("cannot start update dispatcher"));
  return {};
}

Result<std::string> ChooseApiToken(std::string from_command_line, const VariableLookup& variable) {
  if (!from_command_line.empty()) return from_command_line;
  const std::optional<std::string> credential = CredentialTokenFile(variable);
  if (!credential) return from_command_line;
  return ReadTokenFile(*credential, QuoteUnlessPlain(*credential));
}

namespace {

// The largest records file that is read. A file of thousands of records is
// far smaller; the bound keeps a wrong path, such as a device that never
// ends, from filling memory before the program gives up.
constexpr std::size_t kMaxRecordsFileSize = std::size_t{1} << 20;

// Builds the shared objects, starts the tasks and waits for ever; returns
// only if that wait ends, which nothing makes it do. Every object here lives
// until the process ends: a fatal stop ends it without running destructors.
void StartUpAndWait(const Settings& settings, Log& log) {
  SteadyClock clock;
  SharedObjects shared(clock);

  Result<void> usable = shared.https().CheckOptions();
  if (!usable) log.Fatal(usable.error().Wrap("cannot create https client").message());

  Result<std::string> token = ChooseApiToken(settings.api_token, platform::EnvironmentVariable);
  if (!token) log.Fatal(token.error().message());
  Result<std::unique_ptr<ProviderClient>> client =
      NewProviderClient(std::move(*token), shared.https(), clock);
  if (!client) log.Fatal(client.error().Wrap("cannot instantiate cloudflare client").message());

  Result<std::string> content = ReadWholeFile(settings.records_file, kMaxRecordsFileSize);
  if (!content) log.Fatal(content.error().Wrap("error reading reference file").message());

  Result<std::vector<ZoneRecord>> configured_records = ReadRecordsFile(*content);
  if (!configured_records) {
    log.Fatal(configured_records.error().Wrap("cannot marshal json from reference file").message());
  }

  Result<Clock::Duration> period = PollingPeriod(settings.frequency);
  if (!period) log.Fatal(period.error().message());

  const ServiceNotifier notifier = ServiceNotifier::FromEnvironment();
  TaskContext& context = shared.Bundle(std::move(*client), std::move(*configured_records), log,
                                       settings.zone_id, std::string(kAddressServiceUrl), notifier);
  // Made before the tasks start: from then on nothing here takes memory but
  // the text of a refused start, and no std::bad_alloc unwinds the objects
  // above from under a running task.
  std::promise<void> quit;
  const std::future<void> quit_received = quit.get_future();

  log.Print("starting up workers.");
  Result<void> started = StartWorkers(
      StartThread, [&context, poll_period = *period] { RunPoller(context, poll_period); },
      [&context] { RunDispatcher(context, StartThread); });
  if (!started) log.Fatal(started.error().message());
  log.Print("workers booted.");
  notifier.Ready("workers booted, no address written yet");

  if (const std::optional<Clock::Duration> limit = notifier.watchdog_limit()) {
    WatchTasks(clock, context.liveness, notifier, *limit);
  }
  quit_received.wait();
}

}  // namespace

int RunMain(int argc, char** argv) {
  // Before anything opens a descriptor: a stream left closed would lend its
  // number to the next file or socket, and the log would be written there.
  platform::PrepareStandardStreams();
  platform::UseOneMemoryPool();
  // The log takes no memory, so it stands before everything that does: memory
  // that runs out while the command line is parsed gives the same one line.
  Log log;
  try {
    const Settings settings = ParseCommandLine(argc, argv);
    log.Print("hello from tarnvik.");
    StartUpAndWait(settings, log);
  } catch (const std::bad_alloc&) {
    log.Fatal("cannot run start-up: out of memory");
  }
  return 1;
}

}  // namespace tarnvik
