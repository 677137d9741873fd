// TaskContext: the references to the shared objects that the poller, the
// dispatcher and every update pass run on.
#ifndef TARNVIK_SHARED_STATE_TASK_CONTEXT_H_
#define TARNVIK_SHARED_STATE_TASK_CONTEXT_H_

#include <string>

#include "https/https_client.h"
#include "provider/provider_client.h"
#include "shared_state/address_message.h"
#include "shared_state/record_lists.h"
#include "shared_state/request_pacer.h"
#include "supervision/liveness.h"
#include "supervision/service_notifier.h"
#include "support/clock.h"
#include "support/log.h"

namespace tarnvik {

// The one set of references to everything the tasks share. SharedObjects
// builds and owns what it refers to, but for the log, the clock and the
// notifier, which its caller hands in, and hands out the one TaskContext.
// Start-up (or a test) sets every field once, before the first
// task starts; the tasks only read the fields afterwards, and each object
// referred to guards its own state. Holding every shared object here, rather
// than in process-wide variables, lets the tasks run against fakes.
struct TaskContext {
  // The one provider client. The poller lists the zone's records with it,
  // every update pass patches its records with it.
  ProviderClient& client;
  // The address queue: the poller sends one address per cycle, the dispatcher
  // receives them and starts one update pass for each.
  AddressQueue& addresses;
  // The program log, written by the poller, the dispatcher and every pass.
  Log& log;

  // The HTTPS client the poller asks the address service with (the provider
  // client holds its own reference to the same one).
  HttpsTransport& https;
  // The poller's ticker counts its periods on this clock.
  Clock& clock;
  // The shared pacer: spaces the program's own provider calls, one slot before
  // the poller's listing of the zone (however many pages it takes) and one
  // before each record's patch in an update pass, at most 4 a second across all
  // tasks. It is a separate thing from the token bucket inside `client`, which
  // paces every HTTPS request the client sends (the read and the patch of one
  // record, every page of a listing, every repeated attempt), also 4 a second.
  // The pacer lets calls through strictly one after another, but not
  // necessarily in the order they arrive: its lock is a plain mutex, which
  // promises no fairness, so while several wait any one of them may be next.
  // The bucket is what keeps the whole program under the provider's rate
  // limit, however many requests one call turns into.
  RequestPacer& pacer;
  // The records of the records file, in file order; update passes write the
  // address and the id they found into them.
  ConfiguredRecords& configured_records;
  // The zone's latest listing: the poller replaces it once per cycle, update
  // passes look record ids up in it by name.
  UpstreamRecords& upstream_records;
  // The zone that the poller lists and the passes patch records in.
  const std::string zone_id;
  // Where the poller asks for the public address.
  const std::string address_service_url;
  // The Liveness: every task holds a Liveness::Watch in it while it runs and
  // reports its steps, so that start-up's watchdog loop can tell a hang from
  // a long wait.
  Liveness& liveness;
  // Tells the service manager, if one asked, what the last update pass wrote.
  const ServiceNotifier& notifier;
};

}  // namespace tarnvik

#endif  // TARNVIK_SHARED_STATE_TASK_CONTEXT_H_
