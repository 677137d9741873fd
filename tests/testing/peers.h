// Reads, for tests, private state that the program itself never reads: each
// class here is a friend of the one it is named after.
#ifndef TARNVIK_TESTING_PEERS_H_
#define TARNVIK_TESTING_PEERS_H_

#include <cstddef>
#include <string>

#include "provider/provider_client.h"
#include "records/zone_record.h"
#include "shared_state/record_lists.h"
#include "support/bounded_queue.h"
#include "support/mutex.h"
#include "updater/updater.h"

namespace tarnvik::testing {

class BoundedQueuePeer {
 public:
  // Returns how many values are in `queue` now.
  template <class T>
  static std::size_t Size(BoundedQueue<T>& queue) {
    MutexLock lock(queue.mu_);
    return queue.items_.size();
  }
};

class ProviderClientPeer {
 public:
  static const std::string& BaseEndpoint(const ProviderClient& client) {
    return client.base_endpoint_;
  }
};

class ConfiguredRecordsPeer {
 public:
  // Returns a copy of record `index` as it stands.
  static ZoneRecord Get(const ConfiguredRecords& records, std::size_t index) {
    MutexLock lock(records.mu_);
    return records.records_[index];
  }
};

class PassSlotsPeer {
 public:
  // Blocks until `reached(counts)` holds and returns the counts then: how
  // many passes run, and how many callers are blocked in Enter.
  template <class Predicate>
  static auto WaitFor(PassSlots& slots, Predicate reached) {
    MutexLock lock(slots.mu_);
    slots.changed_.Wait(slots.mu_,
                        [&]() TARNVIK_REQUIRES(slots.mu_) { return reached(slots.counts_); });
    return slots.counts_;
  }

  // Blocks until no pass is running.
  static void WaitIdle(PassSlots& slots) {
    WaitFor(slots, [](const auto& now) { return now.running == 0; });
  }

  // Returns how many passes are counted now.
  static std::size_t Running(PassSlots& slots) {
    MutexLock lock(slots.mu_);
    return slots.counts_.running;
  }
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_PEERS_H_
