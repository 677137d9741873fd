/*
 * Drives ProviderClient against a loopback HTTPS server and a fake clock to check how one call
 * becomes a series of attempts, pauses and a single result. Both table tests go through the
 * fixture's Send, which queues the replies, makes one call and reports the requests received and
 * the sleeps recorded. The tests after them look at the headers and bodies sent, at the signs of
 * progress given between attempts, and at what is refused when a client is created.
 */
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "https/https_client.h"
#include "json/json_writer.h"
#include "provider/provider_client.h"
#include "records/zone_record.h"
#include "supervision/liveness.h"
#include "testing/fake_clock.h"
#include "testing/loopback_https.h"
#include "testing/peers.h"

namespace tarnvik {
namespace {

using std::chrono::seconds;
using testing::FakeClock;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::HttpsFake;
using testing::LoopbackHttpsTest;
using testing::Reply;

// The text is distinctive so that a plain substring search can tell whether the token has slipped
// into an error message.
constexpr char kToken[] = "tok-3f9a-very-secret";

// The count must not be negative: the cast would turn it into an enormous size.
std::vector<FakeResponse> Repeat(int times, const FakeResponse& reply) {
  return std::vector<FakeResponse>(static_cast<std::size_t>(times), reply);
}

const std::vector<Clock::Duration> kNoSleeps = {};
// Four attempts have three pauses between them; no pause follows the last attempt.
const std::vector<Clock::Duration> kAllSleeps = {seconds(1), seconds(2), seconds(4)};

class SendRequestTest : public LoopbackHttpsTest {
 protected:
  std::string Endpoint() { return fake().BaseUrl() + "/client/v4"; }

  // Sends one request on a fresh client and clock, with `replies` queued,
  // and reports what it took.
  struct Outcome {
    Result<std::string> result;
    // Counts the requests the fake received, not the tries the client made: a try that fails
    // before reaching the fake adds nothing here, though the pause after it still shows in sleeps.
    int attempts;
    std::vector<Clock::Duration> sleeps;
  };
  // An empty endpoint selects the fake's own address, which a default argument cannot name because
  // it comes from the running fixture.
  Outcome Send(const std::vector<FakeResponse>& replies, std::string endpoint = "",
               std::string token = kToken) {
    for (const FakeResponse& reply : replies) fake().Enqueue(reply);
    // The fake's list of requests keeps growing over the cases of a test, so the attempts of this
    // call are the difference between the sizes after and before it.
    const std::size_t before = fake().Requests().size();
    FakeClock clock;
    ProviderClient client(token, endpoint.empty() ? Endpoint() : endpoint, https(), clock);
    Result<std::string> result = client.SendRequest("GET", "/zones/z/dns_records", nullptr);
    if (!result) {
      // Every failing case of both tables passes through this check that the token stays out of
      // the message. It has to be an EXPECT, since a fatal assertion compiles only in a function
      // that returns void.
      EXPECT_EQ(result.error().message().find(kToken), std::string::npos)
          << result.error().message();
    }
    return {std::move(result), static_cast<int>(fake().Requests().size() - before),
            clock.Sleeps()};
  }
};

TEST_F(SendRequestTest, ReducesTheLastResponseByItsStatus) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> replies;
    std::string want_body;  // when want_error is empty
    std::string want_error;
    int want_attempts;
    std::vector<Clock::Duration> want_sleeps;
  };
  std::vector<FakeResponse> recovering = {Reply(500, "down"), Reply(200, "second")};
  // The fourth reply differs from the first three, so the expected error shows that the last
  // response is the one reported.
  std::vector<FakeResponse> busy = Repeat(3, Reply(429, "slow down"));
  busy.push_back(Reply(429, "fourth"));
  // 401, 403, 503 and 522 give fixed wording, while 400, 404, 429 and 520 quote the body, escaped
  // and cut to 1024 bytes: the 300 KB body is 300 << 10 = 307200 bytes, and that full length is
  // stated after the cut.
  const std::vector<Case> cases = {
      {"200", {Reply(200, R"({"success":true})")}, R"({"success":true})", "", 1, kNoSleeps},
      {"204 empty", {Reply(204, "")}, "", "", 1, kNoSleeps},
      {"401", {Reply(401, "no")}, "", "HTTP status 401: invalid credentials", 1, kNoSleeps},
      {"403", {Reply(403, "no")}, "", "HTTP status 403: insufficient permissions", 1, kNoSleeps},
      {"404", {Reply(404, R"({"code":81044})")}, "",
       R"(HTTP status 404: content "{\"code\":81044}")", 1, kNoSleeps},
      {"400 with a line break and a quote", {Reply(400, "bad\nsaid \"no\"")}, "",
       R"(HTTP status 400: content "bad\nsaid \"no\"")", 1, kNoSleeps},
      {"404 empty body", {Reply(404, "")}, "", R"(HTTP status 404: content "")", 1, kNoSleeps},
      {"404 with a 300 KB body", {Reply(404, std::string(300 << 10, '!'))}, "",
       R"(HTTP status 404: content ")" + std::string(1024, '!') + R"("... (307200 bytes in all))",
       1, kNoSleeps},
      {"429 four times", busy, "", R"(HTTP status 429: content "fourth")", 4, kAllSleeps},
      {"500 then 200", recovering, "second", "", 2, {seconds(1)}},
      {"503 four times", Repeat(4, Reply(503, "<html>")), "", "HTTP status 503: service failure",
       4, kAllSleeps},
      {"520 four times", Repeat(4, Reply(520, "odd")), "", R"(HTTP status 520: content "odd")", 4,
       kAllSleeps},
      {"522 four times", Repeat(4, Reply(522, "")), "", "HTTP status 522: service failure", 4,
       kAllSleeps},
  };
  for (const Case& c : cases) {
    const Outcome got = Send(c.replies);
    // The empty error and not the empty body marks a success, since a 204 rightly gives an empty
    // body.
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.result) << c.name << ": " << got.result.error().message();
      EXPECT_EQ(*got.result, c.want_body) << c.name;
    } else {
      ASSERT_FALSE(got.result) << c.name;
      EXPECT_EQ(got.result.error().message(), c.want_error) << c.name;
    }
    EXPECT_EQ(got.attempts, c.want_attempts) << c.name;
    EXPECT_EQ(got.sleeps, c.want_sleeps) << c.name;
  }
}

TEST_F(SendRequestTest, WrapsTransportFailuresAndRepeatsThemWhenTheStatusAllows) {
  int closed_port = 0;
  {
    // The second server runs just long enough to yield a port number. Leaving the block destroys
    // it, so requests to that port get no response.
    auto other = HttpsFake::Start(loopback().ca());
    ASSERT_TRUE(other) << other.error().message();
    closed_port = (*other)->port();
  }
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port) + "/client/v4";
  const auto truncated = [](int status) {
    return Reply(status, "0123456789", FakeResponse::Fault::kTruncatedBody);
  };
  const auto oversized = [](int status) {
    // One byte over the bound, 1048577 in all, is the smallest body that has to be refused.
    return Reply(status, std::string(kMaxProviderAnswer + 1, 'x'));
  };
  const std::string over_the_bound = "could not read response body: GET " + Endpoint() +
                                     "/zones/z/dns_records: response body larger than 1048576 bytes";
  struct Case {
    const char* name;
    std::vector<FakeResponse> replies;
    std::string endpoint;
    std::string token;
    std::string want_prefix;  // of the error, or empty for success
    int want_attempts;
    std::vector<Clock::Duration> want_sleeps;
  };
  // The first three rows expect 0 attempts yet all three pauses: the client goes through its full
  // series, but nothing reaches the fake. The token with a line break is refused while the request
  // is being built, and the message names the header without its value. A broken or oversized body
  // ends the call at once under 200 or 404 and is repeated under 429 or 503.
  const std::vector<Case> cases = {
      {"no response", {}, closed, kToken,
       "HTTP request failed: GET " + closed + "/zones/z/dns_records: ", 0, kAllSleeps},
      {"URL that does not parse", {}, "https://exa mple.com/client/v4", kToken,
       "HTTP request creation failed: GET https://exa mple.com/client/v4/zones/z/dns_records: ",
       0, kAllSleeps},
      {"token with a line break", {}, "", std::string(kToken) + "\r\nX-Injected: 1",
       "HTTP request creation failed: GET " + Endpoint() +
           "/zones/z/dns_records: invalid header field \"Authorization\"",
       0, kAllSleeps},
      {"unreadable 200 body", {truncated(200)}, "", kToken, "could not read response body: ", 1,
       kNoSleeps},
      {"unreadable 404 body", {truncated(404)}, "", kToken, "could not read response body: ", 1,
       kNoSleeps},
      {"unreadable 503 body", Repeat(4, truncated(503)), "", kToken,
       "could not read response body: ", 4, kAllSleeps},
      {"unreadable 503 body, then 200", {truncated(503), Reply(200, "ok")}, "", kToken, "", 2,
       {seconds(1)}},
      // An answer over the bound is an unreadable body: the same again
      // unless its status says the provider is busy or failing.
      {"200 over the bound", {oversized(200)}, "", kToken, over_the_bound, 1, kNoSleeps},
      {"503 over the bound", Repeat(4, oversized(503)), "", kToken, over_the_bound, 4,
       kAllSleeps},
      {"429 over the bound, then 200", {oversized(429), Reply(200, "ok")}, "", kToken, "", 2,
       {seconds(1)}},
  };
  for (const Case& c : cases) {
    const Outcome got = Send(c.replies, c.endpoint, c.token);
    if (c.want_prefix.empty()) {
      EXPECT_TRUE(got.result) << c.name << ": " << got.result.error().message();
    } else {
      ASSERT_FALSE(got.result) << c.name;
      // The rest of a transport error is libcurl's wording, so only the part before it is
      // compared.
      EXPECT_TRUE(got.result.error().message().starts_with(c.want_prefix))
          << c.name << ": " << got.result.error().message();
    }
    EXPECT_EQ(got.attempts, c.want_attempts) << c.name;
    EXPECT_EQ(got.sleeps, c.want_sleeps) << c.name;
  }
}

TEST_F(SendRequestTest, SendsTheBearerTokenAndJsonContentTypeOnEveryRequest) {
  FakeClock clock;
  ProviderClient client(kToken, Endpoint(), https(), clock);
  fake().Enqueue(Reply(200, "{}"));
  ASSERT_TRUE(client.SendRequest("GET", "/zones/z/dns_records?name=a.example.com", nullptr));

  ZoneRecord record;
  record.type = "A";
  record.name = "a.example.com";
  record.content = "192.0.2.7";
  // The PATCH is refused once and then accepted, which with the GET before it makes the three
  // requests counted below.
  fake().Enqueue(Reply(503, ""));
  fake().Enqueue(Reply(200, "{}"));
  ASSERT_TRUE(client.SendRequest("PATCH", "/zones/z/dns_records/r1", &record));

  const std::vector<FakeRequest> requests = fake().Requests();
  ASSERT_EQ(requests.size(), 3u);
  const FakeRequest& get = requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/client/v4/zones/z/dns_records?name=a.example.com");
  // A request without a record has no body and announces none, although it still carries the JSON
  // content type.
  EXPECT_EQ(get.Header("Content-Length"), std::nullopt);
  EXPECT_EQ(get.body, "");
  // The expected body comes from the encoder itself, so this test covers how the record is sent
  // and not how it is encoded.
  const std::string encoded = EncodeZoneRecord(record);
  for (const FakeRequest& request : requests) {
    EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("User-Agent"), std::nullopt);
    // libcurl sends an Accept header by default, so its absence means that the client has it
    // removed.
    EXPECT_EQ(request.Header("Accept"), std::nullopt);
  }
  for (const FakeRequest* patch : {&requests[1], &requests[2]}) {  // both attempts whole
    EXPECT_EQ(patch->method, "PATCH");
    EXPECT_EQ(patch->target, "/client/v4/zones/z/dns_records/r1");
    EXPECT_EQ(patch->body, encoded);
    EXPECT_EQ(patch->Header("Content-Length"), std::to_string(encoded.size()));
    // For larger uploads libcurl may announce the body with an Expect header and wait for the
    // server's consent; the client must send the body without that step.
    EXPECT_EQ(patch->Header("Expect"), std::nullopt);
  }
}

TEST_F(SendRequestTest, EveryAttemptAndPauseIsProgressOfTheCallingTask) {
  // Three refusals and an answer: 1, 2 and 4 s of pauses, in all longer than
  // the limit, and the last pause alone too.
  FakeClock clock;
  Liveness liveness(clock);
  const Clock::Duration limit = seconds(3);
  std::mutex mu;  // Guards alive_at_each_attempt.
  std::vector<bool> alive_at_each_attempt;
  // Liveness is sampled as each request arrives, just after the pause before it. The fourth
  // arrives 7 seconds into the call and 4 seconds after the third, so with a limit of 3 seconds it
  // counts as alive only if the client also reports progress once the pause is over.
  fake().SetHandler([&](const FakeRequest&) {
    std::lock_guard lock(mu);
    alive_at_each_attempt.push_back(liveness.AllProgressing(limit));
    // The size already includes the current attempt, so the first three get 503 and the fourth
    // gets 200.
    return Reply(alive_at_each_attempt.size() < 4 ? 503 : 200, R"({"success":true})");
  });
  ProviderClient client(kToken, Endpoint(), https(), clock);
  {
    // The watch lives just as long as the call, so the samples judge the task that makes the
    // requests.
    Liveness::Watch task(liveness);
    ASSERT_TRUE(client.SendRequest("GET", "/zones/z/dns_records", nullptr).has_value());
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(alive_at_each_attempt, std::vector<bool>({true, true, true, true}));
}

// Only emptiness is checked at creation: a token of one space passes, and no request is made to
// try it out.
TEST(NewProviderClientTest, RefusesOnlyTheEmptyToken) {
  HttpsClient https;
  FakeClock clock;
  const auto empty = NewProviderClient("", https, clock);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid credentials: API Token must not be empty");

  const auto blank = NewProviderClient(" ", https, clock);
  ASSERT_TRUE(blank) << blank.error().message();
  // The first star opens the result and the second follows the pointer it holds; the peer then
  // reads the endpoint, which has to be the real provider's since none was passed in.
  EXPECT_EQ(testing::ProviderClientPeer::BaseEndpoint(**blank), kProviderBaseEndpoint);
}

}  // namespace
}  // namespace tarnvik
