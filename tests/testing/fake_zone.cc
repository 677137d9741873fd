/*
 * Answers DNS record requests from a vector of JSON objects kept in insertion order. Handle checks
 * the token, then the zone's path prefix, and passes what follows the prefix to HandleRecords,
 * which picks the listing, a read or a patch. One mutex is held for the whole of Handle, so a
 * request sees no half-made change from a test thread and the private helpers must not lock again.
 * Replies share the provider's envelope of success, errors, messages and result.
 */
#include "testing/fake_zone.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tarnvik::testing {

namespace {

using nlohmann::json;

FakeResponse ErrorReply(int status, int code, const std::string& message) {
  // The explicit json::array calls keep errors and messages arrays; errors holds one object with
  // the code and message.
  json body = {{"success", false},
               {"errors", json::array({{{"code", code}, {"message", message}}})},
               {"messages", json::array()},
               {"result", nullptr}};
  return Reply(status, body.dump());
}

FakeResponse RecordReply(const json& record) {
  json body = {{"success", true}, {"errors", json::array()}, {"messages", json::array()},
               {"result", record}};
  return Reply(200, body.dump());
}

// The value of `key` in a query such as "page=2&per_page=50", or "".
std::string QueryValue(const std::string& query, const std::string& key) {
  std::size_t start = 0;
  // The bound is inclusive so that start may equal the size, where substr still gives an empty
  // string; one past it ends the loop. For "per_page" in "page=2&per_page=50" the first pass looks
  // at "page=2" (end 6), the second starts at 7 and returns "50". Values are not percent-decoded.
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    if (pair.starts_with(key + "=")) return pair.substr(key.size() + 1);
    start = end + 1;
  }
  return "";
}

}  // namespace

std::string ListingPage(const json& result, long page, long per_page, long total_count,
                        long total_pages) {
  return json{{"success", true},
              {"errors", json::array()},
              {"messages", json::array()},
              {"result", result},
              {"result_info",
               {{"page", page},
                {"per_page", per_page},
                {"count", result.size()},
                {"total_count", total_count},
                {"total_pages", total_pages}}}}
      .dump();
}

FakeZone::FakeZone(std::string zone_id, std::string token)
    : zone_id_(std::move(zone_id)), token_(std::move(token)) {}

void FakeZone::Add(json record) {
  MutexLock lock(mu_);
  records_.push_back(std::move(record));
}

std::optional<json> FakeZone::Find(const std::string& id) {
  MutexLock lock(mu_);
  for (const json& record : records_) {
    // value() gives "" for a record without an id instead of throwing. With duplicate ids the
    // first record wins here, while Rename changes each match.
    if (record.value("id", "") == id) return record;
  }
  return std::nullopt;
}

std::vector<json> FakeZone::Records() {
  MutexLock lock(mu_);
  return records_;
}

void FakeZone::Rename(const std::string& id, const std::string& name) {
  MutexLock lock(mu_);
  for (json& record : records_) {
    if (record.value("id", "") == id) record["name"] = name;
  }
}

void FakeZone::FailPatches(const std::string& id, FakeResponse reply) {
  MutexLock lock(mu_);
  // A second call for the same id replaces the reply. The id need not exist yet, but until it does
  // a PATCH gets the 404 instead.
  failing_patches_[id] = std::move(reply);
}

FakeResponse FakeZone::Handle(const FakeRequest& request) {
  MutexLock lock(mu_);
  // A missing header is an empty optional, which compares unequal to the string, so it is refused
  // like a wrong token.
  if (request.Header("Authorization") != "Bearer " + token_) {
    return ErrorReply(403, 9109, "Invalid access token");
  }
  const std::string& target = request.target;
  const std::size_t question = target.find('?');
  const std::string path = target.substr(0, question);
  const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  const std::string prefix = "/client/v4/zones/" + zone_id_ + "/dns_records";
  if (!path.starts_with(prefix)) {
    return ErrorReply(400, 7003,
                      "Could not route to " + path +
                          ", perhaps your object identifier is invalid?");
  }
  return HandleRecords(request.method, path.substr(prefix.size()), query, request.body);
}

FakeResponse FakeZone::HandleRecords(const std::string& method, const std::string& rest,
                                  const std::string& query, const std::string& body) {
  if (rest.empty() && method == "GET") return List(query);
  // An empty rest with GET was the listing; "/abc" names record abc. Another method on the list, a
  // lone "/" and a path that merely begins with the prefix, such as "dns_recordsX", end here.
  if (!rest.starts_with("/") || rest.size() == 1) {
    return ErrorReply(405, 10000, "Method not allowed for this path");
  }
  const std::string id = rest.substr(1);
  auto record = std::find_if(records_.begin(), records_.end(),
                             [&](const json& r) { return r.value("id", "") == id; });
  if (record == records_.end()) return ErrorReply(404, 81044, "Record does not exist.");
  if (method == "GET") return RecordReply(*record);
  if (method != "PATCH") return ErrorReply(405, 10000, "Method not allowed");
  if (auto failing = failing_patches_.find(id); failing != failing_patches_.end()) {
    return failing->second;
  }
  // Without exceptions a parse error yields a discarded value, which is no object either, so the
  // one check below covers both cases.
  const json patch = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!patch.is_object()) return ErrorReply(400, 9207, "Request body is invalid.");
  for (const auto& [key, value] : patch.items()) {
    // The merge is shallow: a nested object replaces the old one whole, and a null is stored
    // rather than removing the member.
    if (key != "id") (*record)[key] = value;
  }
  return RecordReply(*record);
}

FakeResponse FakeZone::List(const std::string& query) {
  // strtol gives 0 for an empty or non-numeric value, and max lifts that to 1, so a query without
  // per_page gets one record per page.
  const long per_page = std::max(1L, std::strtol(QueryValue(query, "per_page").c_str(), nullptr, 10));
  const long page = std::max(1L, std::strtol(QueryValue(query, "page").c_str(), nullptr, 10));
  const long total = static_cast<long>(records_.size());
  // Rounds up: 5 records at 2 per page make (5 + 1) / 2 = 3 pages, and an empty zone makes 0. Page
  // 3 then covers index 4 only, and page 4 starts at 6, past the end, and returns an empty array.
  const long total_pages = (total + per_page - 1) / per_page;
  json result = json::array();
  for (long i = (page - 1) * per_page; i < std::min(total, page * per_page); ++i) {
    result.push_back(records_[static_cast<std::size_t>(i)]);
  }
  return Reply(200, ListingPage(result, page, per_page, total, total_pages));
}

}  // namespace tarnvik::testing
