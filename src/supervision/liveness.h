// Liveness: whether the program's tasks are still making progress, so that a
// watchdog can stop vouching for a process in which one of them hangs.
#ifndef TARNVIK_SUPERVISION_LIVENESS_H_
#define TARNVIK_SUPERVISION_LIVENESS_H_

#include <list>

#include "support/clock.h"
#include "support/mutex.h"

namespace tarnvik {

// Tracks the tasks that are running and whether each one is making progress.
// Each task is in one of three states: busy (it must keep reporting
// progress), waiting for work that other tasks bring (not watched: those
// tasks are), or waiting for a point in time (watched against that time).
// Safe to use from every task at once.
class Liveness {
 public:
  // Reads the time from `clock`, which must outlive this object.
  explicit Liveness(Clock& clock) : clock_(clock) {}
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  // One task's entry; see below.
  class Watch;

  // Returns whether the program looks alive at this moment: every busy task
  // has reported progress within `limit`, and no task waiting for a point in
  // time is more than `limit` past it. Tasks waiting for work do not count.
  [[nodiscard]] bool AllProgressing(Clock::Duration limit);

 private:
  enum class State { kBusy, kWaitingForWork, kWaitingUntil };
  struct Entry {
    State state = State::kBusy;
    // kBusy: the last progress; kWaitingUntil: the time waited for.
    Clock::TimePoint time;
  };

  // Sets the state of the entry at `entry`.
  void Set(std::list<Entry>::iterator entry, State state, Clock::TimePoint time)
      TARNVIK_EXCLUDES(mu_);

  Clock& clock_;

  Mutex mu_;
  // Each Watch keeps an iterator to its own Entry, which is still read and
  // written only under mu_.
  std::list<Entry> entries_ TARNVIK_GUARDED_BY(mu_);
};

// One task's entry in a Liveness, held for as long as the object lives, busy and
// progressing as of its construction. It becomes the calling thread's
// entry, which the Report* functions below act on, until it is destroyed
// (then the thread's previous entry, if any, is its entry again). Create
// and destroy it on the same thread. Throws std::bad_alloc when memory
// runs out.
class Liveness::Watch {
 public:
  explicit Watch(Liveness& liveness);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  friend void ReportProgress();
  friend void ReportWaitingForWork();
  friend void ReportWaitingUntil(Clock::TimePoint due);

  void MarkProgress();
  void MarkWaitingForWork();
  void MarkWaitingUntil(Clock::TimePoint due);

  Liveness& liveness_;
  Watch* const previous_;  // the thread's entry before this one
  std::list<Entry>::iterator entry_;
};

// Each of these acts on the calling thread's Watch and does nothing on a
// thread without one, so code shared by several tasks can report its steps
// without knowing who runs it.

// Marks the calling thread's task busy, with progress now.
void ReportProgress();

// Marks the calling thread's task as waiting for work that other tasks bring
// (a message, a free slot); it is not watched until it reports progress.
void ReportWaitingForWork();

// Marks the calling thread's task as waiting until `due`; it counts as stuck
// once the time is further past `due` than the limit it is checked against.
void ReportWaitingUntil(Clock::TimePoint due);

}  // namespace tarnvik

#endif  // TARNVIK_SUPERVISION_LIVENESS_H_
