// The message that carries a public address from the poller to the
// dispatcher, and the queue it travels on.
#ifndef TARNVIK_SHARED_STATE_ADDRESS_MESSAGE_H_
#define TARNVIK_SHARED_STATE_ADDRESS_MESSAGE_H_

#include <cstddef>

#include "records/ip_address.h"
#include "support/bounded_queue.h"

namespace tarnvik {

// The address message: one public address, read once from the address
// service's answer and keeping its text exactly as the service wrote it. The
// poller sends one per cycle; each starts one update pass.
struct AddressMessage {
  IpAddress address;
};

// The address queue, first in, first out: the poller is its only sender, the
// dispatcher its only receiver.
using AddressQueue = BoundedQueue<AddressMessage>;

// How many addresses may wait between the poller and the dispatcher.
inline constexpr std::size_t kAddressQueueCapacity = 10;

}  // namespace tarnvik

#endif  // TARNVIK_SHARED_STATE_ADDRESS_MESSAGE_H_
