#include "updater/updater.h"

#include <chrono>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "supervision/liveness.h"
#include "support/log.h"
#include "text/quote.h"

namespace tarnvik {

Result<void> RunUpdatePass(TaskContext& context, AddressMessage update) {
  context.log.Print("pushing cloudflare update.");
  for (std::size_t i = 0; i < context.configured_records.size(); ++i) {
    // Names come from the records file: quoted when they hold anything that
    // could forge or flood a log line.
    const std::string shown_name = QuoteUnlessPlain(context.configured_records.name(i));
    const std::string failed = "cannot update cloudflare dns record " + shown_name;
    // One whole version of the listing per record, whatever the poller does,
    // held only for the scan: a pass waiting on the pacer or the provider
    // keeps no replaced listing alive beside the poller's newer ones.
    Result<ZoneRecord> record = context.configured_records.PrepareForSend(
        i, update.address, *context.upstream_records.Load());
    if (!record) return Fail(record.error().Wrap(failed));
    const std::string id = record->id;
    context.log.Print("updating " + shown_name + ".");
    context.pacer.WaitForSlot();
    Result<void> patched =
        context.client.PatchRecord(context.zone_id, id, update.address.record_type(),
                                   std::move(*record));
    if (!patched) return Fail(patched.error().Wrap(failed));
    ReportProgress();
    context.log.Print("updated " + shown_name + ".");
  }
  return {};
}

void PassSlots::Enter() {
  MutexLock lock(mu_);
  // Counted as waiting only while blocked: the lock is released nowhere but
  // inside the wait, so nobody sees the count raised before or after it.
  ++counts_.waiting;
  changed_.NotifyAll();
  changed_.Wait(mu_, [&]() TARNVIK_REQUIRES(mu_) { return counts_.running < capacity_; });
  --counts_.waiting;
  ++counts_.running;
  changed_.NotifyAll();
}

void PassSlots::Leave() {
  MutexLock lock(mu_);
  --counts_.running;
  changed_.NotifyAll();
}

namespace {

// Shows the service manager, if one listens, that a pass wrote `address` to
// every configured record just now. Memory running out drops the message:
// the pass itself has succeeded.
void ShowPassDone(const TaskContext& context, const std::string& address) noexcept {
  if (!context.notifier.enabled()) return;
  try {
    const std::size_t records = context.configured_records.size();
    context.notifier.Status("last wrote " + address + " to " + std::to_string(records) +
                            (records == 1 ? " record at " : " records at ") +
                            Log::FormatTime(std::chrono::system_clock::now()));
  } catch (const std::bad_alloc&) {
    // Dropped: the manager keeps showing the previous pass.
  }
}

// The body of a pass's task: the pass, and its fatal stop.
void RunPassTask(TaskContext& context, PassSlots& slots, AddressMessage update) {
  try {
    Liveness::Watch watch(context.liveness);
    // Kept only for the service manager, to take no memory without one.
    const std::string address = context.notifier.enabled() ? update.address.text() : std::string();
    Result<void> pass = RunUpdatePass(context, std::move(update));
    if (!pass) context.log.Fatal(pass.error().message());
    ShowPassDone(context, address);
  } catch (const std::bad_alloc&) {
    context.log.Fatal("cannot run update pass: out of memory");
  }
  slots.Leave();
}

}  // namespace

Result<void> DispatchNext(TaskContext& context, PassSlots& slots, const TaskStarter& start) {
  // Waiting for an address, or for a pass to end, waits on other tasks; the
  // poller and the passes are watched themselves.
  ReportWaitingForWork();
  AddressMessage update = context.addresses.Receive();
  slots.Enter();
  ReportProgress();
  Result<void> started = StartTask(start, [&context, &slots, update = std::move(update)]() mutable {
    RunPassTask(context, slots, std::move(update));
  });
  if (!started) {
    slots.Leave();
    return Fail(started.error().Wrap("cannot start update pass"));
  }
  context.log.Print("cloudflare update pushed.");
  return {};
}

void RunDispatcher(TaskContext& context, const TaskStarter& start) {
  try {
    Liveness::Watch watch(context.liveness);
    PassSlots slots(kMaxPassesInProgress);
    for (;;) {
      Result<void> dispatched = DispatchNext(context, slots, start);
      if (!dispatched) context.log.Fatal(dispatched.error().message());
    }
  } catch (const std::bad_alloc&) {
    context.log.Fatal("cannot run update dispatcher: out of memory");
  }
}

}  // namespace tarnvik
