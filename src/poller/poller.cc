#include "poller/poller.h"

#include <new>
#include <utility>

#include "poller/address_lookup.h"
#include "poller/ticker.h"
#include "supervision/liveness.h"
#include "text/quote.h"

namespace tarnvik {

Result<void> RunPollCycle(TaskContext& context) {
  context.log.Print("refreshing public ip.");
  Result<IpAddress> address = LookUpPublicAddress(context.https, context.address_service_url);
  if (!address) return Fail(address.error());
  ReportProgress();
  // Checked to be an address, so plain; quoted all the same should the check
  // ever let through more than an address.
  context.log.Print("current public ip is " + QuoteUnlessPlain(address->text()) + ".");

  context.pacer.WaitForSlot();
  Result<std::vector<ZoneRecord>> listing =
      context.client.ListRecords(context.zone_id, ZoneRecord{});
  context.upstream_records.Replace(listing ? std::move(*listing) : std::vector<ZoneRecord>{});
  if (!listing) return Fail(listing.error().Wrap("cannot get upstream records"));

  // A full queue waits for update passes, which are watched themselves.
  ReportWaitingForWork();
  context.addresses.Send(AddressMessage{std::move(*address)});
  ReportProgress();
  context.log.Print("sent record update.");
  return {};
}

void RunPoller(TaskContext& context, Clock::Duration period) {
  try {
    Liveness::Watch watch(context.liveness);
    Ticker ticker(context.clock, period);
    for (;;) {
      ReportWaitingUntil(ticker.next_due());
      ticker.WaitForTick();
      ReportProgress();
      Result<void> cycle = RunPollCycle(context);
      if (!cycle) context.log.Fatal(cycle.error().message());
    }
  } catch (const std::bad_alloc&) {
    context.log.Fatal("cannot run public ip poller: out of memory");
  }
}

}  // namespace tarnvik
