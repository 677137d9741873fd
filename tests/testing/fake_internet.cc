/*
 * Builds a closed network on loopback in which the real program can run as a child process. Start
 * brings the parts up in the order they need each other: the CA supplies certificate files, both
 * HTTPS servers load them and get their ports, and the proxy maps the real host names to those
 * ports. Provider requests end in the zone, address lookups in a canned reply. StartProgram
 * launches a child whose environment leads it to the proxy and the CA.
 */
#include "testing/fake_internet.h"

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

namespace tarnvik::testing {

Result<std::unique_ptr<FakeInternet>> FakeInternet::Start(std::string zone_id, std::string token) {
  // Both strings are copied here because the zone takes the originals by move below, while
  // StartProgram still needs them for the command line.
  std::unique_ptr<FakeInternet> internet(new FakeInternet(zone_id, token));
  Result<std::unique_ptr<TestCa>> ca = TestCa::Create();
  if (!ca) return Fail(ca.error().Wrap("test CA"));
  internet->ca_ = std::move(*ca);
  internet->zone_ = std::make_unique<FakeZone>(std::move(zone_id), std::move(token));

  const HttpsFakeOptions options{.cert_file = internet->ca_->server_cert_file(),
                                 .key_file = internet->ca_->server_key_file()};
  Result<std::unique_ptr<HttpsFake>> provider = HttpsFake::Start(options);
  if (!provider) return Fail(provider.error().Wrap("provider fake"));
  internet->provider_ = std::move(*provider);
  // The handler keeps a bare pointer to the zone. zone_ is declared before provider_, so the
  // server is stopped and destroyed before the zone goes.
  FakeZone* zone = internet->zone_.get();
  internet->provider_->SetHandler([zone](const FakeRequest& request) { return zone->Handle(request); });

  Result<std::unique_ptr<HttpsFake>> address_service = HttpsFake::Start(options);
  if (!address_service) return Fail(address_service.error().Wrap("address service fake"));
  internet->address_service_ = std::move(*address_service);
  internet->SetAddress("198.51.100.7");

  Result<std::unique_ptr<ConnectProxy>> proxy = ConnectProxy::Start();
  if (!proxy) return Fail(proxy.error().Wrap("proxy"));
  internet->proxy_ = std::move(*proxy);
  internet->proxy_->Route("api.cloudflare.com:443", internet->provider_->port());
  internet->proxy_->Route("api.ipify.org:443", internet->address_service_->port());
  return internet;
}

void FakeInternet::SetAddress(const std::string& address) {
  const std::string body = nlohmann::json{{"ip", address}}.dump();
  address_service_->SetHandler([body](const FakeRequest&) { return testing::Reply(200, body); });
}

void FakeInternet::AnswerOnlyTheFirstLookup() {
  // The server copies the handler for each request, so the flag sits behind a shared_ptr common to
  // all copies. exchange lets exactly one lookup see false, even when two arrive at once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  address_service_->SetHandler([answered](const FakeRequest&) {
    if (answered->exchange(true)) return Reply(200, "", FakeResponse::Fault::kHang);
    return Reply(200, R"({"ip":"198.51.100.7"})");
  });
}

void FakeInternet::InterceptProvider(Interceptor intercept) {
  FakeZone* zone = zone_.get();
  // This replaces the whole handler, so a second interceptor drops the first instead of wrapping
  // it. intercept runs before the zone takes its lock and may call the zone's methods.
  provider_->SetHandler([zone, intercept = std::move(intercept)](const FakeRequest& request) {
    std::optional<FakeResponse> answer = intercept(request);
    return answer ? std::move(*answer) : zone->Handle(request);
  });
}

FakeInternet::Variables FakeInternet::Environment() const {
  return {{"HTTPS_PROXY", proxy_->Url()}, {"https_proxy", std::nullopt},
          {"NO_PROXY", std::nullopt},     {"no_proxy", std::nullopt},
          {"ALL_PROXY", std::nullopt},    {"all_proxy", std::nullopt},
          {"SSL_CERT_FILE", ca_->ca_cert_file()}, {"SSL_CERT_DIR", std::nullopt},
          // A test run under a service manager must not report to it.
          {"NOTIFY_SOCKET", std::nullopt}, {"WATCHDOG_USEC", std::nullopt},
          {"WATCHDOG_PID", std::nullopt}};
}

std::unique_ptr<ChildProcess> FakeInternet::StartProgram(const std::string& program,
                                                         const std::string& dir,
                                                         const std::string& records_file,
                                                         int frequency,
                                                         const Variables& extra_env,
                                                         const ChildSetup& setup) {
  // The child gets the bare name records.json, which resolves because it starts in dir.
  WriteFile(dir + "/records.json", records_file);
  Variables env = Environment();
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return std::make_unique<ChildProcess>(
      program,
      std::vector<std::string>{"tarnvik", "-zone-id", zone_id_, "-api-token", token_,
                               "-records-file-name", "records.json", "-frequency",
                               std::to_string(frequency)},
      env, dir, setup);
}

}  // namespace tarnvik::testing
