// The common set-up of a test that speaks HTTPS on loopback.
#ifndef TARNVIK_TESTING_LOOPBACK_HTTPS_H_
#define TARNVIK_TESTING_LOOPBACK_HTTPS_H_

#include <memory>

#include <gtest/gtest.h>

#include "https/https_client.h"
#include "support/error.h"
#include "testing/https_fake.h"
#include "testing/scoped_env.h"
#include "testing/test_ca.h"

namespace tarnvik::testing {

// A throwaway CA that the process trusts through SSL_CERT_FILE, an
// environment without proxy variables, and an HttpsFake serving that CA's
// server certificate (for DefaultServerNames). Everything is put back on
// destruction: the fake stops, the environment is restored, the CA's files
// are removed. Make clients after this object, so they are destroyed first
// and the fake has no kept-alive connection to wait for.
class LoopbackHttps {
 public:
  // Starts everything; `options` may leave cert_file and key_file empty.
  [[nodiscard]] static Result<std::unique_ptr<LoopbackHttps>> Start(HttpsFakeOptions options = {});

  TestCa& ca() { return *ca_; }
  ScopedEnv& env() { return env_; }
  HttpsFake& fake() { return *fake_; }

 private:
  LoopbackHttps() = default;

  std::unique_ptr<TestCa> ca_;
  ScopedEnv env_;
  std::unique_ptr<HttpsFake> fake_;
};

// The fixture of a test that speaks HTTPS on loopback: LoopbackHttps started
// before each test (a start that fails fails the test) and one HttpsClient
// with the program's options, made after it and so destroyed first. A
// fixture that derives from it and overrides SetUp calls this SetUp first
// and stops on its fatal failure.
class LoopbackHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override;

  LoopbackHttps& loopback() { return *loopback_; }
  HttpsFake& fake() { return loopback_->fake(); }
  HttpsClient& https() { return https_; }

 private:
  std::unique_ptr<LoopbackHttps> loopback_;
  HttpsClient https_;
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_LOOPBACK_HTTPS_H_
