// A scriptable HTTPS server on loopback, run inside the test process.
#ifndef TARNVIK_TESTING_HTTPS_FAKE_H_
#define TARNVIK_TESTING_HTTPS_FAKE_H_

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/clock.h"
#include "support/error.h"
#include "support/mutex.h"
#include "testing/test_ca.h"

namespace httplib {
class SSLServer;
}

namespace tarnvik::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it.
struct FakeRequest {
  Clock::TimePoint time;  // when the handler ran, on the fake's clock
  std::string method;
  std::string target;  // path and query exactly as sent: "/client/v4/zones?page=1"
  std::string path;  // the target without its query
  HeaderList headers;  // every request header, names as sent, in name order
  std::string body;
  int remote_port = 0;  // tells the client's connections apart

  // The value of the first header named `name` (any case), if any.
  std::optional<std::string> Header(std::string_view name) const;
};

// What the fake answers to one request.
struct FakeResponse {
  // Ways to misbehave, for tests of the client's time limits and errors.
  enum class Fault {
    kNone,
    kHang,  // send nothing at all until the fake stops
    kTruncatedBody,  // declare the whole body, send its first half, close
    kStallMidBody,  // declare the whole body, send its first half, then nothing
    kDribble,  // send the body one byte at a time, dribble_pause apart
  };

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  HeaderList headers;  // added to the response
  Fault fault = Fault::kNone;
  std::chrono::milliseconds dribble_pause{0};
};

// An answer with `status` and `body` (JSON by default), misbehaving by
// `fault`: the one way every fake and test writes a reply.
FakeResponse Reply(int status, std::string body,
                   FakeResponse::Fault fault = FakeResponse::Fault::kNone);

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

struct HttpsFakeOptions {
  std::string cert_file;  // PEM server certificate (TestCa::server_cert_file)
  std::string key_file;  // PEM key of that certificate
  // Stamps FakeRequest::time; the real steady clock when null.
  Clock* clock = nullptr;
  // How long an idle kept-alive connection stays open, and how many requests
  // one connection may carry.
  std::chrono::seconds keep_alive_timeout{5};
  int keep_alive_max_count = 1000;
  // Longest time a kHang or kStallMidBody answer holds its connection when
  // the fake is not stopped first.
  std::chrono::seconds longest_fault{120};
  // Whether Requests() keeps every request. Long runs turn it off so that
  // memory stays level; request_count() counts either way.
  bool keep_requests = true;
};

// An HTTPS/1.1 server on 127.0.0.1 at an ephemeral port. Each request gets
// the oldest queued response (Enqueue), else the handler's (SetHandler),
// else 404 "unscripted request". Every request is logged, and every accepted
// TCP connection counted. All methods are thread-safe.
//
// Stopping waits for connections still kept alive by a client, for at most
// keep_alive_timeout: destroy clients before the fake to stop at once.
class HttpsFake {
 public:
  // Binds a port and starts serving. Fails when the certificate or key
  // cannot be loaded or no port can be bound.
  [[nodiscard]] static Result<std::unique_ptr<HttpsFake>> Start(HttpsFakeOptions options);
  // Starts with the default options, serving the CA's server certificate.
  [[nodiscard]] static Result<std::unique_ptr<HttpsFake>> Start(const TestCa& ca);

  ~HttpsFake();  // Stops.
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>"; `host` replaces the address, for names that
  // resolve to loopback or are reached through ConnectProxy.
  std::string BaseUrl(std::string_view host = "127.0.0.1") const;

  void SetHandler(FakeHandler handler);
  void Enqueue(FakeResponse response);

  // Every request received so far, in the order their handlers ran.
  std::vector<FakeRequest> Requests() const;
  // How many requests were received so far, kept or not.
  long request_count() const;
  int accepted_connections() const { return accepted_connections_->load(); }

  // Stops serving and ends faults in progress; idempotent.
  void Stop();

 private:
  HttpsFake(HttpsFakeOptions options, std::unique_ptr<httplib::SSLServer> server);
  void Install();
  FakeResponse Answer(FakeRequest request);
  // Holds a faulty answer until Stop or for longest_fault.
  void WaitForStop();

  // Constant after construction.
  const HttpsFakeOptions options_;
  std::unique_ptr<Clock> own_clock_;  // when options_.clock is null
  Clock* clock_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::shared_ptr<std::atomic<int>> accepted_connections_;  // shared with the task queue
  std::thread listener_;

  mutable Mutex mu_;
  CondVar stopped_cv_;  // signalled by Stop
  bool stopped_ TARNVIK_GUARDED_BY(mu_) = false;
  FakeHandler handler_ TARNVIK_GUARDED_BY(mu_);
  std::deque<FakeResponse> queued_ TARNVIK_GUARDED_BY(mu_);
  std::vector<FakeRequest> requests_ TARNVIK_GUARDED_BY(mu_);
  long request_count_ TARNVIK_GUARDED_BY(mu_) = 0;
};

}  // namespace tarnvik::testing

#endif  // TARNVIK_TESTING_HTTPS_FAKE_H_
