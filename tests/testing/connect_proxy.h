// A loopback HTTP proxy that opens CONNECT tunnels to loopback servers.
#ifndef TARNVIK_TESTING_CONNECT_PROXY_H_
#define TARNVIK_TESTING_CONNECT_PROXY_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/error.h"
#include "support/mutex.h"

namespace tarnvik::testing {

// Listens on 127.0.0.1 at an ephemeral port and answers "CONNECT host:port"
// by opening a tunnel to the loopback port routed for that name, so that with
// HTTPS_PROXY=Url() a client's https://api.cloudflare.com reaches an
// HttpsFake. Unrouted targets get 502, other methods 405, and every CONNECT
// gets 403 while refusing. All methods are thread-safe.
class ConnectProxy {
 public:
  // Binds a port and starts accepting. Fails when no socket can be bound.
  [[nodiscard]] static Result<std::unique_ptr<ConnectProxy>> Start();

  ~ConnectProxy();  // Stop().
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the value for HTTPS_PROXY.
  std::string Url() const;

  // Sends tunnels for `target` ("host:port", as the client writes it) to
  // 127.0.0.1:`loopback_port`.
  void Route(const std::string& target, int loopback_port);

  // While `refuse` holds, answers every CONNECT with 403 and opens nothing.
  void SetRefuse(bool refuse) { refuse_ = refuse; }

  // The target of every CONNECT received so far, in order of arrival.
  std::vector<std::string> Targets() const;
  int accepted_connections() const { return accepted_connections_.load(); }

  // Closes the listening socket and every tunnel, and joins every thread the
  // proxy started; idempotent.
  void Stop();

 private:
  using Socket = std::intptr_t;  // the platform's socket handle

  explicit ConnectProxy(Socket listener, int port) : listener_(listener), port_(port) {}
  void AcceptLoop();
  void Serve(Socket client);
  // The loopback port for `target`, or 0 when none is routed.
  int PortFor(const std::string& target);

  // Constant after Start.
  const Socket listener_;
  const int port_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> refuse_{false};
  std::atomic<int> accepted_connections_{0};
  std::thread acceptor_;

  mutable Mutex mu_;
  std::map<std::string, int> routes_ TARNVIK_GUARDED_BY(mu_);
  std::vector<std::string> targets_ TARNVIK_GUARDED_BY(mu_);
  std::vector<std::thread> tunnels_ TARNVIK_GUARDED_BY(mu_);  // one per accepted connection
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_CONNECT_PROXY_H_
