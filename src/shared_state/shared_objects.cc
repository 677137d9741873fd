/*
 * Wires up what the tasks share in two steps: the constructor makes the parts that need no
 * provider client, then Bundle adds that client and the record lists and builds the TaskContext
 * over them all.
 */
#include "shared_state/shared_objects.h"

#include <utility>

namespace tarnvik {

namespace {

// The program's provider calls per second across all tasks.
constexpr int kPacerSlotsPerSecond = 4;

}  // namespace

SharedObjects::SharedObjects(Clock& clock)
    : clock_(clock), pacer_(clock, kPacerSlotsPerSecond), queue_(kAddressQueueCapacity),
      liveness_(clock) {}

TaskContext& SharedObjects::Bundle(std::unique_ptr<ProviderClient> client,
                                   std::vector<ZoneRecord> configured_records, Log& log,
                                   std::string zone_id, std::string address_service_url,
                                   const ServiceNotifier& notifier) {
  // The context binds references to these three, so they must exist before it is built; a second
  // call would destroy them while the first context still refers to them.
  client_ = std::move(client);
  configured_records_.emplace(std::move(configured_records));
  upstream_records_.emplace();
  return context_.emplace(TaskContext{
      .client = *client_,
      .addresses = queue_,
      .log = log,
      .https = https_,
      .clock = clock_,
      .pacer = pacer_,
      .configured_records = *configured_records_,
      .upstream_records = *upstream_records_,
      .zone_id = std::move(zone_id),
      .address_service_url = std::move(address_service_url),
      .liveness = liveness_,
      .notifier = notifier,
  });
}

}  // namespace tarnvik
