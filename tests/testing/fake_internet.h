// A loopback stand-in for the outside world of the program: the provider's
// API and the address service, both over TLS with a throwaway CA, reached
// through a CONNECT proxy under their real host names.
#ifndef TARNVIK_TESTING_FAKE_INTERNET_H_
#define TARNVIK_TESTING_FAKE_INTERNET_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/error.h"
#include "testing/connect_proxy.h"
#include "testing/fake_zone.h"
#include "testing/https_fake.h"
#include "testing/test_ca.h"

namespace tarnvik::testing {

class FakeInternet {
 public:
  // Starts the CA, both servers and the proxy. The zone accepts `token`.
  [[nodiscard]] static Result<std::unique_ptr<FakeInternet>> Start(std::string zone_id,
                                                                   std::string token);

  FakeZone& zone() { return *zone_; }
  HttpsFake& provider() { return *provider_; }
  HttpsFake& address_service() { return *address_service_; }
  ConnectProxy& proxy() { return *proxy_; }
  const TestCa& ca() const { return *ca_; }

  // The address service answers {"ip":"<address>"} from now on.
  void SetAddress(const std::string& address);

  // The variables a child process needs to reach this fake internet and
  // nothing else: the proxy, the throwaway CA, no exemptions.
  std::vector<std::pair<std::string, std::optional<std::string>>> Environment() const;

 private:
  FakeInternet() = default;

  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<FakeZone> zone_;
  std::unique_ptr<HttpsFake> provider_;
  std::unique_ptr<HttpsFake> address_service_;
  std::unique_ptr<ConnectProxy> proxy_;
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_FAKE_INTERNET_H_
