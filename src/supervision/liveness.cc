#include "supervision/liveness.h"

namespace tarnvik {

namespace {

// The Watch of the task that runs on this thread, if any. A thread-local
// rather than a parameter: the provider client, shared by every task, reports
// each attempt of an exchange for whichever task called it.
thread_local Liveness::Watch* current_watch = nullptr;

}  // namespace

Liveness::Watch::Watch(Liveness& liveness) : liveness_(liveness), previous_(current_watch) {
  const Clock::TimePoint now = liveness_.clock_.Now();
  {
    MutexLock lock(liveness_.mu_);
    entry_ = liveness_.entries_.insert(liveness_.entries_.end(), Entry{State::kBusy, now});
  }
  current_watch = this;
}

Liveness::Watch::~Watch() {
  current_watch = previous_;
  MutexLock lock(liveness_.mu_);
  liveness_.entries_.erase(entry_);
}

void Liveness::Set(std::list<Entry>::iterator entry, State state, Clock::TimePoint time) {
  MutexLock lock(mu_);
  entry->state = state;
  entry->time = time;
}

bool Liveness::AllProgressing(Clock::Duration limit) {
  const Clock::TimePoint now = clock_.Now();
  MutexLock lock(mu_);
  for (const Entry& entry : entries_) {
    switch (entry.state) {
      case State::kBusy:
      case State::kWaitingUntil:
        // Compared this way round, a time far in the future (a period that
        // reaches the end of the clock's range) cannot overflow.
        if (now > entry.time && now - entry.time > limit) return false;
        break;
      case State::kWaitingForWork:
        break;
    }
  }
  return true;
}

void Liveness::Watch::MarkProgress() {
  liveness_.Set(entry_, State::kBusy, liveness_.clock_.Now());
}

void Liveness::Watch::MarkWaitingForWork() { liveness_.Set(entry_, State::kWaitingForWork, {}); }

void Liveness::Watch::MarkWaitingUntil(Clock::TimePoint due) {
  liveness_.Set(entry_, State::kWaitingUntil, due);
}

void ReportProgress() {
  if (current_watch != nullptr) current_watch->MarkProgress();
}

void ReportWaitingForWork() {
  if (current_watch != nullptr) current_watch->MarkWaitingForWork();
}

void ReportWaitingUntil(Clock::TimePoint due) {
  if (current_watch != nullptr) current_watch->MarkWaitingUntil(due);
}

}  // namespace tarnvik
