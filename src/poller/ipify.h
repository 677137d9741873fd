// The worker object shared by the poller and the dispatcher, and the message
// that passes between them.
#ifndef TARNVIK_POLLER_IPIFY_H_
#define TARNVIK_POLLER_IPIFY_H_

#include <string>

#include "provider/https_client.h"
#include "provider/provider_client.h"
#include "records/record_lists.h"
#include "support/bounded_queue.h"
#include "support/clock.h"
#include "support/log.h"
#include "support/request_pacer.h"

namespace tarnvik {

// One public address, exactly as the address service wrote it.
struct IP {
  std::string IP;
};

using AddressQueue = BoundedQueue<IP>;

// How many addresses may wait between the poller and the dispatcher.
inline constexpr std::size_t kAddressQueueCapacity = 10;

// References set once by start-up and only read afterwards. Besides the
// client, the queue and the log, it carries the other objects the tasks
// share, so that they can be run against fakes without process-wide state.
struct IPify {
  ProviderClient& client;
  AddressQueue& c;
  Log& log;

  HttpsClient& https;  // for the address lookup
  Clock& clock;
  RequestPacer& limiter;
  ConfiguredRecords& internalRecords;
  UpstreamRecords& upstreamRecords;
  const std::string zoneId;
  const std::string addressServiceUrl;
};

}  // namespace tarnvik

#endif  // TARNVIK_POLLER_IPIFY_H_
