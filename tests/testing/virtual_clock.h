// A clock for running the tasks through days of program time in minutes:
// time stands still while any task works and jumps to the earliest wake-up
// once every task waits.
#ifndef TARNVIK_TESTING_VIRTUAL_CLOCK_H_
#define TARNVIK_TESTING_VIRTUAL_CLOCK_H_

#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include "support/clock.h"
#include "support/error.h"
#include "support/mutex.h"
#include "support/task.h"

namespace tarnvik::testing {

// Tasks started through Starter() are watched. One driver thread calls
// WaitUntilIdle and AdvanceTo in turn; nothing else moves the time.
//
// A watched task counts as waiting while it sleeps on this clock, or while
// the system shows its thread blocked in a futex wait (a lock, a condition
// variable, a queue) that lasts across two looks some microseconds apart
// without the thread running in between; one woken from it that waits for
// a processor is not waiting. A task in an HTTPS exchange waits
// on a socket, not a futex, so time stands still until the exchange is over.
// At the second look no other thread of the process may be running either:
// a task may wait for a lock that a thread of the fakes holds (the memory
// allocator's, the TLS library's) while that thread is off the processor.
// Linux only: the looks read /proc/self/task; elsewhere WaitUntilIdle fails.
class VirtualClock final : public Clock {
 public:
  TimePoint Now() override;
  // Returns once AdvanceTo has reached `deadline`; at once when it has passed.
  void SleepUntil(TimePoint deadline) override;

  // Starts each task on a thread of its own that this clock watches until
  // the task's body returns. Throws like StartThread when the system
  // refuses a thread.
  TaskStarter Starter();

  // Waits, for at most `patience` of real time, until every watched task
  // waits, and returns the earliest deadline of the tasks that sleep on the
  // clock; time still stands then, and stays so until AdvanceTo. Fails with
  // a text naming the busy threads when the patience runs out, or with
  // "every task waits and none on the clock" when nothing could ever move
  // (seen so for 200 ms of real time).
  [[nodiscard]] Result<TimePoint> WaitUntilIdle(std::chrono::milliseconds patience);

  // Moves the time forward to `time` (never back) and wakes the tasks whose
  // deadline it reaches. Call only after WaitUntilIdle has returned.
  void AdvanceTo(TimePoint time);

 private:
  void Watch(int thread_id);
  void Unwatch(int thread_id);
  // Threads that are watched and not asleep on the clock.
  std::set<int> AwakeThreadsLocked() const TARNVIK_REQUIRES(mu_);

  // Written under mu_ by AdvanceTo, read without it by Now: the fakes'
  // threads stamp requests with Now, and a task must never queue behind
  // them for mu_, where it would look as if it waited for good.
  std::atomic<TimePoint> now_{TimePoint{}};

  Mutex mu_;
  CondVar time_moved_;  // signalled by AdvanceTo, waited on by sleepers
  CondVar changed_;  // a sleeper or a watched thread came or went
  // deadline -> thread id; left by the sleeper itself
  std::multimap<TimePoint, int> sleepers_ TARNVIK_GUARDED_BY(mu_);
  std::set<int> watched_ TARNVIK_GUARDED_BY(mu_);  // thread ids of the running tasks
  // tasks started whose thread has not yet been watched
  int starting_ TARNVIK_GUARDED_BY(mu_) = 0;
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_VIRTUAL_CLOCK_H_
