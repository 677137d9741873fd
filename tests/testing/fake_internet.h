// A loopback stand-in for the outside world of the program: the provider's
// API and the address service, both over TLS with a throwaway CA, reached
// through a CONNECT proxy under their real host names.
#ifndef TARNVIK_TESTING_FAKE_INTERNET_H_
#define TARNVIK_TESTING_FAKE_INTERNET_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/error.h"
#include "testing/child_process.h"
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

  // The address service answers only the first lookup and holds every later
  // one until it stops, so that a test of the first tick sees no second one
  // however slowly the program runs (under an emulator on a busy machine a
  // tick can outlast the period): a second tick logs "refreshing public ip."
  // and then waits.
  void AnswerOnlyTheFirstLookup();

  // From now on the provider answers a request with what `intercept` gives
  // for it, and the zone answers when it gives nothing.
  using Interceptor = std::function<std::optional<FakeResponse>(const FakeRequest&)>;
  void InterceptProvider(Interceptor intercept);

  // Environment variables as ChildProcess takes them (nullopt removes one).
  using Variables = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // The variables a child process needs to reach this fake internet and
  // nothing else: the proxy, the throwaway CA, no exemptions, and no service
  // manager to notify.
  Variables Environment() const;

  // Writes `records_file` to `dir`/records.json and starts `program` in
  // `dir` against this fake internet, with the zone's id and token, that
  // records file and `frequency`. `extra_env` adds to Environment() or
  // overrides it; `setup` is passed on to ChildProcess.
  std::unique_ptr<ChildProcess> StartProgram(const std::string& program, const std::string& dir,
                                             const std::string& records_file, int frequency,
                                             const Variables& extra_env = {},
                                             const ChildSetup& setup = {});

 private:
  FakeInternet(std::string zone_id, std::string token)
      : zone_id_(std::move(zone_id)), token_(std::move(token)) {}

  const std::string zone_id_;
  const std::string token_;

  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<FakeZone> zone_;
  std::unique_ptr<HttpsFake> provider_;
  std::unique_ptr<HttpsFake> address_service_;
  std::unique_ptr<ConnectProxy> proxy_;
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_FAKE_INTERNET_H_
