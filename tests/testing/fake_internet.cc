#include "testing/fake_internet.h"

#include <nlohmann/json.hpp>

namespace tarnvik::testing {

Result<std::unique_ptr<FakeInternet>> FakeInternet::Start(std::string zone_id, std::string token) {
  std::unique_ptr<FakeInternet> internet(new FakeInternet());
  Result<std::unique_ptr<TestCa>> ca = TestCa::Create();
  if (!ca) return Fail(ca.error().Wrap("test CA"));
  internet->ca_ = std::move(*ca);
  internet->zone_ = std::make_unique<FakeZone>(std::move(zone_id), std::move(token));

  const HttpsFakeOptions options{.cert_file = internet->ca_->server_cert_file(),
                                 .key_file = internet->ca_->server_key_file()};
  Result<std::unique_ptr<HttpsFake>> provider = HttpsFake::Start(options);
  if (!provider) return Fail(provider.error().Wrap("provider fake"));
  internet->provider_ = std::move(*provider);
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

std::vector<std::pair<std::string, std::optional<std::string>>> FakeInternet::Environment() const {
  return {{"HTTPS_PROXY", proxy_->Url()}, {"https_proxy", std::nullopt},
          {"NO_PROXY", std::nullopt},     {"no_proxy", std::nullopt},
          {"ALL_PROXY", std::nullopt},    {"all_proxy", std::nullopt},
          {"SSL_CERT_FILE", ca_->ca_cert_file()}, {"SSL_CERT_DIR", std::nullopt}};
}

}  // namespace tarnvik::testing
