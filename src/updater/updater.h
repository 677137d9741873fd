// The record updater: one update pass over the configured records for every
// address the poller queues.
#ifndef TARNVIK_UPDATER_UPDATER_H_
#define TARNVIK_UPDATER_UPDATER_H_

#include <cstddef>

#include "shared_state/task_context.h"
#include "support/error.h"
#include "support/mutex.h"
#include "support/task.h"

namespace tarnvik {

namespace testing {
class PassSlotsPeer;  // reads the private state in tests
}  // namespace testing

// One update pass for `update`: logs "pushing cloudflare update.", then for
// each configured record in file order prepares it for the address
// (ConfiguredRecords::PrepareForSend, which chooses the record by
// ChooseRecordId), logs "updating <name>.", takes a pacer slot, patches the
// record at the provider provided the record there is the one meant, of the
// type the address's family needs (ProviderClient::PatchRecord, which checks
// it by CheckRecordMeant), and logs "updated <name>.". Stops at the first
// failure, before any request for that record when preparing it fails, and
// returns the whole fatal line "cannot update cloudflare dns record <name>:
// <cause>". The name appears in every line bare when plain, else quoted and
// cut by QuoteUnlessPlain.
[[nodiscard]] Result<void> RunUpdatePass(TaskContext& context, AddressMessage update);

// Admits a bounded number of passes at once. When passes fall behind, the
// dispatcher waits here, so the queue fills and the poller feels it, instead
// of threads piling up for as long as the program runs.
class PassSlots {
 public:
  explicit PassSlots(std::size_t capacity) : capacity_(capacity) {}

  // Blocks while `capacity` passes are running, then counts one more.
  void Enter();
  // Counts one pass less.
  void Leave();

 private:
  // Lets tests read the counts and wait for them to change.
  friend class testing::PassSlotsPeer;

  // The passes counted, which Enter reads to admit the next, and the callers
  // blocked in Enter for want of a slot, which only the tests read (a caller
  // is only ever counted waiting while it is blocked there).
  struct Counts {
    std::size_t running = 0;
    std::size_t waiting = 0;
  };

  const std::size_t capacity_;

  Mutex mu_;
  CondVar changed_;  // signalled whenever counts_ changes
  Counts counts_ TARNVIK_GUARDED_BY(mu_);
};

// How many update passes may run at once.
inline constexpr std::size_t kMaxPassesInProgress = 4;

// Takes the next address off the queue (waiting while it is empty), waits
// for a slot in `slots`, starts a pass for it with `start` as a task of its
// own and logs "cloudflare update pushed." without waiting for it; the pass
// gives its slot back when it ends. The pass's failure, or memory running
// out in it ("cannot run update pass: out of memory"), is a fatal stop; a
// pass that completes shows the service manager, if one listens, "last wrote
// <address> to <n> records at <date time>" ("1 record" for one). When the
// pass cannot be started, gives its slot back, logs nothing and fails with
// "cannot start update pass: <cause>".
[[nodiscard]] Result<void> DispatchNext(TaskContext& context, PassSlots& slots,
                                        const TaskStarter& start);

// The dispatcher task: DispatchNext for ever, at most kMaxPassesInProgress
// passes at once, started with `start`.
// A pass that cannot be started is a fatal stop, and so is memory running
// out in the dispatcher ("cannot run update dispatcher: out of memory").
[[noreturn]] void RunDispatcher(TaskContext& context, const TaskStarter& start);

}  // namespace tarnvik

#endif  // TARNVIK_UPDATER_UPDATER_H_
