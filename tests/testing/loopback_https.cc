/*
 * Brings up the loopback set-up in dependency order: the CA's files must exist before the
 * environment and the server options can name them.
 */
#include "testing/loopback_https.h"

namespace tarnvik::testing {

Result<std::unique_ptr<LoopbackHttps>> LoopbackHttps::Start(HttpsFakeOptions options) {
  std::unique_ptr<LoopbackHttps> loopback(new LoopbackHttps());
  Result<std::unique_ptr<TestCa>> ca = TestCa::Create();
  if (!ca) return Fail(ca.error().Wrap("throwaway CA"));
  loopback->ca_ = std::move(*ca);
  loopback->env_.UnsetProxyVariables();
  loopback->env_.Set("SSL_CERT_FILE", loopback->ca_->ca_cert_file());
  // Each path is filled in on its own, so a caller bringing its own certificate must set both.
  if (options.cert_file.empty()) options.cert_file = loopback->ca_->server_cert_file();
  if (options.key_file.empty()) options.key_file = loopback->ca_->server_key_file();
  Result<std::unique_ptr<HttpsFake>> fake = HttpsFake::Start(std::move(options));
  if (!fake) return Fail(fake.error().Wrap("HTTPS fake"));
  loopback->fake_ = std::move(*fake);
  return loopback;
}

void LoopbackHttpsTest::SetUp() {
  Result<std::unique_ptr<LoopbackHttps>> started = LoopbackHttps::Start();
  // A failure returns here with loopback_ still null, so loopback() and fake() must not be used.
  ASSERT_TRUE(started) << started.error().message();
  loopback_ = std::move(*started);
}

}  // namespace tarnvik::testing
