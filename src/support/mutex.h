// Mutex, MutexLock and CondVar: std::mutex and std::condition_variable with
// clang's thread-safety attributes, so that the compiler checks which lock
// guards which member (clang's -Wthread-safety; other compilers ignore them).
//
// The attribute macros carry the project's prefix: they are global names, and
// libraries we include may define their own GUARDED_BY and friends.
#ifndef TARNVIK_SUPPORT_MUTEX_H_
#define TARNVIK_SUPPORT_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define TARNVIK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARNVIK_THREAD_ANNOTATION(x)
#endif

// On a member: it is read and written only with the named mutex held.
#define TARNVIK_GUARDED_BY(x) TARNVIK_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points to is guarded by the named mutex.
#define TARNVIK_PT_GUARDED_BY(x) TARNVIK_THREAD_ANNOTATION(pt_guarded_by(x))
// On a function: callers hold the named mutexes.
#define TARNVIK_REQUIRES(...) TARNVIK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: callers do not hold the named mutexes (it takes them).
#define TARNVIK_EXCLUDES(...) TARNVIK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes the named mutexes (or `this`) and returns holding them.
#define TARNVIK_ACQUIRE(...) TARNVIK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// On a function: it releases the named mutexes (or `this`).
#define TARNVIK_RELEASE(...) TARNVIK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a class: its objects are mutexes.
#define TARNVIK_CAPABILITY(x) TARNVIK_THREAD_ANNOTATION(capability(x))
// On a class: its objects hold a mutex for as long as they live.
#define TARNVIK_SCOPED_CAPABILITY TARNVIK_THREAD_ANNOTATION(scoped_lockable)
// On a function: the analysis skips it. Say why wherever it is used.
#define TARNVIK_NO_THREAD_SAFETY_ANALYSIS TARNVIK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tarnvik {

class CondVar;

// A mutex that is not recursive. Prefer MutexLock to Lock and Unlock.
class TARNVIK_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() TARNVIK_ACQUIRE() { mu_.lock(); }
  void Unlock() TARNVIK_RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds `mu` from construction to destruction.
class TARNVIK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) TARNVIK_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() TARNVIK_RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// A condition variable waited on with a Mutex held. It waits on the native
// std::condition_variable, so a blocked waiter sleeps in the system's own
// wait (a futex on Linux), as it would without the wrapper.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases `mu` while blocked and returns, holding it again, once `ready()`
  // is true. `ready` runs with `mu` held: a lambda that reads members guarded
  // by `mu` says so with TARNVIK_REQUIRES(mu), as the analysis cannot see
  // that the wait calls it with the lock held.
  template <class Predicate>
  void Wait(Mutex& mu, Predicate ready) TARNVIK_REQUIRES(mu) {
    Borrowing(mu, [&](std::unique_lock<std::mutex>& lock) { cv_.wait(lock, std::move(ready)); });
  }

  // As Wait, but gives up once `timeout` has passed; returns `ready()`.
  template <class Rep, class Period, class Predicate>
  bool WaitFor(Mutex& mu, std::chrono::duration<Rep, Period> timeout, Predicate ready)
      TARNVIK_REQUIRES(mu) {
    return Borrowing(mu, [&](std::unique_lock<std::mutex>& lock) {
      return cv_.wait_for(lock, timeout, std::move(ready));
    });
  }

  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  // Runs `wait` on a std::unique_lock that borrows the caller's hold on `mu`
  // and hands it back, also when `wait` throws: the caller's MutexLock unlocks.
  template <class WaitOn>
  static auto Borrowing(Mutex& mu, WaitOn wait) {
    std::unique_lock lock(mu.mu_, std::adopt_lock);
    struct HandBack {
      std::unique_lock<std::mutex>& lock;
      ~HandBack() { lock.release(); }
    } hand_back{lock};
    return wait(lock);
  }

  std::condition_variable cv_;
};

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_MUTEX_H_
