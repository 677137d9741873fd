// Runs the program's real tasks through a scenario, on a clock that jumps
// ahead whenever they wait, against a simulated provider and address service
// behind the HTTPS transport, and checks the zone's rules after every request
// and every tick.
#ifndef TARNVIK_SIMULATION_SIMULATION_H_
#define TARNVIK_SIMULATION_SIMULATION_H_

#include <optional>
#include <string>
#include <string_view>

#include "simulation/scenario.h"

namespace tarnvik::simulation {

// A fault planted on purpose, to show that the checks catch it. A plant
// changes only what the simulated network shows the program, so that the
// program acts as one with that fault would; the shipped program is not
// touched.
enum class Plant {
  kNone,
  kTypeBlind,  // the program sees every record with the type it looks for: matching by name only
  kNameBlind,  // a read record shows the name asked for: no name check before the patch
  kSuccessUnread,  // every answer shows "success": true: success not read
  kPageUnchecked,  // every page shows the number asked for: the page number not checked
  kRetryAfter4xx,  // a 403 shows as a 429: a retry after a 4xx other than 429
};
std::string_view PlantName(Plant plant);

struct Counts {
  long seeds = 0;
  long ticks = 0;
  long requests = 0;  // to the provider
  long faults = 0;    // injected, where they applied
  long stops = 0;     // fatal lines, each followed by a restart
  long updates = 0;   // "updated <name>." lines
};

// The first rule broken, with the tick it was broken in.
struct Violation {
  int tick = 0;
  std::string rule;
};

// Runs `scenario`, adding to `counts`. With `trace`, appends the program's
// log and every request and answer as it goes.
std::optional<Violation> RunScenario(const Scenario& scenario, Plant plant, Counts& counts,
                                     std::string* trace = nullptr);

}  // namespace tarnvik::simulation

#endif  // TARNVIK_SIMULATION_SIMULATION_H_
