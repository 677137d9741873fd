// The public address poller: every period, look up the public address,
// refresh the zone's listing and queue the address for the updater.
#ifndef TARNVIK_POLLER_POLLER_H_
#define TARNVIK_POLLER_POLLER_H_

#include "shared_state/task_context.h"
#include "support/clock.h"
#include "support/error.h"

namespace tarnvik {

// Runs one cycle: logs "refreshing public ip.", looks the address up, logs
// "current public ip is <address>.", takes one pacer slot, replaces the
// upstream listing with the zone's records, queues the address (waiting
// while the queue is full) and logs "sent record update.". On failure returns
// the whole fatal line: the lookup's own, or "cannot get upstream records:
// <cause>", in which case the upstream listing is replaced by an empty one
// and nothing is queued.
[[nodiscard]] Result<void> RunPollCycle(TaskContext& context);

// The poller task: one cycle per tick of a timer with `period`, the first one
// period after it starts. Never returns; a failed cycle is a fatal stop, and
// so is memory running out ("cannot run public ip poller: out of memory").
[[noreturn]] void RunPoller(TaskContext& context, Clock::Duration period);

}  // namespace tarnvik

#endif  // TARNVIK_POLLER_POLLER_H_
