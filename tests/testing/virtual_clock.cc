#include "testing/virtual_clock.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tarnvik::testing {

namespace {

// How long the two looks at a thread lie apart at least: a thread that only
// waits for a lock held by a working one is woken well within that.
constexpr auto kBetweenLooks = std::chrono::microseconds(30);
// The pauses between looks while some task works: short at first, since
// the last task often blocks just after the last event, then longer, since
// a task in an exchange usually ends it with an event (a sleep, its end).
constexpr auto kFirstPause = std::chrono::microseconds(50);
constexpr auto kLongestPause = std::chrono::microseconds(1000);
// How long every task must be seen waiting with none on the clock before
// that counts as for good: the looks can catch a moment in which a task
// waits for a lock that a thread about to run again holds.
constexpr auto kStuckFor = std::chrono::milliseconds(200);

// The files /proc/self/task/<thread>/<name> of the threads looked at, kept
// open and unbuffered by the one thread that looks, so that a second look
// costs a seek and a read. The kernel makes the text anew on every read; a
// thread that has ended reads empty.
class TaskFiles {
 public:
  TaskFiles() = default;
  TaskFiles(const TaskFiles&) = delete;
  TaskFiles& operator=(const TaskFiles&) = delete;
  ~TaskFiles() {
    for (const auto& [key, file] : files_) std::fclose(file);
  }

  std::string Read(int thread_id, const std::string& name) {
    const auto key = std::make_pair(thread_id, name);
    if (auto kept = files_.find(key); kept != files_.end()) {
      std::string text = ReadFrom(kept->second);
      if (!text.empty()) return text;
      // The id may belong to a new thread now.
      std::fclose(kept->second);
      files_.erase(kept);
    }
    const std::string path = "/proc/self/task/" + std::to_string(thread_id) + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return {};
    std::setvbuf(file, nullptr, _IONBF, 0);
    files_.emplace(key, file);
    return ReadFrom(file);
  }

  // Closes the files of every thread but `thread_ids`.
  void KeepOnly(const std::set<int>& thread_ids) {
    std::erase_if(files_, [&](const auto& entry) {
      if (thread_ids.contains(entry.first.first)) return false;
      std::fclose(entry.second);
      return true;
    });
  }

 private:
  static std::string ReadFrom(std::FILE* file) {
    std::rewind(file);
    std::string text;
    std::array<char, 4096> buffer;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
      text.append(buffer.data(), got);
    }
    return text;
  }

  std::map<std::pair<int, std::string>, std::FILE*> files_;
};

thread_local TaskFiles task_files;

// The kernel's id of the calling thread, or -1 where /proc does not show it.
int ReadThisThreadId() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/thread-self", error);
  if (error) return -1;
  return std::atoi(self.filename().c_str());
}

int ThisThreadId() {
  thread_local const int id = ReadThisThreadId();
  return id;
}

// What the system shows of one thread at one moment.
struct ThreadLook {
  std::string call;  // "running", or the number of the system call it is blocked in
  long switches = -1;  // how often it has been on a processor so far
  bool operator==(const ThreadLook&) const = default;
};

long FieldAfter(const std::string& text, std::string_view key) {
  const std::size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// Whether the thread is on a processor, waiting for one, or in the middle of
// something the kernel does for it (a page fault, a disk read). A thread
// woken from a futex wait still shows that call until it runs again.
bool Runnable(int thread_id) {
  const std::string stat = task_files.Read(thread_id, "stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
  const char state = stat[name_end + 2];
  return state == 'R' || state == 'D';
}

// Reads the switch count only when `need_switches` accepts the call.
ThreadLook LookAt(int thread_id,
                  const std::function<bool(const std::string&)>& need_switches = nullptr) {
  ThreadLook look;
  const std::string call = task_files.Read(thread_id, "syscall");
  look.call = call.substr(0, call.find_first_of(" \n"));
  if (need_switches && !need_switches(look.call)) return look;
  // Woken and not yet run: it is about to go on, not waiting.
  if (Runnable(thread_id)) {
    look.call = "running";
    return look;
  }
  // The third field of schedstat counts the thread's turns on a processor;
  // status has the same count, in a longer text, where schedstat is off.
  const std::string schedstat = task_files.Read(thread_id, "schedstat");
  const std::size_t turns = schedstat.find(' ', schedstat.find(' ') + 1);
  if (turns != std::string::npos) {
    look.switches = std::strtol(schedstat.c_str() + turns, nullptr, 10);
  } else {
    const std::string status = task_files.Read(thread_id, "status");
    look.switches = FieldAfter(status, "\nvoluntary_ctxt_switches:") +
                    FieldAfter(status, "\nnonvoluntary_ctxt_switches:");
  }
  return look;
}

// The system call in which a thread blocked on a condition variable shows
// (a futex wait on Linux), learned once by watching a thread block on one:
// the number differs between architectures, and under an emulator it is the
// host's. Empty where /proc does not show it.
std::string ConditionWaitCall() {
  // The clock's own kind of wait, so that its sleepers show the same call.
  Mutex mu;
  CondVar wake;
  bool done = false;  // guarded by mu
  std::promise<int> thread_id;
  std::thread waiter([&] {
    thread_id.set_value(ThisThreadId());
    MutexLock lock(mu);
    wake.Wait(mu, [&] { return done; });
  });
  const int id = thread_id.get_future().get();
  std::string call;
  for (int look = 0; id >= 0 && look < 2000 && call.empty(); ++look) {
    const std::string seen = LookAt(id).call;
    if (!seen.empty() && seen != "running") {
      call = seen;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  {
    MutexLock lock(mu);
    done = true;
  }
  wake.NotifyAll();
  waiter.join();
  return call;
}

const std::string& FutexWaitCall() {
  static const std::string call = ConditionWaitCall();
  return call;
}

bool InFutexWait(const std::string& call) { return !call.empty() && call == FutexWaitCall(); }

bool BlockedInFutex(const ThreadLook& look) { return InFutexWait(look.call); }

// Looks at every thread; nullopt as soon as one is not blocked in a futex.
std::optional<std::map<int, ThreadLook>> LookAtBlocked(const std::set<int>& threads) {
  std::map<int, ThreadLook> looks;
  for (int id : threads) {
    ThreadLook look = LookAt(id, InFutexWait);
    if (!BlockedInFutex(look)) return std::nullopt;
    looks.emplace(id, std::move(look));
  }
  return looks;
}

// Whether every thread of the process but `watched` and the caller is off
// the processor and not waiting for it. Also closes the files of threads
// that have ended.
bool OthersAtRest(const std::set<int>& watched) {
  std::set<int> present;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    present.insert(std::atoi(it->path().filename().c_str()));
  }
  task_files.KeepOnly(present);
  for (int id : present) {
    if (id == ThisThreadId() || watched.contains(id)) continue;
    if (Runnable(id)) return false;
  }
  return !error;
}

std::string DescribeBusy(const std::set<int>& threads) {
  std::string text;
  for (int id : threads) {
    const ThreadLook look = LookAt(id);
    if (BlockedInFutex(look)) continue;
    if (!text.empty()) text += ", ";
    text += "thread " + std::to_string(id) + " (" + (look.call.empty() ? "gone" : look.call) + ")";
  }
  return text.empty() ? "threads that kept waking" : text;
}

}  // namespace

Clock::TimePoint VirtualClock::Now() { return now_.load(); }

void VirtualClock::SleepUntil(TimePoint deadline) {
  const int self = ThisThreadId();
  MutexLock lock(mu_);
  if (deadline <= now_.load()) return;
  const auto entry = sleepers_.emplace(deadline, self);
  changed_.NotifyAll();
  time_moved_.Wait(mu_, [&] { return now_.load() >= deadline; });
  sleepers_.erase(entry);
  changed_.NotifyAll();
}

TaskStarter VirtualClock::Starter() {
  return [this](std::function<void()> body) {
    {
      MutexLock lock(mu_);
      ++starting_;
    }
    try {
      std::thread([this, body = std::move(body)] {
        const int self = ThisThreadId();
        Watch(self);
        body();
        Unwatch(self);
      }).detach();
    } catch (...) {
      MutexLock lock(mu_);
      --starting_;
      changed_.NotifyAll();
      throw;
    }
  };
}

void VirtualClock::Watch(int thread_id) {
  MutexLock lock(mu_);
  watched_.insert(thread_id);
  --starting_;
  changed_.NotifyAll();
}

void VirtualClock::Unwatch(int thread_id) {
  MutexLock lock(mu_);
  watched_.erase(thread_id);
  changed_.NotifyAll();
}

std::set<int> VirtualClock::AwakeThreadsLocked() const {
  std::set<int> awake = watched_;
  for (const auto& [deadline, id] : sleepers_) {
    if (deadline > now_.load()) awake.erase(id);
  }
  return awake;
}

Result<Clock::TimePoint> VirtualClock::WaitUntilIdle(std::chrono::milliseconds patience) {
  if (FutexWaitCall().empty() || ThisThreadId() < 0) {
    return Fail("cannot watch the tasks' threads on this system");
  }
  const auto give_up = std::chrono::steady_clock::now() + patience;
  // Since when every look found every task waiting and none on the clock;
  // the clock's epoch while the last look found otherwise.
  constexpr std::chrono::steady_clock::time_point kNotSeen{};
  std::chrono::steady_clock::time_point none_on_clock_since = kNotSeen;
  auto pause = kFirstPause;
  MutexLock lock(mu_);
  // Settled: every task started is watched and every woken sleeper has run.
  const auto settled = [&]() TARNVIK_REQUIRES(mu_) {
    return starting_ == 0 && (sleepers_.empty() || sleepers_.begin()->first > now_.load());
  };
  for (;;) {
    if (settled()) {
      const std::set<int> awake = AwakeThreadsLocked();
      mu_.Unlock();
      // Two looks around a pause: a thread blocked in both with no switch
      // in between was blocked the whole time, so at the second look, taken
      // under the lock where no sleeper can wake, every task waits.
      const std::optional<std::map<int, ThreadLook>> first = LookAtBlocked(awake);
      if (first && !awake.empty()) std::this_thread::sleep_for(kBetweenLooks);
      mu_.Lock();
      const bool idle = first && settled() && AwakeThreadsLocked() == awake &&
                        LookAtBlocked(awake) == first && OthersAtRest(watched_);
      if (idle && !sleepers_.empty()) return sleepers_.begin()->first;
      if (!idle) {
        none_on_clock_since = kNotSeen;
      } else if (none_on_clock_since == kNotSeen) {
        none_on_clock_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - none_on_clock_since >= kStuckFor) {
        return Fail("every task waits and none on the clock");
      }
    } else {
      none_on_clock_since = kNotSeen;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      const std::set<int> awake = AwakeThreadsLocked();
      return Fail("no moment when every task waits within " + std::to_string(patience.count()) +
                  " ms: " + (starting_ > 0 ? "a task is starting" : DescribeBusy(awake)));
    }
    // Until notified or the pause is over: the predicate, false only when
    // first asked before the wait, ends it at the first wake-up.
    changed_.WaitFor(mu_, pause, [woken = false]() mutable { return std::exchange(woken, true); });
    pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
  }
}

void VirtualClock::AdvanceTo(TimePoint time) {
  MutexLock lock(mu_);
  if (time <= now_.load()) return;
  now_.store(time);
  time_moved_.NotifyAll();
}

}  // namespace tarnvik::testing
