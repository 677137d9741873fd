/*
 * Builds a whole simulation scenario from one seed, and turns scenarios, events and faults into
 * text for reports. DrawScenario hands a single Dice through the helpers in a fixed order: zone,
 * records file, address, fault rate, then tick by tick. They all advance the same engine, so
 * adding, dropping or reordering a draw changes what later draws give for the same seed. The zone
 * has to be finished before the records file is drawn, because entries copy ids from it. The
 * Describe overloads draw nothing and only read.
 */
#include "simulation/scenario.h"

#include <array>
#include <cctype>
#include <random>
#include <string_view>

namespace tarnvik::simulation {

namespace {

// The names the records file takes its entries from; the zone holds these
// and many more.
constexpr std::array<std::string_view, 6> kConfiguredNames = {
    "home.example.com", "mail.example.com", "www.example.com",
    "vpn.example.com",  "nas.example.com",  "cam.example.com"};
constexpr std::array<std::string_view, 5> kTypes = {"A", "AAAA", "CNAME", "MX", "TXT"};

// A seeded source of choices. Draws by remainder rather than through the
// standard distributions, whose results the standard leaves to each library.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : engine_(seed) {}

  // A number in [0, bound).
  std::size_t Below(std::size_t bound) { return bound == 0 ? 0 : engine_() % bound; }
  // True with probability percent/100.
  bool Percent(int percent) { return static_cast<int>(Below(100)) < percent; }
  // Returns a reference into `items`, so a pick from a temporary array must be copied within the
  // same statement, as the callers do. `items` must not be empty: Below(0) gives 0, and items[0]
  // would then lie out of range.
  template <typename Container>
  const auto& Pick(const Container& items) {
    return items[Below(items.size())];
  }

 private:
  // The standard fixes the sequence this engine gives for a seed, which is what makes plain
  // remainders repeatable across libraries.
  std::mt19937_64 engine_;
};

// `name` as a user or the provider may have written it: most often as it
// is, sometimes in other letter case or with a trailing dot.
std::string Variant(Dice& dice, std::string_view name) {
  std::string text(name);
  // Three of the ten outcomes alter the name, so about 70% stay as they are. "nas.example.com" may
  // become "Nas.example.com", "NAS.EXAMPLE.COM" or "nas.example.com.".
  switch (dice.Below(10)) {
    case 0:
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      break;
    case 1:
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      break;
    case 2:
      text += '.';
      break;
    default:
      break;
  }
  return text;
}

std::string ContentFor(std::string_view type, std::size_t number) {
  if (type == "A") return "192.0.2." + std::to_string(number % 250 + 1);
  if (type == "AAAA") return "2001:db8::" + std::to_string(number % 9000 + 1);
  if (type == "TXT") return "v=spf1 -all";
  return "target.example.net";
}

// Drawn from other ranges than ContentFor uses, so an address from here never equals the content a
// zone record starts with.
std::string DrawAddress(Dice& dice) {
  if (dice.Percent(60)) return "198.51.100." + std::to_string(dice.Below(250) + 1);
  return "2001:db8:" + std::to_string(dice.Below(9000) + 1) + "::1";
}

std::string DrawName(Dice& dice) {
  if (dice.Percent(50)) return Variant(dice, dice.Pick(kConfiguredNames));
  return "host" + std::to_string(dice.Below(5000)) + ".example.com";
}

std::vector<SimRecord> DrawZone(Dice& dice) {
  std::size_t size = 0;
  // About 3% of zones get 1000 to 2999 records, 17% get 100 to 499 and the rest 5 to 64, before
  // the configured names are added. No zone is empty, which DrawRecordsFile needs when it picks a
  // record from it.
  const std::size_t kind = dice.Below(100);
  if (kind < 3) {
    size = 1000 + dice.Below(2000);  // thousands, tens of pages
  } else if (kind < 20) {
    size = 100 + dice.Below(400);
  } else {
    size = 5 + dice.Below(60);
  }
  std::vector<SimRecord> zone;
  for (std::size_t i = 0; i < size; ++i) {
    // Type A comes out about 52% of the time: 40% directly, and a fifth of the remaining 60%
    // through the pick.
    const std::string type(dice.Percent(40) ? "A" : dice.Pick(kTypes));
    std::string name = DrawName(dice);
    zone.push_back({"rec" + std::to_string(i), std::move(name), type, ContentFor(type, i)});
  }
  // Most configured names have their A and AAAA records, by their plain
  // name, somewhere in the zone.
  for (std::string_view name : kConfiguredNames) {
    for (std::string_view type : {"A", "AAAA"}) {
      if (!dice.Percent(95)) continue;
      // The + 1 makes the end a possible place too. The id stays empty for now, since later
      // insertions can still shift this record.
      const std::size_t at = dice.Below(zone.size() + 1);
      zone.insert(zone.begin() + static_cast<std::ptrdiff_t>(at),
                  SimRecord{"", std::string(name), std::string(type), ContentFor(type, at)});
    }
  }
  // With all insertions done, each position is final and gives a distinct id. The "own" prefix
  // keeps these apart from the "rec" ids above.
  for (std::size_t i = 0; i < zone.size(); ++i) {
    if (zone[i].id.empty()) zone[i].id = "own" + std::to_string(i);
  }
  return zone;
}

// Most users copy the names from the zone and give no ids or types; a
// careless one writes names in another letter case or with a trailing dot,
// gives ids of other records, types that do not fit, or only an id.
std::vector<ZoneRecord> DrawRecordsFile(Dice& dice, const std::vector<SimRecord>& zone) {
  // Decided once for the whole file, so careful and careless entries do not mix.
  const bool careless = dice.Percent(20);
  std::vector<ZoneRecord> entries(1 + dice.Below(4));
  for (ZoneRecord& entry : entries) {
    const std::string_view name = dice.Pick(kConfiguredNames);
    if (!careless) {
      entry.name = name;
      if (dice.Percent(20)) {
        // The names are compared exactly, so a record written in another letter case is passed
        // over. Without a break, the last matching A record gives the id; with no match the entry
        // keeps none.
        for (const SimRecord& record : zone) {
          if (record.name == entry.name && record.type == "A") entry.id = record.id;
        }
      }
      continue;
    }
    if (dice.Percent(90)) entry.name = Variant(dice, name);
    // An entry left without a name always gets an id, so that it still points at some record. The
    // id may belong to a record of a different name.
    if (entry.name.empty() || dice.Percent(40)) entry.id = dice.Pick(zone).id;
    if (dice.Percent(25))
      entry.type = dice.Pick(std::array<std::string_view, 4>{"A", "AAAA", "a", "TXT"});
  }
  return entries;
}

FaultKind DrawFaultKind(Dice& dice) {
  // Each slot weighs 5%: four slots make kTooManyRequests 20%, while a kind listed once, such as
  // kForbidden, gets 5%.
  constexpr std::array<FaultKind, 20> kWeighted = {
      FaultKind::kTooManyRequests, FaultKind::kTooManyRequests, FaultKind::kTooManyRequests,
      FaultKind::kTooManyRequests, FaultKind::kServerError,     FaultKind::kServerError,
      FaultKind::kServerError,     FaultKind::kTimeout,         FaultKind::kTimeout,
      FaultKind::kTimeout,         FaultKind::kForbidden,       FaultKind::kRefused,
      FaultKind::kSuccessMissing,  FaultKind::kNullBody,        FaultKind::kMalformed,
      FaultKind::kOtherRecord,     FaultKind::kOtherRecord,     FaultKind::kOtherPage,
      FaultKind::kOtherPage,       FaultKind::kGrowsWhileRead};
  return dice.Pick(kWeighted);
}

Event DrawEvent(Dice& dice) {
  Event event;
  // Drawn for every kind, even kNewAddress, which names no record.
  event.target = dice.Below(1'000'000);
  switch (dice.Below(20)) {
    case 0:
    case 1:
    case 2:
      event.kind = EventKind::kRename;
      event.value = DrawName(dice);
      break;
    case 3:
    case 4:
      event.kind = EventKind::kDelete;
      break;
    case 5:
    case 6:
    case 7:
    case 8:
      event.kind = EventKind::kAdd;
      // The language leaves open which operand of + draws first, one reason the same scenario is
      // promised only within one build.
      event.value = std::string(dice.Percent(50) ? "A" : dice.Pick(kTypes)) + " " + DrawName(dice);
      break;
    case 9:
    case 10:
      event.kind = EventKind::kRetype;
      event.value = dice.Pick(kTypes);
      break;
    default:
      event.kind = EventKind::kNewAddress;
      event.value = DrawAddress(dice);
      break;
  }
  return event;
}

constexpr std::string_view FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kTooManyRequests:
      return "429";
    case FaultKind::kServerError:
      return "503";
    case FaultKind::kTimeout:
      return "time-out";
    case FaultKind::kForbidden:
      return "403";
    case FaultKind::kRefused:
      return "success false";
    case FaultKind::kSuccessMissing:
      return "success missing";
    case FaultKind::kNullBody:
      return "null body";
    case FaultKind::kMalformed:
      return "malformed JSON";
    case FaultKind::kOtherRecord:
      return "answer about another record";
    case FaultKind::kOtherPage:
      return "another page";
    case FaultKind::kGrowsWhileRead:
      return "zone grows while listed";
  }
  return "?";
}

}  // namespace

bool IsRetried(FaultKind kind) {
  return kind == FaultKind::kTooManyRequests || kind == FaultKind::kServerError ||
         kind == FaultKind::kTimeout;
}

// Defined by exclusion: a new FaultKind counts as a stop unless it is named here or in IsRetried.
bool MustStop(FaultKind kind) { return !IsRetried(kind) && kind != FaultKind::kGrowsWhileRead; }

Scenario DrawScenario(std::uint64_t seed, int ticks) {
  Dice dice(seed);
  Scenario scenario;
  scenario.seed = seed;
  scenario.zone = DrawZone(dice);
  scenario.records_file = DrawRecordsFile(dice, scenario.zone);
  scenario.address = DrawAddress(dice);
  // Some seeds run clean, others in a storm.
  const int fault_percent = dice.Pick(std::array<int, 4>{0, 1, 4, 12});
  for (int t = 0; t < ticks; ++t) {
    Tick tick;
    // Events fall between ticks, so the first tick has none. Later ones get at least one in about
    // 15% of cases and three at most.
    if (t > 0) {
      while (tick.events.size() < 3 && dice.Percent(15)) tick.events.push_back(DrawEvent(dice));
    }
    // Enough requests for a listing of the largest zone and a few records,
    // with repeats.
    for (int request = 0; request < 80; ++request) {
      // Going through the requests in order keeps the faults rising, with at most one per request.
      // At 4 percent a tick gets about three.
      if (dice.Percent(fault_percent)) tick.faults.push_back({request, DrawFaultKind(dice)});
    }
    scenario.ticks.push_back(std::move(tick));
  }
  return scenario;
}

std::string Describe(const Fault& fault) {
  return "request " + std::to_string(fault.request) + ": " + std::string(FaultName(fault.kind));
}

std::string Describe(const Event& event) {
  switch (event.kind) {
    case EventKind::kRename:
      // Prints the target as drawn, not reduced by the zone's size, which depends on the events
      // before it.
      return "rename record #" + std::to_string(event.target) + " to " + event.value;
    case EventKind::kDelete:
      return "delete record #" + std::to_string(event.target);
    case EventKind::kAdd:
      return "add record " + event.value;
    case EventKind::kRetype:
      return "retype record #" + std::to_string(event.target) + " to " + event.value;
    case EventKind::kNewAddress:
      return "address becomes " + event.value;
  }
  return "?";
}

std::string Describe(const Scenario& scenario) {
  std::string text = "seed " + std::to_string(scenario.seed) + ": a zone of " +
                     std::to_string(scenario.zone.size()) + " records, address " +
                     scenario.address + "\n";
  for (const ZoneRecord& entry : scenario.records_file) {
    text += "  records file: name \"" + entry.name + "\" id \"" + entry.id + "\" type \"" +
            entry.type + "\"\n";
  }
  // Ticks without events or faults print nothing. A fault line reads like "  tick 3, request 12:
  // 503".
  for (std::size_t t = 0; t < scenario.ticks.size(); ++t) {
    for (const Event& event : scenario.ticks[t].events) {
      text += "  before tick " + std::to_string(t) + ": " + Describe(event) + "\n";
    }
    for (const Fault& fault : scenario.ticks[t].faults) {
      text += "  tick " + std::to_string(t) + ", " + Describe(fault) + "\n";
    }
  }
  return text;
}

}  // namespace tarnvik::simulation
