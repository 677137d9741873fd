#include "updater/updater.h"

#include <string>
#include <thread>
#include <utility>

namespace tarnvik {

Result<void> pushUpdate(IPify& ipy, IP update) {
  ipy.log.Print("pushing cloudflare update.");
  for (std::size_t i = 0; i < ipy.internalRecords.size(); ++i) {
    // One whole version of the listing per record, whatever the poller does.
    const UpstreamRecords::List upstream = ipy.upstreamRecords.Load();
    ZoneRecord record = ipy.internalRecords.PrepareForSend(i, update.IP, *upstream);
    const std::string name = record.name;
    const std::string id = record.id;
    ipy.log.Print("updating " + name + ".");
    ipy.limiter.acquire();
    Result<void> patched = ipy.client.PatchRecord(ipy.zoneId, id, std::move(record));
    if (!patched) {
      return Fail(patched.error().Wrap("cannot update cloudflare dns record " + name));
    }
    ipy.log.Print("updated " + name + ".");
  }
  return {};
}

void PassSlots::Enter() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return running_ < capacity_; });
  ++running_;
}

void PassSlots::Leave() {
  std::lock_guard lock(mu_);
  --running_;
  changed_.notify_all();
}

void PassSlots::WaitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return running_ == 0; });
}

void DispatchNext(IPify& ipy, PassSlots& slots) {
  IP update = ipy.c.Receive();
  slots.Enter();
  std::thread([&ipy, &slots, update = std::move(update)]() mutable {
    Result<void> pass = pushUpdate(ipy, std::move(update));
    if (!pass) ipy.log.Fatal(pass.error().message());
    slots.Leave();
  }).detach();
  ipy.log.Print("cloudflare update pushed.");
}

void updateCloudflare(IPify& ipy) {
  PassSlots slots(kMaxPassesInProgress);
  for (;;) DispatchNext(ipy, slots);
}

}  // namespace tarnvik
