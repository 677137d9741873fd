// A scenario of the simulation: a zone, a records file and, tick by tick,
// what changes at the provider and which requests go wrong. Drawn from a
// seed, but plain data, so that a failing scenario can be cut down event by
// event and still be run.
#ifndef TARNVIK_SIMULATION_SCENARIO_H_
#define TARNVIK_SIMULATION_SCENARIO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/zone_record.h"

namespace tarnvik::simulation {

// A record as the simulated provider holds it.
struct SimRecord {
  std::string id;
  std::string name;
  std::string type;
  std::string content;
};

// What can go wrong with one request to the provider.
enum class FaultKind {
  // Retried by the program, up to its attempts:
  kTooManyRequests,  // 429
  kServerError,      // 503
  kTimeout,          // no answer before the time limit
  // Never retried, each a stop:
  kForbidden,       // 403
  kRefused,         // 200 with "success": false
  kSuccessMissing,  // 200 without "success"
  kNullBody,        // 200 with the body null
  kMalformed,       // 200 with the body cut in the middle
  kOtherRecord,     // a read of one record answered about another
  kOtherPage,       // a listing page other than the one asked for
  // Neither: the zone changes while it is listed, so that a record may be
  // missed or listed twice.
  kGrowsWhileRead,
};

// Whether the program must repeat a request that met the fault.
bool IsRetried(FaultKind kind);
// Whether the program must stop on the fault, once it applies.
bool MustStop(FaultKind kind);

// The fault of the tick's request number `request` (0 is the tick's first
// request, the address lookup, then the provider's; a repeat is a request of
// its own).
struct Fault {
  int request = 0;
  FaultKind kind = FaultKind::kTooManyRequests;
};

// A change between two ticks. `target` picks a record of the zone as it is
// then (modulo its size), so that the event still applies when an earlier
// one is taken out of the scenario.
enum class EventKind { kRename, kDelete, kAdd, kRetype, kNewAddress };
struct Event {
  EventKind kind = EventKind::kNewAddress;
  std::size_t target = 0;
  std::string value;  // the new name, type or address; for kAdd "<type> <name>"
};

struct Tick {
  std::vector<Event> events;  // applied before the tick, in order
  std::vector<Fault> faults;  // by request number, rising
};

struct Scenario {
  std::uint64_t seed = 0;
  std::vector<SimRecord> zone;
  std::vector<ZoneRecord> records_file;
  std::string address;  // what the address service answers until an event changes it
  std::vector<Tick> ticks;
};

// The scenario of `seed`, `ticks` ticks long. The same seed gives the same
// scenario on every run of the same build.
Scenario DrawScenario(std::uint64_t seed, int ticks);

std::string Describe(const Fault& fault);
std::string Describe(const Event& event);
// The scenario's records file, zone size and every tick's events and faults,
// one per line.
std::string Describe(const Scenario& scenario);

}  // namespace tarnvik::simulation

#endif  // TARNVIK_SIMULATION_SCENARIO_H_
