/*
 * Holds what the program's tasks share and ties it into one context. The constructor sets up the
 * parts that need nothing from the caller but a clock. Bundle then adds the client and the records
 * and returns the context built over them.
 */
#include "worker/shared_objects.h"

#include <utility>

namespace tarnvik {

namespace {

// The program's provider calls per second across all tasks.
constexpr int kPacerSlotsPerSecond = 4;

}  // namespace

SharedObjects::SharedObjects(Clock& clock)
    : clock_(clock), limiter_(clock, kPacerSlotsPerSecond), queue_(kAddressQueueCapacity),
      liveness_(clock) {}

TaskContext& SharedObjects::Bundle(std::unique_ptr<ProviderClient> client,
                                   std::vector<ZoneRecord> internalRecords, Log& log,
                                   std::string zoneId, std::string addressServiceUrl,
                                   const ServiceNotifier& notifier) {
  // The context below dereferences these three, so they must be filled first, and `client` must
  // not be null.
  client_ = std::move(client);
  internalRecords_.emplace(std::move(internalRecords));
  upstreamRecords_.emplace();
  return context_.emplace(TaskContext{
      .client = *client_,
      .c = queue_,
      .log = log,
      .https = https_,
      .clock = clock_,
      .limiter = limiter_,
      .internalRecords = *internalRecords_,
      .upstreamRecords = *upstreamRecords_,
      .zoneId = std::move(zoneId),
      .addressServiceUrl = std::move(addressServiceUrl),
      .liveness = liveness_,
      .notifier = notifier,
  });
}

}  // namespace tarnvik
