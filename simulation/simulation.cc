/*
 * Runs a scenario's ticks on one thread against a simulated address service and DNS provider, with
 * a clock that jumps instead of waiting. RunScenario applies a tick's events to World, hands it
 * the tick's faults and lets RunTick do one poll cycle and one update pass of the program. The
 * program's requests come back into World::Send and its log lines into World::OnLogLine, and both
 * check the rules as they answer or listen. After a stop a new Program replaces the old one, while
 * World keeps the zone, the address and the first broken rule. A planted fault is made here by
 * falsifying what the program is shown, never by changing the zone the rules are checked against.
 */
#include "simulation/simulation.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "https/https_client.h"
#include "poller/poller.h"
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
#include "updater/updater.h"

namespace tarnvik::simulation {

namespace {

using namespace std::chrono_literals;

constexpr char kZoneId[] = "sim-zone";
constexpr char kToken[] = "sim-token";
// World::Send knows an address lookup by this exact URL and treats whatever else it gets as a
// request to the provider.
constexpr char kAddressUrl[] = "https://address.invalid/?format=json";
constexpr Clock::Duration kPeriod = 30s;
// The program's token bucket: one request at once, four a second.
constexpr Clock::Duration kRequestSpacing = 250ms;
// So many repeatable faults in a row, with no other answer in between, count as a request whose
// attempts are used up; World then expects a stop.
constexpr int kAttempts = 4;
// The packaged unit's RestartSec.
constexpr Clock::Duration kRestartPause = 5min;

// One thread runs everything, so a wait is over as soon as it starts.
class JumpingClock final : public Clock {
 public:
  TimePoint Now() override { return now_; }
  // A deadline already past leaves the time as it is, so the clock never runs backwards.
  void SleepUntil(TimePoint deadline) override { now_ = std::max(now_, deadline); }

 private:
  TimePoint now_{};
};

// Changes ASCII letters alone and so does not depend on the locale.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The checker's own reading of the name rule, apart from the program's.
bool SameName(std::string_view a, std::string_view b) {
  // Case and one final dot do not count: "Home.Example.com." and "home.example.com" are the same
  // name.
  std::string x = Lower(a);
  std::string y = Lower(b);
  if (x.ends_with('.')) x.pop_back();
  if (y.ends_with('.')) y.pop_back();
  return x == y;
}

std::string TypeFor(std::string_view address) {
  return address.find(':') == std::string_view::npos ? "A" : "AAAA";
}

// The record as the provider writes it. The simulation's ids, names, types
// and contents need no escaping.
std::string RecordText(const SimRecord& record) {
  return "{\"id\":\"" + record.id + "\",\"zone_id\":\"" + kZoneId + "\",\"name\":\"" + record.name +
         "\",\"type\":\"" + record.type + "\",\"content\":\"" + record.content +
         "\",\"proxiable\":true,\"proxied\":false,\"ttl\":1}";
}

// Holds its own trailing comma and comes right after the opening brace, so that Send can cut it
// out by position and leave valid JSON. Envelope must keep it first.
constexpr std::string_view kSuccessMember = "\"success\":true,";

// `result` and `result_info` are pasted in as they are and must already be JSON; an empty
// `result_info` leaves the member out.
std::string Envelope(std::string_view result, std::string_view result_info = {}) {
  std::string body = "{";
  body += kSuccessMember;
  body += "\"errors\":[],\"messages\":[],\"result\":";
  body += result;
  if (!result_info.empty()) (body += ",\"result_info\":") += result_info;
  body += '}';
  return body;
}

// The message is not escaped, so it must hold no quotes or backslashes.
std::string ErrorEnvelope(int code, std::string_view message) {
  return "{\"success\":false,\"errors\":[{\"code\":" + std::to_string(code) + ",\"message\":\"" +
         std::string(message) + "\"}],\"messages\":[],\"result\":null}";
}

// The failure the HTTPS client gives when its stall limit ends a request to
// which no byte came.
std::unexpected<HttpFailure> TimedOut(const HttpRequest& request) {
  // The text speaks of 60000 milliseconds, so callers move the clock on by 60 s before they return
  // this.
  return std::unexpected(HttpFailure{
      .kind = HttpFailure::Kind::kNoResponse,
      .status = 0,
      .method_and_url = request.method + " " + request.url,
      .cause = "Operation timed out after 60000 milliseconds with 0 bytes received"});
}

// The value of `key` in a query such as "per_page=50&page=2", or 0.
long QueryNumber(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    // The '=' must follow the key directly and the pair must begin with it. For "page" in
    // "per_page=50&page=2" the first pair does not begin with "page", and the second gives 2.
    if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=') {
      return std::strtol(std::string(pair.substr(key.size() + 1)).c_str(), nullptr, 10);
    }
    // Behind the last pair `end` is the query's size, so this steps past it and ends the loop.
    start = end + 1;
  }
  return 0;
}

// The simulated internet behind the program's HTTPS transport: the address
// service and the provider's zone, which is the truth the rules are checked
// against. It keeps what the checks need to know of the current tick.
class World final : public HttpsTransport {
 public:
  // The zone is copied because events, faults and writes change it; the scenario stays as drawn
  // and can be run again.
  World(const Scenario& scenario, Plant plant, Clock& clock, Counts& counts, std::string* trace)
      : zone_(scenario.zone),
        records_file_(scenario.records_file),
        address_(scenario.address),
        plant_(plant),
        clock_(clock),
        counts_(counts),
        trace_(trace) {}

  void ApplyEvent(const Event& event);

  // Forgets the last tick and takes the faults of the next.
  void StartTick(int tick, const std::vector<Fault>& faults) {
    // The request times, the counter for new ids and the entry being written are left alone here:
    // pacing is checked across ticks, ids must not come twice, and the log lines reset the entry.
    tick_ = tick;
    faults_.clear();
    // When two faults name the same request, the later one in the list holds.
    for (const Fault& fault : faults) faults_[fault.request] = fault.kind;
    request_in_tick_ = 0;
    retry_run_ = 0;
    must_stop_ = false;
    listing_disturbed_ = false;
    lookup_failed_ = false;
    last_forbidden_.clear();
  }

  // Whether the zone as it stands lets the pass write every entry of the
  // records file, by the rules: the id of the last record of the entry's
  // exact name and the fitting type, else the file's own id; that record
  // must exist, have the fitting type and, when the entry names one, that
  // name. A stop of the pass is in order when it does not.
  bool ZoneBlocksThePass() const;

  void OnLogLine(std::string_view line);
  void Violate(std::string rule) {
    // Checks go on after a rule is broken, and the first one is kept, with the tick it happened
    // in.
    if (!violation_) violation_ = Violation{tick_, std::move(rule)};
  }
  void Trace(std::string_view text) {
    if (trace_ != nullptr) (*trace_ += text) += '\n';
  }

  const std::optional<Violation>& violation() const { return violation_; }
  // A fault that the program must stop on applied in this tick, or a run of
  // repeatable faults used up every attempt of a request.
  bool must_stop() const { return must_stop_; }
  bool listing_disturbed() const { return listing_disturbed_; }
  bool lookup_failed() const { return lookup_failed_; }
  const std::string& address() const { return address_; }

  HttpOutcome Send(const HttpRequest& request) override;

 private:
  struct Answer {
    long status = 200;
    std::string body;
  };
  Answer List(long page, long per_page, std::optional<FaultKind> fault);
  Answer Get(const std::string& id, std::optional<FaultKind> fault);
  Answer Patch(const std::string& id, const std::string& body, std::optional<FaultKind> fault);
  enum class RequestKind { kLookup, kListing, kRecord };
  // The fault planned for this request, if it applies to it.
  std::optional<FaultKind> FaultFor(RequestKind request, std::string_view method);
  HttpOutcome LookUp(const HttpRequest& request);
  void CheckPacing();
  SimRecord* Find(const std::string& id);
  // `record` as the program is shown it.
  SimRecord Shown(SimRecord record) const;

  std::vector<SimRecord> zone_;
  const std::vector<ZoneRecord> records_file_;
  std::string address_;
  const Plant plant_;
  Clock& clock_;
  Counts& counts_;
  std::string* trace_;
  // Shared by added records and those that appear during a listing, and never lowered, so that a
  // generated id does not come back after a deletion.
  long added_ = 0;

  int tick_ = 0;
  std::map<int, FaultKind> faults_;
  // Counted up in FaultFor, for address lookups and provider requests alike.
  int request_in_tick_ = 0;
  int retry_run_ = 0;
  bool must_stop_ = false;
  bool listing_disturbed_ = false;
  bool lookup_failed_ = false;
  std::string last_forbidden_;  // the URL of a request answered 403, once
  // When the latest provider requests were sent, oldest first, at most eight.
  std::deque<Clock::TimePoint> recent_requests_;

  // The entry of the records file the pass is at, as its log tells, and
  // whether the zone confirmed a write for it.
  int entry_ = -1;
  bool confirmed_ = false;

  std::optional<Violation> violation_;
};

SimRecord World::Shown(SimRecord record) const {
  // With this plant each record seems to have the type that fits the address, so a type check in
  // the program finds nothing amiss. Patch looks at the true type and reports the write.
  if (plant_ == Plant::kTypeBlind) record.type = TypeFor(address_);
  return record;
}

SimRecord* World::Find(const std::string& id) {
  // The pointer leads into the vector and holds until a record is added or removed.
  for (SimRecord& record : zone_) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

void World::ApplyEvent(const Event& event) {
  // Handled before the check for an empty zone, since a new address needs no record to act on.
  if (event.kind == EventKind::kNewAddress) {
    address_ = event.value;
    return;
  }
  if (event.kind == EventKind::kAdd) {
    // Splits at the first blank: "AAAA host.example.com" gives the type AAAA and the name
    // host.example.com. The content is a filler that suits the type.
    const std::size_t blank = event.value.find(' ');
    const std::string type = event.value.substr(0, blank);
    zone_.push_back({"add" + std::to_string(added_++), event.value.substr(blank + 1), type,
                     type == "A"      ? "192.0.2.200"
                     : type == "AAAA" ? "2001:db8::200"
                                      : "x.example.net"});
    return;
  }
  // Without a record there is nothing to pick, and the modulo below would divide by zero.
  if (zone_.empty()) return;
  // Target 7 in a zone of three records picks the one at index 1.
  const auto at = static_cast<std::ptrdiff_t>(event.target % zone_.size());
  SimRecord& record = zone_[static_cast<std::size_t>(at)];
  switch (event.kind) {
    case EventKind::kRename:
      record.name = event.value;
      break;
    case EventKind::kRetype:
      record.type = event.value;
      break;
    case EventKind::kDelete:
      // `record` refers to the erased place from here on and must not be used again.
      zone_.erase(zone_.begin() + at);
      break;
    default:
      break;
  }
}

bool World::ZoneBlocksThePass() const {
  const std::string type = TypeFor(address_);
  for (const ZoneRecord& entry : records_file_) {
    // One entry whose type does not fit the address is enough to block the pass, whatever the zone
    // holds.
    if (!entry.type.empty() && Lower(entry.type) != Lower(type)) return true;
    std::string id = entry.id;
    for (const SimRecord& record : zone_) {
      // There is no break, so the last match wins. The name is compared exactly here but loosely
      // below: an entry "Home.example.com" does not find the record "home.example.com" by name,
      // yet may still write it through the id in the file.
      if (record.name == entry.name && Lower(record.type) == Lower(type)) id = record.id;
    }
    const auto record =
        std::find_if(zone_.begin(), zone_.end(), [&](const SimRecord& r) { return r.id == id; });
    if (id.empty() || record == zone_.end()) return true;
    if (Lower(record->type) != Lower(type)) return true;
    if (!entry.name.empty() && !SameName(record->name, entry.name)) return true;
  }
  return false;
}

void World::OnLogLine(std::string_view line) {
  // "YYYY/MM/DD HH:MM:SS " comes first.
  const std::string_view message = line.substr(std::min<std::size_t>(20, line.size()));
  Trace(message.substr(0, message.find('\n')));
  // The checks follow the pass by these openings of the program's log lines, so a change of
  // wording there must be made here too. A new pass goes back before the first entry, and
  // "updating " moves on to the next.
  if (message.starts_with("pushing cloudflare update.")) {
    entry_ = -1;
  } else if (message.starts_with("updating ")) {
    ++entry_;
    // Drops the confirmation of the entry before, which must not count for this one.
    confirmed_ = false;
  } else if (message.starts_with("updated ")) {
    ++counts_.updates;
    if (!confirmed_) {
      Violate("\"updated\" logged for entry " + std::to_string(entry_) +
              " of the records file, whose write the zone did not confirm with \"success\": true");
    }
  }
}

void World::CheckPacing() {
  const Clock::TimePoint now = clock_.Now();
  // Within any window, at most one request more than the bucket's rate
  // allows: the k-th request before this one came at least k spacings ago.
  long back = 0;
  // Goes back from the newest request. With requests at 0, 250 and 500 ms and one now at 600 ms,
  // the first step finds a gap of 100 ms where 250 ms are due and reports two requests within
  // 100000 us. A gap too short by a single microsecond still passes.
  for (auto it = recent_requests_.rbegin(); it != recent_requests_.rend(); ++it) {
    ++back;
    if (now - *it < back * kRequestSpacing - 1us) {
      Violate(
          std::to_string(back + 1) + " requests to the provider within " +
          std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now - *it).count()) +
          " us");
    }
  }
  recent_requests_.push_back(now);
  if (recent_requests_.size() > 8) recent_requests_.pop_front();
}

std::optional<FaultKind> World::FaultFor(RequestKind request, std::string_view method) {
  // The number is used up even when no fault is planned or the planned one does not apply, so the
  // faults after it still meet their requests.
  const auto planned = faults_.find(request_in_tick_++);
  if (planned == faults_.end()) return std::nullopt;
  const FaultKind kind = planned->second;
  const bool applies = [&] {
    switch (kind) {
      case FaultKind::kOtherPage:
      case FaultKind::kGrowsWhileRead:
        return request == RequestKind::kListing;
      case FaultKind::kOtherRecord:
        return request == RequestKind::kRecord && method == "GET";
      // The address service's answer has no "success" member that could be false or left out.
      case FaultKind::kRefused:
      case FaultKind::kSuccessMissing:
        return request != RequestKind::kLookup;
      default:
        return true;
    }
  }();
  if (!applies) return std::nullopt;
  ++counts_.faults;
  return kind;
}

// FaultFor has already dropped the kinds that do not suit a lookup, so a fault that gets here
// spoils the answer.
HttpOutcome World::LookUp(const HttpRequest& request) {
  const std::optional<FaultKind> fault = FaultFor(RequestKind::kLookup, request.method);
  // The lookup is never repeated: whatever goes wrong with it stops the poller.
  if (fault) lookup_failed_ = must_stop_ = true;
  if (fault == FaultKind::kTimeout) {
    clock_.SleepFor(60s);
    return TimedOut(request);
  }
  std::string answer = "{\"ip\":\"" + address_ + "\"}";
  if (fault == FaultKind::kTooManyRequests) return HttpResponse{429, "Too Many Requests"};
  if (fault == FaultKind::kServerError) return HttpResponse{503, "<html>busy</html>"};
  if (fault == FaultKind::kForbidden) return HttpResponse{403, "{\"error\":\"forbidden\"}"};
  if (fault == FaultKind::kNullBody) answer = "null";
  if (fault == FaultKind::kMalformed) answer.resize(answer.size() / 2);
  return HttpResponse{200, std::move(answer)};
}

World::Answer World::List(long page, long per_page, std::optional<FaultKind> fault) {
  // QueryNumber gives 0 for a parameter that is absent; raising it to 1 avoids a division by zero
  // and a negative index.
  per_page = std::max(1L, per_page);
  page = std::max(1L, page);
  const auto total = static_cast<long>(zone_.size());
  // Rounds up: five records at two a page make three pages. An empty zone still has one page.
  const long total_pages = std::max(1L, (total + per_page - 1) / per_page);
  long served = page;
  // The page served always differs from the one asked for: of three pages, 2 becomes 3 and 3
  // becomes 2. When page 1 is the sole page, page 2 is served, which is empty.
  if (fault == FaultKind::kOtherPage)
    served = page < total_pages ? page + 1 : page + (page > 1 ? -1 : 1);
  std::string result = "[";
  long count = 0;
  for (long i = (served - 1) * per_page; i < std::min(total, served * per_page); ++i, ++count) {
    if (count > 0) result += ',';
    result += RecordText(Shown(zone_[static_cast<std::size_t>(i)]));
  }
  result += ']';
  // With this plant the answer claims to be the page asked for while it carries another one's
  // records, so a check of the page number cannot notice.
  const long shown_page = plant_ == Plant::kPageUnchecked ? page : served;
  const std::string info =
      "{\"page\":" + std::to_string(shown_page) + ",\"per_page\":" + std::to_string(per_page) +
      ",\"count\":" + std::to_string(count) + ",\"total_count\":" + std::to_string(total) +
      ",\"total_pages\":" + std::to_string(total_pages) + "}";
  // The answer is already built, so the new records affect the pages still to come. At two a page,
  // a zone a b c d first shows a b; three records in front then make page 2 hold a new one and a,
  // and page 3 hold b and c. After the last page there is nothing left to disturb.
  if (fault == FaultKind::kGrowsWhileRead && page < total_pages) {
    listing_disturbed_ = true;
    for (int i = 0; i < 3; ++i) {
      zone_.insert(zone_.begin(), SimRecord{"grown" + std::to_string(added_++), "grown.example.com",
                                            "TXT", "grown"});
    }
  }
  return {200, Envelope(result, info)};
}

World::Answer World::Get(const std::string& id, std::optional<FaultKind> fault) {
  const SimRecord* record = Find(id);
  if (record == nullptr) return {404, ErrorEnvelope(81044, "Record does not exist.")};
  SimRecord shown = *record;
  // Answers with the last record of another id, under the id that was asked for in the URL.
  if (fault == FaultKind::kOtherRecord) {
    for (const SimRecord& other : zone_) {
      if (other.id != id) shown = other;
    }
  }
  // With this plant the record seems to bear the name of the entry at hand, so the program's name
  // check passes. The zone keeps the true name, which Patch compares.
  if (plant_ == Plant::kNameBlind && entry_ >= 0 &&
      !records_file_[static_cast<std::size_t>(entry_)].name.empty()) {
    shown.name = records_file_[static_cast<std::size_t>(entry_)].name;
  }
  return {200, Envelope(RecordText(Shown(shown)))};
}

World::Answer World::Patch(const std::string& id, const std::string& body,
                           std::optional<FaultKind> fault) {
  // Most checks here report a broken rule and go on, so that the program still gets an answer as
  // from a provider that does not know its rules.
  SimRecord* record = Find(id);
  if (record == nullptr) {
    Violate("PATCH of record " + id + ", which the zone does not hold");
    return {404, ErrorEnvelope(81044, "Record does not exist.")};
  }
  // Null when a write comes before the log has named an entry, or when the log names more entries
  // than the file has.
  const ZoneRecord* entry = entry_ >= 0 && static_cast<std::size_t>(entry_) < records_file_.size()
                                ? &records_file_[static_cast<std::size_t>(entry_)]
                                : nullptr;
  const std::string type = TypeFor(address_);
  if (entry == nullptr) {
    Violate("PATCH of record " + id + " outside any entry of the records file");
  } else if (!entry->name.empty() && !SameName(record->name, entry->name)) {
    Violate("PATCH of record " + id + " named " + record->name + " for the entry named " +
            entry->name);
  }
  if (Lower(record->type) != Lower(type)) {
    Violate("PATCH of record " + id + " of type " + record->type + " with the address " + address_);
  }
  // With exceptions turned off, text that does not parse gives a discarded value, which is no
  // object and is reported below.
  const nlohmann::json patch = nlohmann::json::parse(body, nullptr, false);
  if (!patch.is_object()) {
    Violate("PATCH of record " + id + " with a body that is no JSON object");
    return {400, ErrorEnvelope(9207, "Request body is invalid.")};
  }
  // A member left out of the body falls back to the record's own value and so counts as unchanged.
  if (patch.value("name", record->name) != record->name ||
      patch.value("type", record->type) != record->type) {
    Violate("PATCH of record " + id + " (" + record->name + " " + record->type + ") to " +
            patch.value("name", "") + " " + patch.value("type", ""));
  }
  if (patch.value("content", "") != address_) {
    Violate("PATCH of record " + id + " with content " + patch.value("content", "") +
            " while the address is " + address_);
  }
  // A fault that merely spoils the answer, such as a null or cut body, comes after the write has
  // taken effect. The content changes then, but the entry stays unconfirmed, so the program must
  // not log it as updated.
  const bool refused = fault == FaultKind::kRefused || fault == FaultKind::kForbidden ||
                       (fault && IsRetried(*fault));
  if (!refused) record->content = address_;
  confirmed_ = !fault;
  return {200, Envelope(RecordText(*record))};
}

HttpOutcome World::Send(const HttpRequest& request) {
  // Lookups go to another service, so they are neither paced nor counted among the provider's
  // requests.
  if (request.url == kAddressUrl) return LookUp(request);
  ++counts_.requests;
  CheckPacing();
  Trace(request.method + " " + request.url);
  const std::string prefix =
      std::string(kProviderBaseEndpoint) + "/zones/" + kZoneId + "/dns_records";
  if (!request.url.starts_with(prefix)) {
    Violate("a request outside the zone: " + request.method + " " + request.url);
    return HttpResponse{400, ErrorEnvelope(7003, "Could not route")};
  }
  // What is left tells the kinds apart: "?page=2" is a listing, "/r1" the record r1.
  const std::string rest = request.url.substr(prefix.size());
  const bool listing = rest.empty() || rest.starts_with("?");
  // Compares the URL alone, so a PATCH of a record whose GET was forbidden counts as well.
  // StartTick clears it, which lets the next tick ask again.
  if (request.url == last_forbidden_) {
    Violate("the request answered 403 was sent again: " + request.method + " " + request.url);
  }
  const std::optional<FaultKind> fault =
      FaultFor(listing ? RequestKind::kListing : RequestKind::kRecord, request.method);
  // A 429, a 503, a time-out and another 429 in a row bring this to 4 and call for a stop. One
  // request without a repeatable fault puts it back to 0.
  retry_run_ = fault && IsRetried(*fault) ? retry_run_ + 1 : 0;
  if (retry_run_ >= kAttempts) must_stop_ = true;
  if (fault && MustStop(*fault)) must_stop_ = true;
  if (fault == FaultKind::kTimeout) {
    clock_.SleepFor(60s);
    Trace("  time-out");
    return TimedOut(request);
  }
  Answer answer;
  if (fault == FaultKind::kForbidden) {
    last_forbidden_ = request.url;
    // With this plant the refusal looks like a 429, which the program repeats; the second sending
    // of the URL is then caught by the check above.
    answer = {plant_ == Plant::kRetryAfter4xx ? 429 : 403,
              ErrorEnvelope(9109, "Unauthorized to access requested resource")};
  } else if (fault == FaultKind::kTooManyRequests) {
    answer = {429, ErrorEnvelope(971, "Please wait and consider throttling your request speed")};
  } else if (fault == FaultKind::kServerError) {
    answer = {503, "<html><body>service unavailable</body></html>"};
  } else if (listing) {
    answer =
        List(QueryNumber(rest.substr(1), "page"), QueryNumber(rest.substr(1), "per_page"), fault);
  } else if (request.method == "GET") {
    answer = Get(rest.substr(1), fault);
  } else if (request.method == "PATCH") {
    // A missing body becomes an empty text, which Patch reports as no JSON object.
    answer = Patch(rest.substr(1), request.body.value_or(""), fault);
  } else {
    Violate("a request other than GET and PATCH: " + request.method + " " + request.url);
    answer = {405, ErrorEnvelope(10000, "Method not allowed")};
  }
  // With this plant the program gets an untouched success although the fault applied. The stop it
  // owes is already noted and a write stays unconfirmed, so going on breaks a rule.
  if (answer.status == 200 && plant_ != Plant::kSuccessUnread) {
    if (fault == FaultKind::kRefused) answer.body = ErrorEnvelope(1004, "DNS Validation Error");
    if (fault == FaultKind::kSuccessMissing) {
      // Position 1 is just behind the opening brace, where Envelope puts the member.
      answer.body.erase(1, kSuccessMember.size());
    }
    if (fault == FaultKind::kNullBody) answer.body = "null";
  }
  if (fault == FaultKind::kMalformed) answer.body.resize(answer.body.size() / 2);
  // Cut to 160 characters, so that long listings do not swamp the trace.
  Trace("  " + std::to_string(answer.status) + " " + answer.body.substr(0, 160));
  return HttpResponse{answer.status, std::move(answer.body)};
}

// The program as start-up wires it, minus its threads: one life of the
// process, until a stop.
struct Program {
  // The log's sink holds a reference to `world`, which must therefore outlive the program. The
  // pacer's 4 a second is the same rate as kRequestSpacing, 1 s / 4 = 250 ms, which World checks
  // on its own.
  Program(const Scenario& scenario, World& world, Clock& clock)
      : log([&world](std::string_view line) {
          world.OnLogLine(line);
          return 0;
        }),
        pacer(clock, 4),
        addresses(kAddressQueueCapacity),
        liveness(clock),
        client(kToken, std::string(kProviderBaseEndpoint), world, clock),
        configured(scenario.records_file),
        context{client,     addresses, log,     world,       clock,    pacer,
                configured, upstream,  kZoneId, kAddressUrl, liveness, notifier} {}

  // Members are built in the order declared here. The context is put together from the others and
  // must stay last.
  Log log;
  RequestPacer pacer;
  AddressQueue addresses;
  Liveness liveness;
  ProviderClient client;
  ConfiguredRecords configured;
  UpstreamRecords upstream;
  const ServiceNotifier notifier;
  TaskContext context;
};

// Runs one tick of `program` (a poll cycle, then the pass of the address it
// queued) and checks how it ended. Returns whether the program stopped.
bool RunTick(Program& program, World& world) {
  Liveness::Watch watch(program.liveness);
  std::string stop_line;
  bool justified = false;
  if (Result<void> cycle = RunPollCycle(program.context); !cycle) {
    stop_line = cycle.error().message();
    justified = world.must_stop();
    // The poller may stop for two reasons, a failed lookup or a failed listing of the zone; the
    // second is known by the opening of its message.
    if (!world.lookup_failed() && !stop_line.starts_with("cannot get upstream records: ")) {
      world.Violate("the poller stopped with \"" + stop_line + "\"");
    }
  } else {
    // Must come after a cycle that succeeded: everything runs on this thread, so no one else could
    // fill the queue.
    const AddressMessage update = program.addresses.Receive();
    // Judges the zone as the poll cycle left it, with records that appeared during a listing, and
    // before the pass writes to it.
    const bool blocked = world.ZoneBlocksThePass();
    Result<void> pass = RunUpdatePass(program.context, update);
    // A pass that succeeds must have had neither a fatal fault nor a blocked entry.
    if (pass) {
      if (world.must_stop()) world.Violate("the program went on after a fault it must stop on");
      if (blocked) {
        world.Violate("the pass went through where the zone holds no record to write for an entry");
      }
      return false;
    }
    stop_line = pass.error().message();
    // A disturbed listing excuses a stop but does not demand one, since the program may have
    // missed nothing it needed.
    justified = world.must_stop() || blocked || world.listing_disturbed();
    if (!stop_line.starts_with("cannot update cloudflare dns record ")) {
      world.Violate("the pass stopped with \"" + stop_line + "\"");
    }
  }
  if (stop_line.find('\n') != std::string::npos) {
    world.Violate("a stop of more than one line: \"" + stop_line + "\"");
  }
  if (!justified) {
    world.Violate("a stop that no fault and no state of the zone calls for: " + stop_line);
  }
  world.Trace("STOP " + stop_line);
  return true;
}

}  // namespace

// The command line compares its argument with these names, and they are printed through data() as
// C strings, so they must be null-terminated literals.
std::string_view PlantName(Plant plant) {
  switch (plant) {
    case Plant::kNone:
      return "none";
    case Plant::kTypeBlind:
      return "matching by name only";
    case Plant::kNameBlind:
      return "no name check before the patch";
    case Plant::kSuccessUnread:
      return "success not read";
    case Plant::kPageUnchecked:
      return "the page number not checked";
    case Plant::kRetryAfter4xx:
      return "a retry after a 4xx other than 429";
  }
  return "?";
}

std::optional<Violation> RunScenario(const Scenario& scenario, Plant plant, Counts& counts,
                                     std::string* trace) {
  // The clock and the world are declared before the program, so they are destroyed after it.
  JumpingClock clock;
  World world(scenario, plant, clock, counts, trace);
  auto program = std::make_unique<Program>(scenario, world, clock);
  ++counts.seeds;
  Clock::TimePoint next_tick = clock.Now();
  // Ends after the first tick that breaks a rule; what the world holds after that is no longer
  // checked.
  for (std::size_t t = 0; t < scenario.ticks.size() && !world.violation(); ++t) {
    const Tick& tick = scenario.ticks[t];
    for (const Event& event : tick.events) world.ApplyEvent(event);
    world.StartTick(static_cast<int>(t), tick.faults);
    // Ticks come 30 s apart unless one overran. If the last was due at 30 s and time-outs took the
    // clock to 95 s, the next starts at once at 95 s, and the one after is due at 125 s.
    next_tick = std::max(next_tick + kPeriod, clock.Now());
    clock.SleepUntil(next_tick);
    ++counts.ticks;
    if (RunTick(*program, world)) {
      ++counts.stops;
      // The service manager starts the program again after its pause; the
      // new process polls first one period after it starts.
      program.reset();
      clock.SleepFor(kRestartPause);
      // A stop at 100 s brings the new program up at 400 s and its first tick at 430 s.
      next_tick = clock.Now();
      program = std::make_unique<Program>(scenario, world, clock);
    }
  }
  return world.violation();
}

}  // namespace tarnvik::simulation
