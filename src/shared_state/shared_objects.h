// SharedObjects: builds and owns what the tasks share, for start-up and for
// tests that run the tasks' bodies; the log, the clock and the service
// notifier, which its caller uses before and beside the tasks, come from
// outside.
#ifndef TARNVIK_SHARED_STATE_SHARED_OBJECTS_H_
#define TARNVIK_SHARED_STATE_SHARED_OBJECTS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "https/https_client.h"
#include "provider/provider_client.h"
#include "records/zone_record.h"
#include "shared_state/address_message.h"
#include "shared_state/record_lists.h"
#include "shared_state/request_pacer.h"
#include "shared_state/task_context.h"
#include "supervision/liveness.h"
#include "supervision/service_notifier.h"
#include "support/clock.h"
#include "support/log.h"

namespace tarnvik {

// Built in two steps, in the order start-up needs: first the pacer, the
// address queue, the Liveness and the HTTPS client, which the provider
// client is made with; then, once the caller has the provider client and the
// configured records, the record lists and the one TaskContext around them.
// The caller keeps the log, the clock and the notifier: start-up writes the
// log before any of this exists, the caller chooses the clock (a test its
// fake one), and start-up's watchdog loop pings through the notifier and
// sleeps on the clock. Nothing here logs or fails but by running out of
// memory. Not copyable or movable: the TaskContext refers into it.
class SharedObjects {
 public:
  // Creates the pacer (4 slots a second) and the Liveness on `clock`, the
  // empty address queue and the HTTPS client. `clock` must outlive this
  // object.
  explicit SharedObjects(Clock& clock);
  SharedObjects(const SharedObjects&) = delete;
  SharedObjects& operator=(const SharedObjects&) = delete;

  // The HTTPS client for making the provider client with.
  HttpsClient& https() { return https_; }

  // Takes `client` and `configured_records`, the records file's records;
  // creates the configured record list from them and then the empty upstream
  // listing, and returns the TaskContext that refers to all of them, to `log`
  // and to `notifier`. Call once; `log` and `notifier` must outlive this
  // object.
  TaskContext& Bundle(std::unique_ptr<ProviderClient> client,
                      std::vector<ZoneRecord> configured_records, Log& log, std::string zone_id,
                      std::string address_service_url, const ServiceNotifier& notifier);

 private:
  // Set by the constructor.
  Clock& clock_;
  RequestPacer pacer_;
  AddressQueue queue_;
  HttpsClient https_;
  Liveness liveness_;

  // Set once by Bundle. Members are destroyed in reverse order, so context_
  // goes before what it refers to, and the provider client before https_.
  std::unique_ptr<ProviderClient> client_;
  std::optional<ConfiguredRecords> configured_records_;
  std::optional<UpstreamRecords> upstream_records_;
  std::optional<TaskContext> context_;
};

}  // namespace tarnvik

#endif  // TARNVIK_SHARED_STATE_SHARED_OBJECTS_H_
