#include "app/main.h"

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/flags.h"
#include "poller/address_lookup.h"
#include "poller/ipify.h"
#include "poller/poller.h"
#include "poller/ticker.h"
#include "provider/https_client.h"
#include "provider/provider_client.h"
#include "records/record_lists.h"
#include "records/zone_record.h"
#include "support/bounded_queue.h"
#include "support/clock.h"
#include "support/file.h"
#include "support/log.h"
#include "support/request_pacer.h"
#include "updater/updater.h"

namespace tarnvik {

int RunMain(int argc, char** argv) {
  const Settings settings = ParseCommandLine(argc, argv);

  // Every object below lives until the process ends: this function never
  // returns, and a fatal stop ends the process without running destructors.
  Log log;
  log.Print("hello from tarnvik.");

  SteadyClock clock;
  RequestPacer limiter(clock, 4);
  AddressQueue queue(kAddressQueueCapacity);
  HttpsClient https;

  Result<std::unique_ptr<ProviderClient>> client = NewProviderClient(settings.apiToken, https, clock);
  if (!client) log.Fatal(client.error().Wrap("cannot instantiate cloudflare client").message());

  Result<std::string> content = ReadWholeFile(settings.filePath);
  if (!content) log.Fatal(content.error().Wrap("error reading reference file").message());

  Result<std::vector<ZoneRecord>> records = ReadRecordsFile(*content);
  if (!records) log.Fatal(records.error().Wrap("cannot marshal json from reference file").message());

  Result<Clock::Duration> period = PollingPeriod(settings.frequency);
  if (!period) log.Fatal(period.error().message());

  ConfiguredRecords internal_records(std::move(*records));
  UpstreamRecords upstream_records;
  IPify ipy{
      .client = **client,
      .c = queue,
      .log = log,
      .https = https,
      .clock = clock,
      .limiter = limiter,
      .internalRecords = internal_records,
      .upstreamRecords = upstream_records,
      .zoneId = settings.zoneId,
      .addressServiceUrl = std::string(kAddressServiceUrl),
  };

  log.Print("starting up workers.");
  std::thread([&ipy, poll_period = *period] { findIPAddress(ipy, poll_period); }).detach();
  std::thread([&ipy] { updateCloudflare(ipy); }).detach();
  log.Print("workers booted.");

  // Nothing ever ends this wait; the process ends by a fatal stop or a kill.
  std::promise<void> quit;
  quit.get_future().wait();
  return 1;
}

}  // namespace tarnvik
