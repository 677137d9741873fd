#include "poller/poller.h"

#include <new>
#include <utility>

#include "poller/address_lookup.h"
#include "poller/ticker.h"
#include "support/liveness.h"
#include "support/quote.h"

namespace tarnvik {

Result<void> RunPollCycle(IPify& ipy) {
  ipy.log.Print("refreshing public ip.");
  Result<std::string> address = LookUpPublicAddress(ipy.https, ipy.addressServiceUrl);
  if (!address) return Fail(address.error());
  ReportProgress();
  // Checked to be an address, so plain; quoted all the same should the check
  // ever let through more than an address.
  ipy.log.Print("current public ip is " + QuoteUnlessPlain(*address) + ".");

  ipy.limiter.WaitForSlot();
  Result<std::vector<ZoneRecord>> listing = ipy.client.ListRecords(ipy.zoneId, ZoneRecord{});
  ipy.upstreamRecords.Replace(listing ? std::move(*listing) : std::vector<ZoneRecord>{});
  if (!listing) return Fail(listing.error().Wrap("cannot get upstream records"));

  // A full queue waits for update passes, which are watched themselves.
  ReportWaitingForWork();
  ipy.c.Send(IP{std::move(*address)});
  ReportProgress();
  ipy.log.Print("sent record update.");
  return {};
}

void findIPAddress(IPify& ipy, Clock::Duration period) {
  try {
    Liveness::Watch watch(ipy.liveness);
    Ticker ticker(ipy.clock, period);
    for (;;) {
      ReportWaitingUntil(ticker.next_due());
      ticker.WaitForTick();
      ReportProgress();
      Result<void> cycle = RunPollCycle(ipy);
      if (!cycle) ipy.log.Fatal(cycle.error().message());
    }
  } catch (const std::bad_alloc&) {
    ipy.log.Fatal("cannot run public ip poller: out of memory");
  }
}

}  // namespace tarnvik
