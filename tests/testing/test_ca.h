// A throwaway certificate authority for loopback HTTPS tests.
#ifndef TARNVIK_TESTING_TEST_CA_H_
#define TARNVIK_TESTING_TEST_CA_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/error.h"

namespace tarnvik::testing {

// The names the program's fakes answer for: the provider's and the address
// service's hosts, and the loopback names and addresses.
std::vector<std::string> DefaultServerNames();

// A fresh temporary directory holding, as PEM files:
//   - a trusted CA's certificate (point SSL_CERT_FILE at it),
//   - a server certificate for the given names, signed by that CA, and its key
//     (give both to HttpsFake),
//   - the certificate of a second CA that signed nothing of ours, for tests
//     in which the server must not be trusted.
// The keys are ECDSA P-256; the certificates are valid from an hour ago for a
// week. The directory and everything in it are removed on destruction.
class TestCa {
 public:
  // Makes both CAs and the server certificate. `server_names` are DNS names
  // or IP literals ("127.0.0.1", "::1"); each goes into the certificate's
  // subject alternative names. Fails with the OpenSSL or file error met.
  [[nodiscard]] static Result<std::unique_ptr<TestCa>> Create(
      const std::vector<std::string>& server_names = DefaultServerNames());

  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  std::string ca_cert_file() const { return (directory_ / "ca.pem").string(); }
  std::string server_cert_file() const { return (directory_ / "server.pem").string(); }
  std::string server_key_file() const { return (directory_ / "server-key.pem").string(); }
  std::string untrusted_ca_cert_file() const { return (directory_ / "untrusted-ca.pem").string(); }

 private:
  explicit TestCa(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path directory_;
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_TEST_CA_H_
