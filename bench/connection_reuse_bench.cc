// Measures how many TLS connections a run of sequential provider requests
// opens, and what one request costs, directly and through a CONNECT proxy.
// The fake clock lets the client's token bucket pass every request at once,
// so the figures are the transport's alone.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "https/https_client.h"
#include "provider/provider_client.h"
#include "testing/connect_proxy.h"
#include "testing/fake_clock.h"
#include "testing/loopback_https.h"

namespace tarnvik {
namespace {

constexpr int kRequests = 20;
constexpr char kAnswer[] =
    R"({"success":true,"errors":[],"messages":[],"result":[],"result_info":)"
    R"({"page":1,"per_page":100,"count":0,"total_count":0,"total_pages":0}})";

using Milliseconds = std::chrono::duration<double, std::milli>;

// Sends kRequests GETs, on one client or (`fresh_client`) a new one each
// time, and prints the connections the fake accepted and the time taken.
bool Run(const char* label, testing::HttpsFake& fake, const std::string& endpoint,
         bool fresh_client) {
  const int connections_before = fake.accepted_connections();
  testing::FakeClock clock;
  auto https = std::make_unique<HttpsClient>();
  Milliseconds first{};
  Milliseconds rest{};
  for (int i = 0; i < kRequests; ++i) {
    if (fresh_client && i > 0) https = std::make_unique<HttpsClient>();
    ProviderClient client("benchmark-token", endpoint, *https, clock);
    const auto start = std::chrono::steady_clock::now();
    const Result<std::string> body = client.SendRequest("GET", "/zones/z/dns_records", nullptr);
    const Milliseconds took = std::chrono::steady_clock::now() - start;
    if (!body) {
      std::fprintf(stderr, "%s: request %d failed: %s\n", label, i, body.error().message().c_str());
      return false;
    }
    (i == 0 ? first : rest) += took;
  }
  std::printf("%-28s connections opened: %2d  first request: %7.2f ms  later requests: %6.2f ms each\n",
              label, fake.accepted_connections() - connections_before, first.count(),
              rest.count() / (kRequests - 1));
  return true;
}

int Main() {
  auto loopback = testing::LoopbackHttps::Start();
  if (!loopback) {
    std::fprintf(stderr, "%s\n", loopback.error().message().c_str());
    return 1;
  }
  testing::HttpsFake& fake = (*loopback)->fake();
  fake.SetHandler([](const testing::FakeRequest&) { return testing::Reply(200, kAnswer); });
  std::printf("%d sequential requests each:\n", kRequests);
  const std::string direct = fake.BaseUrl() + "/client/v4";
  if (!Run("direct, one client", fake, direct, false)) return 1;
  if (!Run("direct, a client per request", fake, direct, true)) return 1;

  auto proxy = testing::ConnectProxy::Start();
  if (!proxy) {
    std::fprintf(stderr, "%s\n", proxy.error().message().c_str());
    return 1;
  }
  (*proxy)->Route("api.cloudflare.com:443", fake.port());
  (*loopback)->env().Set("HTTPS_PROXY", (*proxy)->Url());
  const int tunnels_before = static_cast<int>((*proxy)->Targets().size());
  if (!Run("proxied, one client", fake, std::string(kProviderBaseEndpoint), false)) return 1;
  std::printf("%-28s tunnels opened: %d\n", "",
              static_cast<int>((*proxy)->Targets().size()) - tunnels_before);
  return 0;
}

}  // namespace
}  // namespace tarnvik

int main() { return tarnvik::Main(); }
