// A bounded first-in first-out queue between tasks.
#ifndef TARNVIK_SUPPORT_BOUNDED_QUEUE_H_
#define TARNVIK_SUPPORT_BOUNDED_QUEUE_H_

#include <cstddef>
#include <deque>
#include <utility>

#include "support/mutex.h"

namespace tarnvik {

namespace testing {
class BoundedQueuePeer;  // reads the private state in tests
}  // namespace testing

// Values are moved in and out; a sender waits while the queue is full and a
// receiver while it is empty. It is never closed.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  void Send(T value) {
    MutexLock lock(mu_);
    not_full_.Wait(mu_, [&]() TARNVIK_REQUIRES(mu_) { return items_.size() < capacity_; });
    items_.push_back(std::move(value));
    not_empty_.NotifyOne();
  }

  T Receive() {
    MutexLock lock(mu_);
    not_empty_.Wait(mu_, [&]() TARNVIK_REQUIRES(mu_) { return !items_.empty(); });
    T value = std::move(items_.front());
    items_.pop_front();
    not_full_.NotifyOne();
    return value;
  }

 private:
  friend class testing::BoundedQueuePeer;

  const std::size_t capacity_;

  Mutex mu_;
  CondVar not_full_;
  CondVar not_empty_;
  std::deque<T> items_ TARNVIK_GUARDED_BY(mu_);
};

}  // namespace tarnvik

#endif  // TARNVIK_SUPPORT_BOUNDED_QUEUE_H_
