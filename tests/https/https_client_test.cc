/*
 * Runs HttpsClient against TLS servers on loopback and checks both what it returns and what
 * reached the wire. A test first queues a reply or installs a handler on the fixture's fake
 * server, then calls Send, and then compares the result with the requests the fake recorded.
 * Failures are sorted into three kinds: kNotSent when the request never left, kNoResponse when no
 * usable answer came (status 0), and kBodyUnread when a status is known but the body was cut short
 * or too large. Servers that must misbehave below the HTTP level are raw TLS servers, and
 * tunnelling is tested through a local CONNECT proxy. Results are asserted before they are
 * dereferenced, since a failed one holds an error instead of a response.
 */
#include "https/https_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/connect_proxy.h"
#include "testing/loopback_https.h"
#include "testing/raw_tls_server.h"

namespace tarnvik {
namespace {

using testing::ConnectProxy;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::HttpsFake;
using testing::LoopbackHttpsTest;
using testing::RawTlsServer;
using testing::Reply;
using testing::TestCa;

using Kind = HttpFailure::Kind;

// The request's header names in lower case and sorted.
std::vector<std::string> HeaderNames(const FakeRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    // std::tolower is undefined for negative values other than EOF, so a plain char has to pass
    // through unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
  }
  // Sorting makes the comparison independent of the order on the wire. Duplicates stay in the
  // list, so a header sent twice would still show up as a difference.
  std::sort(names.begin(), names.end());
  return names;
}

class HttpsClientTest : public LoopbackHttpsTest {
 protected:
  // The path is appended to the base URL as it stands, so it must bring its own leading slash and
  // any query. Headers, body and size limit keep their defaults.
  HttpRequest Get(const std::string& path) {
    HttpRequest request;
    request.method = "GET";
    request.url = fake().BaseUrl() + path;
    return request;
  }
};

// Compares the full list of header names, so a header that libcurl adds by itself, such as Accept,
// fails the test just as a missing one does.
TEST_F(HttpsClientTest, SendsOnlyTheCallersHeadersAndTheBodyWithItsLength) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    std::vector<std::string> want_headers;
  };
  // The GET expects no content-length at all, while the PATCH body of 23 bytes must be announced
  // as "23".
  const std::vector<Case> cases = {
      {"GET", std::nullopt, {"authorization", "content-type", "host"}},
      {"PATCH", R"({"content":"192.0.2.1"})",
       {"authorization", "content-length", "content-type", "host"}},
  };
  HttpsClient client;
  for (const Case& c : cases) {
    // One reply is queued per Send, so the queue is empty again when the next case starts.
    fake().Enqueue(Reply(200, "answer"));
    HttpRequest request = Get("/client/v4/zones?page=2");
    request.method = c.method;
    request.body = c.body;
    request.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
    const auto response = client.Send(request);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "answer");

    // The fake's record grows over the cases; the newest entry belongs to the Send just made.
    const FakeRequest got = fake().Requests().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/client/v4/zones?page=2");
    EXPECT_EQ(HeaderNames(got), c.want_headers) << c.method;
    EXPECT_EQ(got.Header("Authorization"), "Bearer t");
    EXPECT_EQ(got.Header("Content-Type"), "application/json");
    EXPECT_EQ(got.body, c.body.value_or(""));
    if (c.body) {
      EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.body->size()));
    }
  }
}

// libcurl normally resolves dot segments before sending: "/zones/../records/./x" would go out as
// "/records/x" and address another resource. The target must arrive byte for byte, both with
// literal dots and with percent-encoded ones.
TEST_F(HttpsClientTest, SendsThePathAsBuiltWithItsDotSegments) {
  HttpsClient client;
  for (const std::string path : {"/zones/%2E%2E/records/%2E", "/zones/../records/./x"}) {
    fake().Enqueue(Reply(200, ""));
    const auto response = client.Send(Get(path));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(fake().Requests().back().target, path);
  }
}

// Five requests from one client must share one TCP connection, so the client has to keep its
// connection between calls to Send. No reply is queued; the fake's default answer is enough here.
TEST_F(HttpsClientTest, KeepsOneConnectionForSequentialRequests) {
  HttpsClient client;
  for (int i = 0; i < 5; ++i) {
    const auto response = client.Send(Get("/sequential"));
    ASSERT_TRUE(response) << response.error().message();
  }
  EXPECT_EQ(fake().accepted_connections(), 1);
}

using HttpsClientConcurrencyTest = HttpsClientTest;

// The alias gives this test a suite name of its own, which a gtest filter can select, while the
// fixture stays the same.
TEST_F(HttpsClientConcurrencyTest, ServesSeveralThreadsAtOnce) {
  HttpsClient client;
  // A handler rather than a queue: the threads' requests arrive in no fixed order, and this
  // answers them all alike.
  fake().SetHandler([](const FakeRequest&) { return Reply(200, "ok"); });
  constexpr int kThreads = 4;
  // Each thread increments only its own element, so the counters need no lock.
  std::vector<int> successes(kThreads, 0);
  {
    // The jthreads join when this vector is destroyed at the end of the block, so the counters are
    // read only after every thread has finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index t is captured by value because the loop changes it while threads are starting;
      // the client is shared by reference.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i) {
          const auto response = client.Send(Get("/parallel"));
          if (response && response->body == "ok") ++successes[t];
        }
      });
    }
  }
  EXPECT_EQ(successes, std::vector<int>(kThreads, 5));
}

// "/start" leads to "/end" in one hop, whereas "/loop" points back to itself and can end only at
// the redirect limit.
TEST_F(HttpsClientTest, FollowsUpToTenRedirects) {
  fake().SetHandler([](const FakeRequest& request) {
    if (request.path == "/end") return Reply(200, "arrived");
    FakeResponse redirect = Reply(302, "");
    redirect.headers = {{"Location", request.path == "/start" ? "/end" : "/loop"}};
    return redirect;
  });
  HttpsClient client;
  const auto followed = client.Send(Get("/start"));
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->body, "arrived");

  const auto looping = client.Send(Get("/loop"));
  ASSERT_FALSE(looping);
  // Running out of redirects counts as no response, although the server answered every hop with a
  // 302.
  EXPECT_EQ(looping.error().kind, Kind::kNoResponse);
  const auto requests = fake().Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const FakeRequest& r) { return r.path == "/loop"; }),
            11);  // the first request and ten redirects
}

TEST_F(HttpsClientTest, ClassifiesFailuresAndNamesTheRequest) {
  // A port on which nothing listens any more.
  int closed_port = 0;
  {
    // The server is started only to obtain a free port. Leaving the block destroys it, and the
    // number remains for the refused connection case.
    auto other = HttpsFake::Start(loopback().ca());
    ASSERT_TRUE(other) << other.error().message();
    closed_port = (*other)->port();
  }
  const std::string base = fake().BaseUrl();
  // Servers whose status line libcurl cannot take.
  std::vector<std::unique_ptr<RawTlsServer>> raw;
  // The order matters: the case table below picks these servers by index, raw[0] to raw[2]. The
  // vector also keeps them running until the test ends.
  for (const char* answer : {"HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n",
                             "HTTP/7.0 200 OK\r\nContent-Length: 0\r\n\r\n",
                             "hello\r\n\r\n"}) {
    auto server = RawTlsServer::Start(loopback().ca(), answer);
    ASSERT_TRUE(server) << server.error().message();
    raw.push_back(std::move(*server));
  }
  // Answers for cases that queue no reply. The truncated body cases expect status 200 or 503
  // rather than this 302, so they rely on a queued reply taking precedence over the handler.
  fake().SetHandler([](const FakeRequest& request) {
    FakeResponse redirect = Reply(302, "");
    if (request.path == "/to-http") redirect.headers = {{"Location", "http://127.0.0.1:1/"}};
    return redirect;
  });
  // A reply of nullopt queues nothing. An empty want_in_message matches every message, because
  // find("") returns 0.
  struct Case {
    const char* name;
    std::string url;
    std::optional<FakeResponse> reply;
    Kind want_kind;
    long want_status;
    const char* want_in_message;
  };
  // Status is 0 unless the kind is kBodyUnread, where the received status is kept so that a caller
  // can still tell a 200 from a 503. "onnect" matches both "Connect" and "connect".
  const std::vector<Case> cases = {
      {"plain http", "http://127.0.0.1:1/", std::nullopt, Kind::kNotSent, 0,
       "Protocol \"http\""},
      {"malformed URL", "https://exa mple.com/", std::nullopt, Kind::kNotSent, 0, "URL"},
      // The request went out: the server, not the request, is at fault.
      {"redirect to plain http", base + "/to-http", std::nullopt, Kind::kNoResponse, 0, "http"},
      {"malformed status code", raw[0]->BaseUrl() + "/", std::nullopt, Kind::kNoResponse, 0, ""},
      {"unknown HTTP version", raw[1]->BaseUrl() + "/", std::nullopt, Kind::kNoResponse, 0, ""},
      {"no status line", raw[2]->BaseUrl() + "/", std::nullopt, Kind::kNoResponse, 0, ""},
      {"refused connection", "https://127.0.0.1:" + std::to_string(closed_port) + "/",
       std::nullopt, Kind::kNoResponse, 0, "onnect"},
      {"truncated body", base + "/t",
       Reply(200, "0123456789", FakeResponse::Fault::kTruncatedBody), Kind::kBodyUnread, 200, ""},
      {"truncated body of a 503", base + "/t",
       Reply(503, "0123456789", FakeResponse::Fault::kTruncatedBody), Kind::kBodyUnread, 503, ""},
  };
  HttpsClient client;
  for (const Case& c : cases) {
    // Queued only for cases that reach the fake with a reply of their own; an unused one would be
    // handed to a later case.
    if (c.reply) fake().Enqueue(*c.reply);
    HttpRequest request;
    request.method = "GET";
    request.url = c.url;
    const auto response = client.Send(request);
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().kind, c.want_kind) << c.name;
    EXPECT_EQ(response.error().status, c.want_status) << c.name;
    // Every message has the form "GET <url>: <cause>", including those for requests that were
    // never sent.
    EXPECT_TRUE(response.error().message().starts_with("GET " + c.url + ": "))
        << c.name << ": " << response.error().message();
    EXPECT_NE(response.error().message().find(c.want_in_message), std::string::npos)
        << c.name << ": " << response.error().message();
    // The request is named apart from the cause.
    EXPECT_EQ(response.error().method_and_url, "GET " + c.url) << c.name;
    EXPECT_FALSE(response.error().cause.starts_with("GET ")) << c.name;
  }
}

// Sent as it stands, the value would end the Authorization line and start a second header,
// X-Injected. The client must refuse before anything goes out. Comparing the whole message proves
// that it names the field but leaves out the value, which may be a credential.
TEST_F(HttpsClientTest, RefusesToSendAHeaderWithALineBreakAndDoesNotShowIt) {
  HttpsClient client;
  HttpRequest request = Get("/x");
  request.headers = {{"Authorization", "Bearer secret\r\nX-Injected: 1"}};
  const auto response = client.Send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Kind::kNotSent);
  EXPECT_EQ(response.error().message(), "GET " + request.url + ": invalid header field \"Authorization\"");
  EXPECT_TRUE(fake().Requests().empty());
}

// The expected status is 0 even where a 200 or 404 status line had arrived: a stall discards it,
// unlike a truncated body, which keeps it as kBodyUnread.
TEST_F(HttpsClientTest, GivesUpWhenNoByteMovesForTheStallTime) {
  struct Case {
    const char* name;
    FakeResponse reply;
    Kind want_kind;
    long want_status;
  };
  const std::vector<Case> cases = {
      {"no answer at all", Reply(200, "", FakeResponse::Fault::kHang), Kind::kNoResponse, 0},
      // One byte arrives: libcurl averages the speed over a few seconds. A
      // stall after the status line is no answer either, whatever the status.
      {"stalled mid-body", Reply(200, "ab", FakeResponse::Fault::kStallMidBody),
       Kind::kNoResponse, 0},
      {"stalled mid-body of a 404", Reply(404, "ab", FakeResponse::Fault::kStallMidBody),
       Kind::kNoResponse, 0},
  };
  HttpsClientOptions options;
  // One second keeps the test short; the other options stay at their defaults. The same client
  // serves all cases, so it must remain usable after an aborted transfer.
  options.stall_timeout = std::chrono::seconds(1);
  HttpsClient client(options);
  for (const Case& c : cases) {
    fake().Enqueue(c.reply);
    const auto response = client.Send(Get("/slow"));
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().kind, c.want_kind) << c.name;
    EXPECT_EQ(response.error().status, c.want_status) << c.name;
    // "too slow" is libcurl's wording for its low speed limit. It tells a stall from the overall
    // deadline, which reports "timed out".
    EXPECT_NE(response.error().message().find("too slow"), std::string::npos)
        << c.name << ": " << response.error().message();
  }
}

TEST_F(HttpsClientTest, EndsAnExchangeThatKeepsTricklingAtTheDeadline) {
  // A byte every 50 ms never trips the stall limit; 200 of them take 10 s.
  FakeResponse trickle = Reply(200, std::string(200, 'x'), FakeResponse::Fault::kDribble);
  trickle.dribble_pause = std::chrono::milliseconds(50);
  fake().Enqueue(trickle);
  // Only the deadline is shortened, to a tenth of the 10 s the full body would need.
  HttpsClient client(HttpsClientOptions{.exchange_timeout = std::chrono::seconds(1)});
  const auto start = std::chrono::steady_clock::now();
  const auto response = client.Send(Get("/trickle"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Kind::kNoResponse);
  EXPECT_NE(response.error().message().find("timed out"), std::string::npos)
      << response.error().message();
  // The lower bound shows that the exchange ran until about its deadline, with 100 ms of
  // tolerance. The upper bound, half of the full 10 s, shows that it was cut off.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(HttpsClientTest, StopsReadingABodyAsSoonAsItPassesTheBound) {
  // An answer without a length whose end never comes: only the bound ends it.
  auto endless = RawTlsServer::Start(
      loopback().ca(), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3000, 'x'),
      /*hold_open=*/true);
  ASSERT_TRUE(endless) << endless.error().message();
  struct Case {
    const char* name;
    std::string url;
    std::optional<FakeResponse> reply;
    bool want_ok;
    long want_status;  // when it fails
  };
  // The bound is inclusive: with a limit of 1000, a body of 1000 bytes is accepted and one of 1001
  // is refused. The endless server sends 3000 bytes without a length and then holds the connection
  // open, so the client has to count what arrives.
  const std::vector<Case> cases = {
      {"exactly the bound", fake().BaseUrl() + "/", Reply(200, std::string(1000, 'a')), true, 0},
      {"declared one byte longer", fake().BaseUrl() + "/", Reply(200, std::string(1001, 'a')),
       false, 200},
      {"declared longer, status 503", fake().BaseUrl() + "/",
       Reply(503, std::string(5000, 'a')), false, 503},
      {"undeclared and endless", (*endless)->BaseUrl() + "/", std::nullopt, false, 200},
  };
  // Both timeouts are far above the 5 s allowed per case, so a client that waited for a timeout
  // instead of stopping at the bound would fail the time check.
  HttpsClient client(HttpsClientOptions{.stall_timeout = std::chrono::seconds(20),
                                        .exchange_timeout = std::chrono::seconds(20)});
  for (const Case& c : cases) {
    if (c.reply) fake().Enqueue(*c.reply);
    HttpRequest request;
    request.method = "GET";
    request.url = c.url;
    request.max_response_body = 1000;
    const auto start = std::chrono::steady_clock::now();
    const auto response = client.Send(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    if (c.want_ok) {
      ASSERT_TRUE(response) << c.name << ": " << response.error().message();
      EXPECT_EQ(response->body.size(), 1000u) << c.name;
      // The checks that follow read the error, which a successful result does not have.
      continue;
    }
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().kind, Kind::kBodyUnread) << c.name;
    EXPECT_EQ(response.error().status, c.want_status) << c.name;
    EXPECT_EQ(response.error().message(),
              "GET " + c.url + ": response body larger than 1000 bytes")
        << c.name;
  }
}

// Constructing a client with a bad option does not fail by itself. CheckOptions reports the
// refusal, and Send returns the same text behind its usual "GET <url>: " prefix, as kNotSent.
TEST_F(HttpsClientTest, AnOptionLibcurlRefusesIsFoundBeforeAnythingIsSent) {
  EXPECT_TRUE(HttpsClient().CheckOptions());

  // libcurl takes no redirect count below -1 (its "no limit").
  HttpsClient client(HttpsClientOptions{.max_redirects = -2});
  const Result<void> checked = client.CheckOptions();
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().message().starts_with("libcurl refused option CURLOPT_MAXREDIRS: "))
      << checked.error().message();

  const auto response = client.Send(Get("/never"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Kind::kNotSent);
  EXPECT_EQ(response.error().message(), "GET " + Get("/never").url + ": " + checked.error().message());
  EXPECT_TRUE(fake().Requests().empty());
}

// The two cases separate the two halves of verification: first the name fits but the issuer is not
// among the roots, then the issuer is a root but the certificate names a different host.
TEST_F(HttpsClientTest, TrustsOnlyTheRootsNamedBySslCertFile) {
  // A server whose certificate names another host than the one asked for.
  auto other_ca = TestCa::Create({"api.cloudflare.com"});
  ASSERT_TRUE(other_ca) << other_ca.error().message();
  auto other = HttpsFake::Start(**other_ca);
  ASSERT_TRUE(other) << other.error().message();

  struct Case {
    const char* name;
    std::string ca_file;
    std::string url;
    const char* want_in_message;
  };
  const std::vector<Case> cases = {
      {"unknown issuer", loopback().ca().untrusted_ca_cert_file(), fake().BaseUrl() + "/",
       "certificate"},
      {"wrong host name", (*other_ca)->ca_cert_file(), (*other)->BaseUrl() + "/", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    // Set before the client is constructed, and with a new client per case, so no connection or
    // trust setting from an earlier case can carry over.
    loopback().env().Set("SSL_CERT_FILE", c.ca_file);
    HttpsClient client;
    HttpRequest request;
    request.method = "GET";
    request.url = c.url;
    const auto response = client.Send(request);
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error().kind, Kind::kNoResponse) << c.name;
    EXPECT_NE(response.error().message().find(c.want_in_message), std::string::npos)
        << c.name << ": " << response.error().message();
  }
  // Verification fails during the handshake, so neither server may have seen a request.
  EXPECT_TRUE(fake().Requests().empty());
  EXPECT_TRUE((*other)->Requests().empty());
}

TEST_F(HttpsClientTest, UsesTheHttpsProxyVariablesOnly) {
  auto proxy = ConnectProxy::Start();
  ASSERT_TRUE(proxy) << proxy.error().message();
  // "localhost" keeps a request that wrongly bypasses the proxy on loopback.
  const std::string target = "localhost:" + std::to_string(fake().port());
  (*proxy)->Route(target, fake().port());
  const std::string proxy_url = (*proxy)->Url();

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    bool want_proxied;
  };
  // Both spellings of each variable count, and the exemption list is separated by commas.
  // ALL_PROXY and HTTP_PROXY must have no effect on an https URL.
  const std::vector<Case> cases = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy_url}}, true},
      {"https_proxy", {{"https_proxy", proxy_url}}, true},
      {"NO_PROXY exempts", {{"HTTPS_PROXY", proxy_url}, {"NO_PROXY", "localhost"}}, false},
      {"no_proxy exempts", {{"HTTPS_PROXY", proxy_url}, {"no_proxy", "example.com,localhost"}},
       false},
      {"NO_PROXY for another host", {{"HTTPS_PROXY", proxy_url}, {"NO_PROXY", "example.com"}},
       true},
      {"ALL_PROXY is not ours", {{"ALL_PROXY", proxy_url}}, false},
      {"HTTP_PROXY is for http", {{"HTTP_PROXY", proxy_url}}, false},
  };
  for (const Case& c : cases) {
    HttpsClient client;  // a client of its own, so no tunnel is reused
    // Declared inside the loop so that one case's variables do not outlive it. They are set after
    // the client is constructed, so the client has to pick them up no earlier than Send.
    testing::ScopedEnv env;
    for (const auto& [name, value] : c.variables) env.Set(name, value);
    // The proxy's list of targets grows over all cases, so a tunnel shows as growth during this
    // one rather than as a list that is not empty.
    const std::size_t tunnels_before = (*proxy)->Targets().size();
    HttpRequest request;
    request.method = "GET";
    request.url = "https://" + target + "/via";
    const auto response = client.Send(request);
    // The request must succeed either way; only the route differs between the cases.
    ASSERT_TRUE(response) << c.name << ": " << response.error().message();
    EXPECT_EQ((*proxy)->Targets().size() > tunnels_before, c.want_proxied) << c.name;
  }
  // The proxy must be given the host name and port from the URL, not an address the client
  // resolved itself.
  EXPECT_EQ((*proxy)->Targets().back(), target);
}

// The 403 comes from the proxy's answer to CONNECT, not from the target server. It therefore
// appears in the message, while the kind says that no response came, and the fake must have
// recorded nothing.
TEST_F(HttpsClientTest, AProxyThatRefusesTheTunnelMeansNoResponse) {
  auto proxy = ConnectProxy::Start();
  ASSERT_TRUE(proxy) << proxy.error().message();
  (*proxy)->SetRefuse(true);
  loopback().env().Set("HTTPS_PROXY", (*proxy)->Url());
  HttpsClient client;
  const auto response = client.Send(Get("/refused"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Kind::kNoResponse);
  EXPECT_NE(response.error().message().find("403"), std::string::npos) << response.error().message();
  EXPECT_TRUE(fake().Requests().empty());
}

}  // namespace
}  // namespace tarnvik
