// ListRecords, GetRecord and PatchRecord against a scripted HTTPS server on
// loopback, with a fake clock so that pacing and back-off never wait.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "https/https_client.h"
#include "https/url_encoding.h"
#include "json/json_tree.h"
#include "json/json_writer.h"
#include "provider/provider_client.h"
#include "records/zone_record.h"
#include "testing/fake_clock.h"
#include "testing/fake_zone.h"
#include "testing/loopback_https.h"

namespace tarnvik {
namespace {

using nlohmann::json;
using testing::FakeClock;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeZone;
using testing::LoopbackHttpsTest;
using testing::Reply;

// kRecordsPath spells this id out again, and the FakeZone of the concurrency test is built with
// it, so the two constants change together.
constexpr char kZone[] = "023e105f4ecef8ad9ca31a8372d0c353";
// Starts with the "/client/v4" that SetUp appends to the server's base URL. Expected request
// targets are whole strings built on this path, so a change of the prefix in one place needs the
// same change in the other.
constexpr char kRecordsPath[] = "/client/v4/zones/023e105f4ecef8ad9ca31a8372d0c353/dns_records";
// Stays a char array, not a pointer: one test uses sizeof minus one as the length of this prefix.
// The closing ": " matters too, because the table of patch failures takes an expected text ending
// that way as a prefix to match, not as the whole message.
constexpr char kUnmarshalFailed[] = "error unmarshalling the JSON response: ";

std::string RequestFailed(std::string_view cause) {
  return std::string(kRequestFailed) + ": " + std::string(cause);
}

// One page of a listing as the provider writes it, with one small record per id.
std::string Page(int page, int total_pages, const std::vector<std::string>& ids) {
  // Starts as an array, not as a default json, so that a page without ids is written as "result":
  // [] and not as null. A null result is a case of its own in the listing tests.
  json result = json::array();
  for (const std::string& id : ids) {
    // Each inner brace pair begins with a string, which makes nlohmann::json build an object from
    // the list. Page(1, 2, {"a1"}) thus holds one record with id a1, type A and name
    // a1.example.com.
    result.push_back({{"id", id}, {"type", "A"}, {"name", id + ".example.com"}});
  }
  return testing::ListingPage(result, page, 50, 0, total_pages);
}

// A single-record answer.
std::string One(const json& record) {
  return json{{"success", true}, {"errors", json::array()}, {"result", record}}.dump();
}

// Target of a listing without a filter. The tests compare it as a whole string, so the order of
// the parameters counts as well as their values.
std::string ListTarget(int page) {
  return std::string(kRecordsPath) + "?page=" + std::to_string(page) + "&per_page=50";
}

// The page number a listing request asks for.
int RequestedPage(const FakeRequest& request) {
  const std::string& target = request.target;
  // Looks at every "page=" in the target, because "per_page=" contains the same letters and a
  // filter's parameters may come first.
  for (std::size_t at = target.find("page="); at != std::string::npos;
       at = target.find("page=", at + 1)) {
    // Accepts a match only at the start of a parameter. In "?per_page=50&page=2" the first match
    // follows '_' and is passed over; the second follows '&' and gives 2.
    if (at > 0 && (target[at - 1] == '?' || target[at - 1] == '&')) {
      // atoi stops at the first character that is not a digit, so "2&per_page=50" reads as 2. With
      // nothing after "page=", at + 5 is the string's terminating null, and the result is 0.
      return std::atoi(&target[at + 5]);
    }
  }
  // Page numbers start at 1 in these tests, so 0 stands for a request without a page parameter.
  return 0;
}

// Keeps the order of the listing, so comparing the result also checks that pages and records were
// joined in sequence.
std::vector<std::string> Ids(const std::vector<ZoneRecord>& records) {
  std::vector<std::string> ids;
  for (const ZoneRecord& record : records) ids.push_back(record.id);
  return ids;
}

// Gives each test a fresh ProviderClient that talks to the scripted server over real HTTPS but
// takes its time from clock_. A test either queues replies, used up in request order, or installs
// a handler that computes each one. It then reads back what was asked through NewRequests or
// NewTargets, which share one cursor.
class ZoneOperationsTest : public LoopbackHttpsTest {
 protected:
  void SetUp() override {
    LoopbackHttpsTest::SetUp();
    // A fatal failure inside the base SetUp returns only from that function, so it has to be
    // looked for here. Without the check the next line would use a server that may not have
    // started. GoogleTest skips the test body after such a failure, so the null client_ is not
    // reached.
    if (HasFatalFailure()) return;
    client_ = std::make_unique<ProviderClient>("tok", fake().BaseUrl() + "/client/v4", https(),
                                               clock_);
  }

  ProviderClient& client() { return *client_; }

  void Enqueue(const std::vector<FakeResponse>& replies) {
    for (const FakeResponse& reply : replies) fake().Enqueue(reply);
  }

  // The requests received since the last call.
  std::vector<FakeRequest> NewRequests() {
    // The server's list covers the whole test, and seen_ marks how much of it was handed out
    // before. If the first case made 3 requests and the second made 1, the second call gets a list
    // of 4 and returns just the last. A test that loops over cases therefore has to call this once
    // per case, or the next case also sees the leftovers.
    std::vector<FakeRequest> all = fake().Requests();
    std::vector<FakeRequest> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  // "METHOD target" of each request since the last call.
  std::vector<std::string> NewTargets() {
    // Moves the same cursor as NewRequests. Within one case only the first call of either sees the
    // requests, so a test that needs more than the targets has to take the requests themselves.
    std::vector<std::string> targets;
    for (const FakeRequest& request : NewRequests()) {
      targets.push_back(request.method + " " + request.target);
    }
    return targets;
  }

  // Destroyed before the fixture's loopback and HTTPS client.
  FakeClock clock_;
  // Declared after clock_ and so destroyed before it, since the client is built on that clock.
  std::unique_ptr<ProviderClient> client_;
  // Number of requests already returned by NewRequests, counted from the start of the test.
  std::size_t seen_ = 0;
};

// The listing goes on while the answer's page is below its total_pages. An empty or null result
// does not end it: in the case with a null middle page, page 3 is still fetched. An answer without
// page information does end it, even on page 2 after page 1 announced 3, and that counts as
// success.
TEST_F(ZoneOperationsTest, ListRecordsStopsByThePageNumbersOfTheAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> bodies;
    std::vector<int> want_pages;  // the page numbers asked for, in order
    std::vector<std::string> want_ids;
  };
  const std::vector<Case> cases = {
      {"three pages",
       {Page(1, 3, {"a1", "a2"}), Page(2, 3, {"b1"}), Page(3, 3, {"c1", "c2"})},
       {1, 2, 3},
       {"a1", "a2", "b1", "c1", "c2"}},
      {"no result_info", {R"({"success":true,"result":[{"id":"a1"},{"id":"a2"}]})"}, {1},
       {"a1", "a2"}},
      {"nothing matches: total_pages 0", {Page(1, 0, {})}, {1}, {}},
      {"empty result", {Page(1, 1, {})}, {1}, {}},
      {"null result",
       {R"({"success":true,"result":null,"result_info":{"page":1,"total_pages":1}})"}, {1}, {}},
      {"null result on a middle page",
       {Page(1, 3, {"a1"}),
        R"({"success":true,"result":null,"result_info":{"page":2,"total_pages":3}})",
        Page(3, 3, {"c1"})},
       {1, 2, 3},
       {"a1", "c1"}},
      {"page information vanishes on page 2",
       {Page(1, 3, {"a1"}), R"({"success":true,"result":[{"id":"b1"}]})"},
       {1, 2},
       {"a1", "b1"}},
  };
  for (const Case& c : cases) {
    for (const std::string& body : c.bodies) fake().Enqueue(Reply(200, body));
    Result<std::vector<ZoneRecord>> records = client().ListRecords(kZone, ZoneRecord{});
    // The streamed text is evaluated only when the assertion fails, which is just when records
    // holds an error. The ASSERT_FALSE lines rely on the same thing in reverse when they print
    // records->size().
    ASSERT_TRUE(records) << c.name << ": " << records.error().message();
    EXPECT_EQ(Ids(*records), c.want_ids) << c.name;
    std::vector<std::string> want_targets;
    for (int page : c.want_pages) want_targets.push_back("GET " + ListTarget(page));
    // Taken once and kept, because both the targets and the bodies are checked and a second call
    // would come back empty.
    const std::vector<FakeRequest> requests = NewRequests();
    std::vector<std::string> targets;
    for (const FakeRequest& request : requests) {
      targets.push_back(request.method + " " + request.target);
      EXPECT_EQ(request.body, "") << c.name;
    }
    EXPECT_EQ(targets, want_targets) << c.name;
  }
}

TEST_F(ZoneOperationsTest, ListRecordsPutsTheFilterInTheQueryOfEveryPage) {
  Enqueue({Reply(200, Page(1, 2, {"a1"})), Reply(200, Page(2, 2, {"b1"}))});
  // The values hold a space and colons to show the encoding of a query: the space becomes "+" and
  // each colon "%3A". In a path segment a space becomes "%20" instead, as
  // IdentifiersStayInsideTheirPathSegments expects.
  const ZoneRecord filter{.type = "AAAA", .name = "a b.example.com", .content = "2001:db8::1"};
  ASSERT_TRUE(client().ListRecords(kZone, filter));
  // Parameters come out sorted by name, which puts page and per_page between name and type. The
  // text breaks off after "page=" so that each expected target can add its own number.
  const std::string query = "content=2001%3Adb8%3A%3A1&name=a+b.example.com&page=";
  EXPECT_EQ(NewTargets(), (std::vector<std::string>{
                              "GET " + std::string(kRecordsPath) + "?" + query + "1&per_page=50&type=AAAA",
                              "GET " + std::string(kRecordsPath) + "?" + query + "2&per_page=50&type=AAAA",
                          }));
}

// A listing is all or nothing: records from earlier pages are not returned beside the error, so a
// caller cannot take a partial list for the whole zone.
TEST_F(ZoneOperationsTest, ListRecordsFailsWholeWhenAnyPageFails) {
  const FakeResponse first = Reply(200, Page(1, 3, {"a1", "a2"}));
  const FakeResponse second = Reply(200, Page(2, 3, {"b1"}));
  const FakeResponse down = Reply(503, "<html>");
  struct Case {
    const char* name;
    std::vector<FakeResponse> replies;
    std::string want_error;  // exact, or a prefix when want_prefix
    bool want_prefix;
    int want_requests;
  };
  // The request counts show which failures are repeated. A 503 is tried four times, so page 1 plus
  // four attempts at page 2 make 5 requests. A 403, a 404 and an answer that cannot be decoded are
  // each asked for once, which gives 2 requests when page 2 fails and 3 when page 3 does.
  const std::vector<Case> cases = {
      {"403 on page 2", {first, Reply(403, "{}")},
       RequestFailed("HTTP status 403: insufficient permissions"), false, 2},
      {"404 on page 3", {first, second, Reply(404, R"({"success":false})")},
       RequestFailed(R"(HTTP status 404: content "{\"success\":false}")"), false, 3},
      {"503 throughout page 2", {first, down, down, down, down},
       RequestFailed("HTTP status 503: service failure"), false, 5},
      {"page 2 is not JSON", {first, Reply(200, "<html>")},
       std::string(kUnmarshalFailed) + "syntax error at byte 0", true, 2},
      {"page 3 has a bad record", {first, second, Reply(200, R"({"result":[{"ttl":"60"}]})")},
       kUnmarshalFailed, true, 3},
  };
  for (const Case& c : cases) {
    Enqueue(c.replies);
    Result<std::vector<ZoneRecord>> records = client().ListRecords(kZone, ZoneRecord{});
    ASSERT_FALSE(records) << c.name << ": listed " << records->size();
    // Decoding errors carry the parser's own detail after the part given here, so only their
    // beginning is compared. Status errors are compared in full.
    if (c.want_prefix) {
      EXPECT_TRUE(records.error().message().starts_with(c.want_error))
          << c.name << ": " << records.error().message();
    } else {
      EXPECT_EQ(records.error().message(), c.want_error) << c.name;
    }
    EXPECT_EQ(NewRequests().size(), static_cast<std::size_t>(c.want_requests)) << c.name;
  }
}

// A stall in the middle of an answer is a time limit like a silent server:
// the attempt got no response and is repeated after the usual sleep.
TEST_F(ZoneOperationsTest, AListingPageThatStallsMidBodyIsAskedForAgain) {
  // The stall limit runs in real time, since this client is not given the fake clock; one second
  // keeps the test short. It is declared before the ProviderClient that uses it and so outlives
  // it.
  HttpsClient short_limit(HttpsClientOptions{.stall_timeout = std::chrono::seconds(1)});
  ProviderClient client("tok", fake().BaseUrl() + "/client/v4", short_limit, clock_);
  // The first reply stalls within its body, the second is the same page in full, and the third is
  // page 2. If the stalled page were counted as received, a1 would be missing or page 1 would not
  // be asked for twice.
  Enqueue({Reply(200, Page(1, 2, {"a1"}), FakeResponse::Fault::kStallMidBody),
           Reply(200, Page(1, 2, {"a1"})), Reply(200, Page(2, 2, {"b1"}))});
  Result<std::vector<ZoneRecord>> records = client.ListRecords(kZone, ZoneRecord{});
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(Ids(*records), (std::vector<std::string>{"a1", "b1"}));
  EXPECT_EQ(NewTargets(), (std::vector<std::string>{"GET " + ListTarget(1), "GET " + ListTarget(1),
                                                    "GET " + ListTarget(2)}));
  // The back-off before the second attempt, then the bucket's spacing.
  EXPECT_EQ(clock_.Sleeps(), (std::vector<Clock::Duration>{std::chrono::seconds(1),
                                                          std::chrono::milliseconds(250)}));
}

// A member of the wrong JSON type fails the answer, whether or not anything
// reads that member.
TEST_F(ZoneOperationsTest, AnyMemberOfTheWrongTypeFailsTheDecoding) {
  enum Operation { kList, kGet };
  struct Case {
    Operation operation;
    std::string body;
    std::string want_in_error;  // after "error unmarshalling the JSON response: "
  };
  // None of these bodies has "success": true, yet the type error is what gets reported, so
  // decoding comes before the check for confirmation. Member names match in any letter case:
  // "MESSAGES" is refused too, and named in lower case. An integer member refuses 1.0 as well as
  // 1.5, going by how the number is written and not by its value. Text after the end of the JSON
  // value is a syntax error.
  const std::vector<Case> cases = {
      {kList, R"({"result":[],"messages":5})", "messages"},
      {kList, R"({"result":[],"MESSAGES":5})", "messages"},
      {kList, R"({"result":[],"errors":[{"code":1.5}]})", "code"},
      {kList, R"({"result":[],"result_info":{"page":1,"total_pages":1,"count":"x"}})", "count"},
      {kList, R"({"result":[],"success":"true"})", "success"},
      {kList, R"({"result":[],"result_info":{"page":"1","total_pages":1}})", "page"},
      {kList, R"({"result":[],"result_info":{"page":1,"total_pages":1.0}})", "total_pages"},
      {kList, R"({"result":{"id":"r1"}})", "result"},
      {kList, R"({"result":[{"id":"r1"},7]})", "result[1]"},
      {kList, R"({"result":[{"proxied":"true"}]})", "proxied"},
      {kList, "", "syntax error"},
      {kGet, R"({"result":[{"id":"r1"}],"result_info":{"page":1,"total_pages":1}})", "result"},
      {kGet, R"({"result":{"id":"r1"},"messages":5})", "messages"},
      {kGet, R"({"result":{"id":"r1","created_on":"yesterday"}})", "created_on"},
      {kGet, R"({"result":{"id":"r1"}} x)", "syntax error"},
  };
  for (const Case& c : cases) {
    fake().Enqueue(Reply(200, c.body));
    // The two operations return different Result types, so the error is copied into one variable
    // that the checks below can share.
    std::optional<Error> error;
    if (c.operation == kList) {
      if (auto r = client().ListRecords(kZone, ZoneRecord{}); !r) error = r.error();
    } else {
      if (auto r = client().GetRecord(kZone, "r1"); !r) error = r.error();
    }
    ASSERT_TRUE(error) << c.body;
    const std::string& message = error->message();
    EXPECT_TRUE(message.starts_with(kUnmarshalFailed)) << c.body << " -> " << message;
    // The search begins behind the fixed prefix, so the member must be named in the detail itself.
    // sizeof counts the terminating null, hence the minus one.
    EXPECT_NE(message.find(c.want_in_error, sizeof kUnmarshalFailed - 1), std::string::npos)
        << c.body << " -> " << message;
    // A malformed answer is not asked for again: the server did reply, unlike in the case of a
    // stall.
    EXPECT_EQ(NewRequests().size(), 1u) << c.body;
  }
}

TEST_F(ZoneOperationsTest, GetRecordGivesTheRecordOfTheAnswer) {
  fake().Enqueue(Reply(200, One({{"id", "r1"},
                                 {"type", "A"},
                                 {"name", "a.example.com"},
                                 {"content", "192.0.2.1"},
                                 {"ttl", 1},
                                 {"proxied", true},
                                 {"meta", {{"auto_added", false}}}})));
  Result<ZoneRecord> got = client().GetRecord(kZone, "r1");
  ASSERT_TRUE(got) << got.error().message();
  // Compares the whole record, so a member decoded wrongly or left out shows up here. The expected
  // meta goes through ParseJson and NormalizeJson because it is compared in normalized form.
  EXPECT_EQ(*got, (ZoneRecord{.id = "r1",
                              .type = "A",
                              .name = "a.example.com",
                              .content = "192.0.2.1",
                              .proxied = true,
                              .ttl = 1,
                              .meta = NormalizeJson(ParseJson(R"({"auto_added":false})").value())}));
  EXPECT_EQ(NewTargets(), std::vector<std::string>{"GET " + std::string(kRecordsPath) + "/r1"});

  // A confirmed answer without a record, or with a null one, gives an empty ZoneRecord and no
  // error. GetRecord leaves it to its caller to notice the missing id; PatchRecord does so, as the
  // case with a null result in its refusal test shows.
  for (const char* body : {R"({"success":true})", R"({"success":true,"result":null})"}) {
    fake().Enqueue(Reply(200, body));
    got = client().GetRecord(kZone, "r1");
    ASSERT_TRUE(got) << body << ": " << got.error().message();
    EXPECT_EQ(*got, ZoneRecord{}) << body;
  }
}

// The patch carries the provider's own name and type, so it never renames or
// retypes a record, whatever spelling the records file gave.
TEST_F(ZoneOperationsTest, PatchRecordSendsTheFetchedNameAndType) {
  struct Case {
    const char* name;
    std::string needed_type;
    ZoneRecord given;
    std::string fetched;  // the answer to the GET
    ZoneRecord want_sent;
  };
  // Carries an offset from UTC, so the comparison of the sent body also covers a time that is not
  // in UTC.
  const Timestamp created{.year = 2020, .month = 1, .day = 2, .offset_minutes = 60};
  // The fetched type is checked against needed_type without regard to letter case, and the names
  // are compared without regard to case or a final dot. What is sent keeps the fetched spelling,
  // so "aaaa" goes back as "aaaa". The type in the given record plays no part: CNAME there neither
  // stops the patch nor reaches the provider. Members other than name and type come from the given
  // record, and the fetched content is not copied.
  const std::vector<Case> cases = {
      {"empty name, other type", "A",
       {.type = "CNAME", .content = "192.0.2.7", .ttl = 120, .created_on = created},
       One({{"id", "r1"}, {"type", "A"}, {"name", "a.example.com"}, {"content", "192.0.2.1"}}),
       {.type = "A", .name = "a.example.com", .content = "192.0.2.7", .ttl = 120,
        .created_on = created}},
      {"name in other letters and with a dot", "AAAA",
       {.type = "A", .name = "A.Example.COM.", .content = "2001:db8::7"},
       One({{"id", "r1"}, {"type", "AAAA"}, {"name", "a.example.com"}}),
       {.type = "AAAA", .name = "a.example.com", .content = "2001:db8::7"}},
      {"fetched type in another case is sent as fetched", "AAAA",
       {.type = "AAAA", .name = "a.example.com", .content = "2001:db8::7"},
       One({{"id", "r1"}, {"type", "aaaa"}, {"name", "a.example.com."}}),
       {.type = "aaaa", .name = "a.example.com.", .content = "2001:db8::7"}},
      {"own id travels only in the body", "A",
       {.id = "from-file", .content = "192.0.2.7", .proxied = true},
       One({{"id", "r1"}, {"type", "A"}, {"name", "a.example.com"}}),
       {.id = "from-file", .type = "A", .name = "a.example.com", .content = "192.0.2.7",
        .proxied = true}},
  };
  const std::string path = std::string(kRecordsPath) + "/r1";
  for (const Case& c : cases) {
    // One reply for the GET, one for the PATCH. The second holds nothing but an id, because a
    // patch needs confirmation and not a full record in return.
    Enqueue({Reply(200, c.fetched), Reply(200, One({{"id", "r1"}}))});
    const ZoneRecord given = c.given;
    Result<void> patched = client().PatchRecord(kZone, "r1", c.needed_type, given);
    ASSERT_TRUE(patched) << c.name << ": " << patched.error().message();
    // The fetched name and type go into the request, not back into the caller's record.
    EXPECT_EQ(given, c.given) << c.name;
    const std::vector<FakeRequest> requests = NewRequests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    // The path uses the id passed to PatchRecord, even in the case whose record has the id
    // "from-file"; that one appears in the body alone.
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET " + path) << c.name;
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "PATCH " + path) << c.name;
    EXPECT_EQ(requests[1].body, EncodeZoneRecord(c.want_sent)) << c.name;
  }
}

// Whatever gave the id, only the record meant is written: a fetched record
// that CheckRecordMeant refuses (its table holds every rule and text) stops
// the patch after the GET, with the refusal as it is. One case of each rule,
// and an answer whose result is null.
TEST_F(ZoneOperationsTest, PatchRecordRefusesAnyRecordButTheOneMeantWithoutPatching) {
  struct Case {
    std::string record_id;
    std::string needed_type;
    std::string configured_name;
    std::string fetched;  // the answer to the GET
    std::string want_error;
  };
  // An empty configured name means that no name was asked for, so the first three cases are
  // decided by type or id alone. An answer with a null result decodes to a record with an empty
  // id, which the message calls "without an id". The last case has the right id and type and is
  // refused for its name.
  const Case cases[] = {
      {"rec-txt", "A", "", One({{"id", "rec-txt"}, {"type", "TXT"}, {"name", "example.com"}}),
       "the provider's record rec-txt has type TXT, but the address needs type A"},
      {"txt01", "A", "", One({{"id", "a01"}, {"type", "A"}, {"name", "example.com"}}),
       "the provider answered about record a01 when asked for record txt01"},
      {"r1", "A", "", R"({"success":true,"result":null})",
       "the provider answered about a record without an id when asked for record r1"},
      {"mail01", "A", "home.example.com",
       One({{"id", "mail01"}, {"type", "A"}, {"name", "mail.example.com"}}),
       "the provider's record mail01 is named mail.example.com, not home.example.com"},
  };
  for (const Case& c : cases) {
    fake().Enqueue(Reply(200, c.fetched));
    Result<void> patched = client().PatchRecord(
        kZone, c.record_id, c.needed_type,
        ZoneRecord{.name = c.configured_name, .content = "192.0.2.7"});
    ASSERT_FALSE(patched) << c.want_error;
    EXPECT_EQ(patched.error().message(), c.want_error);
    const std::vector<FakeRequest> requests = NewRequests();
    // Fatal, because the next line reads element 0. A size of exactly 1 is also the proof that no
    // PATCH followed the GET.
    ASSERT_EQ(requests.size(), 1u) << c.want_error;
    EXPECT_EQ(requests[0].method, "GET") << c.want_error;
  }
}

// Only "success": true confirms a page, a record or a write: an answer that
// leaves it out, gives null, or is null itself comes from something broken
// in between, and counts as no answer at all.
TEST_F(ZoneOperationsTest, OnlyAnAnswerWithSuccessTrueCounts) {
  const std::string unconfirmed =
      R"(the provider did not confirm the request: its answer has no "success": true)";
  // A fully confirmed record for the GET that comes before each PATCH, so that the PATCH's own
  // answer is the one being judged.
  const FakeResponse fetched = Reply(200, One({{"id", "r1"}, {"type", "A"}, {"name", "a"}}));
  struct Case {
    std::string answer;
    bool listing;  // asked of a listing, else of a GET and a PATCH
  };
  const Case cases[] = {
      {R"({"result":[],"result_info":{"page":1,"total_pages":1}})", true},
      {R"({"success":null,"result":[{"id":"a1"}]})", true},
      {"null", true},
      {R"({"success":null,"result":{"id":"r1","type":"A","name":"a"}})", false},
      {R"({"errors":[],"messages":[],"result":{"id":"r1","type":"A","name":"a"}})", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    // What each operation gave: its error's text, or that it succeeded.
    std::vector<std::string> outcomes;
    // Generic because the results differ in type, one of them being Result<void>. It turns a
    // success into text as well, so a case that wrongly passes shows up as a plain mismatch and
    // error() is not called on a success.
    const auto outcome = [](const auto& result) {
      return result ? std::string("succeeded") : result.error().message();
    };
    if (c.listing) {
      fake().Enqueue(Reply(200, c.answer));
      outcomes.push_back(outcome(client().ListRecords(kZone, ZoneRecord{})));
    } else {
      fake().Enqueue(Reply(200, c.answer));
      outcomes.push_back(outcome(client().GetRecord(kZone, "r1")));
      // PatchRecord reads two answers: the confirmed record, then the unconfirmed one. The GET's
      // own answer was put to the test just above through GetRecord.
      Enqueue({fetched, Reply(200, c.answer)});
      outcomes.push_back(outcome(client().PatchRecord(kZone, "r1", "A", ZoneRecord{})));
    }
    for (const std::string& got : outcomes) EXPECT_EQ(got, unconfirmed) << c.answer;
    NewRequests();
  }
}

TEST_F(ZoneOperationsTest, PatchRecordFailsAlikeOnTheGetAndOnThePatch) {
  const FakeResponse fetched = Reply(200, One({{"id", "r1"}, {"type", "A"}, {"name", "a"}}));
  // The message quotes the body as a string, so each quotation mark inside it appears with a
  // backslash in the expected text below.
  const FakeResponse missing = Reply(404, R"({"errors":[{"code":81044}]})");
  const std::string missing_error =
      RequestFailed(R"(HTTP status 404: content "{\"errors\":[{\"code\":81044}]}")");
  struct Case {
    const char* name;
    std::vector<FakeResponse> replies;
    std::string want_error;  // empty for success; a prefix when it ends in ": "
    std::vector<std::string> want_methods;
  };
  // The methods seen tell which step failed: a bad GET leaves no PATCH behind it. A 200 answer to
  // the PATCH can still fail, by not being JSON or by "success": false, and then the message gives
  // the provider's code and quoted text. "success": true is enough without any result.
  const std::vector<Case> cases = {
      {"GET 404", {missing}, missing_error, {"GET"}},
      {"GET answered with a list",
       {Reply(200, R"({"result":[{"id":"r1"}],"result_info":{"page":1,"total_pages":1}})")},
       kUnmarshalFailed, {"GET"}},
      {"PATCH 404", {fetched, missing}, missing_error, {"GET", "PATCH"}},
      {"PATCH 403", {fetched, Reply(403, "")},
       RequestFailed("HTTP status 403: insufficient permissions"), {"GET", "PATCH"}},
      {"PATCH answer not JSON", {fetched, Reply(200, "OK")}, kUnmarshalFailed, {"GET", "PATCH"}},
      {"PATCH answer success false",
       {fetched,
        Reply(200, R"({"success":false,"errors":[{"code":9999,"message":"odd"}],"result":null})")},
       R"(the provider refused the request: 9999 "odd")", {"GET", "PATCH"}},
      {"PATCH answer confirmed", {fetched, Reply(200, R"({"success":true})")}, "",
       {"GET", "PATCH"}},
  };
  for (const Case& c : cases) {
    Enqueue(c.replies);
    Result<void> patched =
        client().PatchRecord(kZone, "r1", "A", ZoneRecord{.content = "192.0.2.7"});
    if (c.want_error.empty()) {
      EXPECT_TRUE(patched) << c.name << ": " << patched.error().message();
    } else if (c.want_error.ends_with(": ")) {
      // kUnmarshalFailed is the one expected text here that ends this way, so the parser's detail
      // behind it is left open. The ASSERT keeps error() from being read on a success.
      ASSERT_FALSE(patched) << c.name;
      EXPECT_TRUE(patched.error().message().starts_with(c.want_error))
          << c.name << ": " << patched.error().message();
    } else {
      ASSERT_FALSE(patched) << c.name;
      EXPECT_EQ(patched.error().message(), c.want_error) << c.name;
    }
    std::vector<std::string> methods;
    for (const FakeRequest& request : NewRequests()) methods.push_back(request.method);
    EXPECT_EQ(methods, c.want_methods) << c.name;
  }
}

TEST_F(ZoneOperationsTest, IdentifiersStayInsideTheirPathSegments) {
  struct Case {
    std::string zone;
    std::string record;
    std::string want_zone;  // as it appears in the path
    std::string want_record;
  };
  // An id must not change which resource a request reaches. Slashes, "?" and "#" would start a new
  // segment, a query or a fragment, so they are escaped. "." and ".." are steps within a path when
  // left plain, so their dots are escaped too. "%" becomes "%25", which keeps an id that looks
  // escaped from being decoded into something else. An empty id leaves an empty segment.
  const Case cases[] = {
      {"z/../../user/tokens", "r?page=9#x", "z%2F..%2F..%2Fuser%2Ftokens", "r%3Fpage%3D9%23x"},
      {"..", ".", "%2E%2E", "%2E"},
      {"100%", "a b", "100%25", "a%20b"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    fake().SetHandler([&c](const FakeRequest& request) {
      // A record id's own "?" arrives as "%3F", so a plain one marks a listing. The other answers
      // repeat the id asked for, because PatchRecord refuses a record with a different id.
      const bool listing = request.target.find('?') != std::string::npos;
      return Reply(200, listing ? R"({"success":true})" : One({{"id", c.record}, {"type", "A"}}));
    });
    ASSERT_TRUE(client().ListRecords(c.zone, ZoneRecord{}));
    ASSERT_TRUE(client().GetRecord(c.zone, c.record));
    ASSERT_TRUE(client().PatchRecord(c.zone, c.record, "A", ZoneRecord{}));
    const std::string records = "/client/v4/zones/" + c.want_zone + "/dns_records";
    const std::string record = records + "/" + c.want_record;
    // Four requests from three calls: the second GET of the record is the one PatchRecord makes
    // before it writes.
    EXPECT_EQ(NewTargets(), (std::vector<std::string>{"GET " + records + "?page=1&per_page=50",
                                                      "GET " + record, "GET " + record,
                                                      "PATCH " + record}))
        << c.zone << " " << c.record;
  }
}

// The poller lists while update passes patch, on one client.
TEST_F(ZoneOperationsTest, ListingAndPatchingRunTogetherOnOneClient) {
  FakeZone zone(kZone, "tok");
  std::vector<std::string> want_ids;
  for (int i = 0; i < 120; ++i) {  // three pages of 50, 50 and 20
    const std::string id = "r" + std::to_string(i);
    zone.Add({{"id", id}, {"type", "A"}, {"name", id + ".example.com"}, {"content", "192.0.2.1"}});
    want_ids.push_back(id);
  }
  fake().SetHandler([&zone](const FakeRequest& request) { return zone.Handle(request); });

  // Each round patches record i * 50, so three rounds reach r0, r50 and r100, one on each page. A
  // fourth would ask for r150, which the zone of 120 records does not have.
  constexpr int kRounds = 3;
  std::vector<Result<std::vector<ZoneRecord>>> lists;
  // Only this thread touches lists until it is joined, and only the main thread touches patches,
  // so neither needs a lock. Results are stored first and checked after the join.
  std::jthread lister([&] {
    for (int i = 0; i < kRounds; ++i) lists.push_back(client().ListRecords(kZone, ZoneRecord{}));
  });
  std::vector<Result<void>> patches;
  for (int i = 0; i < kRounds; ++i) {
    patches.push_back(client().PatchRecord(
        kZone, "r" + std::to_string(i * 50), "A", ZoneRecord{.content = "198.51.100.9"}));
  }
  // Has to come before lists is read below; the join makes the other thread's writes visible here.
  lister.join();

  for (const Result<void>& patched : patches) {
    EXPECT_TRUE(patched) << patched.error().message();
  }
  ASSERT_EQ(lists.size(), static_cast<std::size_t>(kRounds));
  for (const Result<std::vector<ZoneRecord>>& list : lists) {
    ASSERT_TRUE(list) << list.error().message();
    // A patch between two pages changes a record's content but neither its id nor its place, so
    // each listing shows all 120 ids in the order they were added.
    EXPECT_EQ(Ids(*list), want_ids);
  }
  for (int i = 0; i < kRounds; ++i) {
    const std::string id = "r" + std::to_string(i * 50);
    EXPECT_EQ(zone.Find(id).value_or(json{}).value("content", ""), "198.51.100.9") << id;
    EXPECT_EQ(zone.Find(id).value_or(json{}).value("type", ""), "A") << id;
  }
  // Three listings of 3 pages and three patches of 2 requests make 9 + 6 = 15. A higher count
  // would mean that something was sent again.
  EXPECT_EQ(fake().Requests().size(), static_cast<std::size_t>(kRounds * 3 + kRounds * 2));
}

TEST_F(ZoneOperationsTest, ListRecordsGivesUpAfterThePageBound) {
  constexpr int kBound = 3;
  // Passes its own bound as the last argument, so the limit is reached after 3 requests and not
  // after the default 400.
  ProviderClient bounded("tok", fake().BaseUrl() + "/client/v4", https(), clock_, kBound);
  fake().SetHandler([](const FakeRequest& request) {
    const int page = RequestedPage(request);
    // Each answer reports one page more than itself: 1 of 2, 2 of 3, 3 of 4. The page numbers are
    // the ones asked for, so the bound is what ends the listing.
    return Reply(200, Page(page, page + 1, {"x"}));
  });
  Result<std::vector<ZoneRecord>> records = bounded.ListRecords(kZone, ZoneRecord{});
  ASSERT_FALSE(records) << "listed " << records->size();
  EXPECT_EQ(records.error().message(),
            "cannot list more than 3 pages of records: "
            "the provider never reported the last page");
  const std::vector<FakeRequest> requests = NewRequests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kBound));
  // The last request was for page 3 itself: the bound is the number of pages fetched, and page 4
  // is not asked for.
  EXPECT_EQ(requests.back().target, ListTarget(kBound));
  // The program's own bounds, which its fatal texts name.
  EXPECT_EQ(kDefaultMaxListPages, 400);
  EXPECT_EQ(kMaxListedRecords, 20'000u);
  EXPECT_EQ(kMaxListedTextBytes, 2'000'000u);
}

// Only the id, name and type of a listed record are kept; the rest of it is
// decoded and checked all the same.
TEST_F(ZoneOperationsTest, ListRecordsKeepsTheIdNameAndTypeOfEachRecord) {
  // The doubled braces make meta an object with the member k; a single pair would give an array of
  // two strings. Every member has its proper type, because the ones that are dropped are still
  // decoded and a wrong type would fail the listing.
  const json full = {{"id", "r1"},       {"type", "TXT"},  {"name", "a.example.com"},
                     {"content", "x"},   {"ttl", 60},      {"proxied", true},
                     {"zone_id", kZone}, {"data", {1, 2}}, {"meta", {{"k", "v"}}},
                     {"created_on", "2020-01-02T03:04:05Z"}};
  const json other = {{"type", "AAAA"}, {"name", "b.example.com"}, {"id", "r3"}};
  // The null element on page 1 is not skipped: it becomes an empty record in its place, so the
  // result has three entries.
  Enqueue({Reply(200, testing::ListingPage(json::array({full, nullptr}), 1, 50, 3, 2)),
           Reply(200, testing::ListingPage(json::array({other}), 2, 50, 3, 2))});
  Result<std::vector<ZoneRecord>> records = client().ListRecords(kZone, ZoneRecord{});
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(*records, (std::vector<ZoneRecord>{
                          {.id = "r1", .type = "TXT", .name = "a.example.com"},
                          {},
                          {.id = "r3", .type = "AAAA", .name = "b.example.com"}}));
}

// A 2xx answer whose "success" is false fails the operation at once: asking
// again would bring the same refusal.
TEST_F(ZoneOperationsTest, ARefusalInsideA2xxAnswerFailsEveryOperation) {
  enum Operation { kList, kGet, kPatch };
  const std::string refusal =
      R"({"success":false,"errors":[{"code":1004,"message":"DNS Validation Error"}],)"
      R"("result":null})";
  const std::string refused = R"(the provider refused the request: 1004 "DNS Validation Error")";
  const FakeResponse fetched = Reply(200, One({{"id", "r1"}, {"type", "A"}, {"name", "a"}}));
  struct Case {
    const char* name;
    Operation operation;
    std::vector<FakeResponse> replies;
    std::string want_error;
  };
  // A refusal counts under any 2xx status, 201 included, and on any page. "success": false also
  // wins over records sent along with it, and without errors to quote the message says that no
  // reason was given.
  const std::vector<Case> cases = {
      {"listing, page 1", kList, {Reply(200, refusal)}, refused},
      {"listing, page 2", kList, {Reply(200, Page(1, 2, {"a1"})), Reply(201, refusal)}, refused},
      {"listing with records but no reason", kList,
       {Reply(200, R"({"success":false,"result":[{"id":"a1"}],)"
                   R"("result_info":{"page":1,"total_pages":1}})")},
       "the provider refused the request without giving a reason"},
      {"get", kGet, {Reply(200, refusal)}, refused},
      {"patch, its GET", kPatch, {Reply(200, refusal)}, refused},
      {"patch, the PATCH", kPatch, {fetched, Reply(200, refusal)}, refused},
  };
  for (const Case& c : cases) {
    Enqueue(c.replies);
    std::optional<Error> error;
    if (c.operation == kList) {
      if (auto r = client().ListRecords(kZone, ZoneRecord{}); !r) error = r.error();
    } else if (c.operation == kGet) {
      if (auto r = client().GetRecord(kZone, "r1"); !r) error = r.error();
    } else {
      if (auto r = client().PatchRecord(kZone, "r1", "A", ZoneRecord{}); !r) error = r.error();
    }
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->message(), c.want_error) << c.name;
    // One request for each queued reply. A refused request that was repeated would raise the
    // count.
    EXPECT_EQ(NewRequests().size(), c.replies.size()) << c.name << ": not asked again";
  }
}

// Each answer must be the page asked for, or a provider that ignores the page
// number would be asked again and again.
TEST_F(ZoneOperationsTest, ListRecordsFailsOnAnAnswerForAnotherPage) {
  struct Case {
    const char* name;
    std::vector<std::string> bodies;
    std::string want_error;
  };
  // The page number is compared before the total is looked at. Page 5 of 3 would otherwise look
  // like the end of the listing and succeed with the wrong records. A result_info without a page
  // number counts as page 0 and is refused, while an answer with no result_info at all is accepted
  // as the last page.
  const std::vector<Case> cases = {
      {"page 1 of 2 for ever", {Page(1, 2, {"a1"}), Page(1, 2, {"a1"})},
       "the provider answered page 1 when asked for page 2"},
      {"a page past the total", {Page(5, 3, {"a1"})},
       "the provider answered page 5 when asked for page 1"},
      {"a page skipped", {Page(1, 9, {"a1"}), Page(3, 9, {"c1"})},
       "the provider answered page 3 when asked for page 2"},
      {"a total without a page number",
       {R"({"success":true,"result":[],"result_info":{"total_pages":3}})"},
       "the provider answered page 0 when asked for page 1"},
      {"a negative page", {Page(-1, 1, {})}, "the provider answered page -1 when asked for page 1"},
  };
  for (const Case& c : cases) {
    for (const std::string& body : c.bodies) fake().Enqueue(Reply(200, body));
    Result<std::vector<ZoneRecord>> records = client().ListRecords(kZone, ZoneRecord{});
    ASSERT_FALSE(records) << c.name << ": listed " << records->size();
    EXPECT_EQ(records.error().message(), c.want_error) << c.name;
    EXPECT_EQ(NewRequests().size(), c.bodies.size()) << c.name;
  }
}

// Pages that advance for ever end at the first bound they reach; a listing
// just at the bounds is whole.
TEST_F(ZoneOperationsTest, ListRecordsEndsAtTheBoundsOnRecordsBytesAndPages) {
  // `count` empty records a page, as many as an answer may hold.
  const auto empty_records = [](int count) {
    // Built as text: a count of 2 gives "[{},{}]" and a count of 0 gives "[]". An empty record
    // adds to the number of records but not to the bytes of id, name and type, so the two bounds
    // are tested apart.
    std::string result = "[";
    for (int i = 0; i < count; ++i) result += i == 0 ? "{}" : ",{}";
    return result + "]";
  };
  // One record of 1,000,000 bytes of id, name and type a page.
  const std::string long_name = json::array({{{"id", "r"}, {"type", "A"},
                                              {"name", std::string(999'998, 'n')}}}).dump();
  struct Case {
    const char* name;
    std::string result;      // of every page but the last
    std::string last;        // of the last page
    int pages;               // in all; 0: advancing for ever
    std::string want_error;  // empty for success
    int want_requests;
    std::size_t want_records;
  };
  const std::string too_many_records = "cannot list more than 20000 records";
  const std::string too_many_bytes =
      "cannot list more than 2000000 bytes of record ids, names and types";
  // Two pages of 9,990 and one of 20 make exactly 20,000 records, which passes; 21 on the last
  // page is one too many. Endless pages hold 19,980 after two and go over on the third. For bytes,
  // each record counts 1 + 1 + 999,998 = 1,000,000, so two fit exactly and the third fails. These
  // sizes are worked out by hand from the program's bounds and have to follow any change to them.
  const std::vector<Case> cases = {
      {"20,000 records", empty_records(9'990), empty_records(20), 3, "", 3, 20'000},
      {"20,001 records", empty_records(9'990), empty_records(21), 3, too_many_records, 3, 0},
      {"records for ever", empty_records(9'990), "", 0, too_many_records, 3, 0},
      {"2,000,000 bytes", long_name, long_name, 2, "", 2, 2},
      {"bytes for ever", long_name, "", 0, too_many_bytes, 3, 0},
      {"empty pages for ever", "[]", "", 0,
       "cannot list more than 400 pages of records: the provider never reported the last page",
       400, 0},
  };
  for (const Case& c : cases) {
    // The endless cases announce a total far beyond the page bound, so the listing cannot end by
    // reaching its last page.
    const std::string total_pages = c.pages > 0 ? std::to_string(c.pages) : "1000000000";
    // Captures copies, so the handler does not depend on the loop's variables for as long as it
    // stays installed.
    fake().SetHandler([c, total_pages](const FakeRequest& request) {
      const int page = RequestedPage(request);
      // In the endless cases c.pages is 0, which no requested page equals, so c.result is sent
      // each time. The requested page number is echoed because an answer for another page would
      // fail before any bound is met.
      return Reply(200, R"({"success":true,"result":)" + (page == c.pages ? c.last : c.result) +
                            R"(,"result_info":{"page":)" + std::to_string(page) +
                            R"(,"total_pages":)" + total_pages + "}}");
    });
    Result<std::vector<ZoneRecord>> records = client().ListRecords(kZone, ZoneRecord{});
    if (c.want_error.empty()) {
      ASSERT_TRUE(records) << c.name << ": " << records.error().message();
      EXPECT_EQ(records->size(), c.want_records) << c.name;
    } else {
      ASSERT_FALSE(records) << c.name << ": listed " << records->size();
      EXPECT_EQ(records.error().message(), c.want_error) << c.name;
    }
    // The page that goes over a bound is still fetched and counted, which is why the failing
    // record and byte cases expect 3 requests. The page bound works without an extra one: 400
    // pages, 400 requests.
    EXPECT_EQ(NewRequests().size(), static_cast<std::size_t>(c.want_requests)) << c.name;
  }
}

}  // namespace
}  // namespace tarnvik
