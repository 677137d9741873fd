// A TLS server on loopback that answers every request with bytes the test
// writes itself, for answers no HTTP server library would send (a broken
// status line, an unknown HTTP version).
#ifndef TARNVIK_TESTING_RAW_TLS_SERVER_H_
#define TARNVIK_TESTING_RAW_TLS_SERVER_H_

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/error.h"
#include "testing/test_ca.h"

namespace tarnvik::testing {

// Serves on 127.0.0.1 at an ephemeral port with the CA's server certificate.
// On each connection it reads the request head, writes the answer given to
// Start and closes the connection, or with `hold_open` keeps it open until
// the client closes it or the server stops (an answer whose end never comes).
// Connections are served one at a time.
class RawTlsServer {
 public:
  // Binds a port and starts serving. Fails when the certificate or key
  // cannot be loaded or no port can be bound.
  [[nodiscard]] static Result<std::unique_ptr<RawTlsServer>> Start(const TestCa& ca,
                                                                   std::string answer,
                                                                   bool hold_open = false);
  ~RawTlsServer();  // Stops within one poll tick and joins the serving thread.
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  // "https://127.0.0.1:<port>".
  std::string BaseUrl() const;

 private:
  RawTlsServer(int listener, int port, void* context, std::string answer, bool hold_open);
  void Serve();
  void Answer(int connection);

  // Constant after construction.
  const int listener_;
  const int port_;
  void* const context_;  // the OpenSSL SSL_CTX
  const std::string answer_;
  const bool hold_open_;

  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_RAW_TLS_SERVER_H_
