// A stand-in for the provider's DNS API: one zone of records that can be
// listed page by page, read and patched, with every request recorded.
#ifndef TARNVIK_TESTING_FAKE_ZONE_H_
#define TARNVIK_TESTING_FAKE_ZONE_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/mutex.h"
#include "testing/https_fake.h"

namespace tarnvik::testing {

// One page of a zone listing in the provider's envelope: `result` (an array
// of records) with its result_info.
std::string ListingPage(const nlohmann::json& result, long page, long per_page, long total_count,
                        long total_pages);

// Serves paths under /client/v4/zones/<zone>/dns_records like the provider:
// the list with result_info and per_page/page from the query (every record,
// whatever filter the query names), GET and PATCH of one record by id (PATCH
// merges the body's members but "id" into the record; a body that is no
// JSON object gets 400 with code 9207), 404 with code 81044 for an unknown
// id, 405 with code 10000 for another method or path, 400 with code 7003 for
// a path outside the zone, 403 with code 9109 for another token. Thread-safe. Plug it into an
// HttpsFake's handler; the fake logs the requests.
class FakeZone {
 public:
  FakeZone(std::string zone_id, std::string token);

  // Adds a record (an object with at least "id" and "name") at the end.
  void Add(nlohmann::json record);

  // The record with `id` as the zone now holds it.
  std::optional<nlohmann::json> Find(const std::string& id);
  std::vector<nlohmann::json> Records();

  // Renames record `id` as a user would in the provider's dashboard.
  void Rename(const std::string& id, const std::string& name);

  // Answers every later PATCH of record `id` with `reply`.
  void FailPatches(const std::string& id, FakeResponse reply);

  // Answers one request.
  FakeResponse Handle(const FakeRequest& request);

 private:
  FakeResponse HandleRecords(const std::string& method, const std::string& rest,
                             const std::string& query, const std::string& body)
      TARNVIK_REQUIRES(mu_);
  FakeResponse List(const std::string& query) TARNVIK_REQUIRES(mu_);

  const std::string zone_id_;
  const std::string token_;

  Mutex mu_;
  std::vector<nlohmann::json> records_ TARNVIK_GUARDED_BY(mu_);
  std::map<std::string, FakeResponse> failing_patches_ TARNVIK_GUARDED_BY(mu_);
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_FAKE_ZONE_H_
