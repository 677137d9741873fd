/*
 * Runs an httplib TLS server on its own listener thread and turns each request into a scripted
 * answer. The handler set up by Install converts the request, asks Answer for a response and then
 * sends it plainly or with the chosen fault. The test thread and the server's workers share the
 * script, the log and the stop flag under mu_. Stop first wakes answers that are being held, then
 * ends the server and joins the listener.
 */
#include "testing/https_fake.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace tarnvik::testing {

namespace {

// httplib's worker pool behind a queue that counts each accepted connection
// it is handed. The pool is held, not derived from: newer httplib makes it
// final, and makes enqueue return whether the task was taken (void before).
using EnqueueResult =
    decltype(std::declval<httplib::TaskQueue&>().enqueue(std::function<void()>()));

class CountingQueue final : public httplib::TaskQueue {
 public:
  CountingQueue(std::size_t threads, std::shared_ptr<std::atomic<int>> count)
      : pool_(threads), count_(std::move(count)) {}

  EnqueueResult enqueue(std::function<void()> task) override {
    // Counted before the pool gets the task, so a test that has seen a reply also finds its
    // connection counted.
    count_->fetch_add(1);
    return pool_.enqueue(std::move(task));
  }

  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  // Shared because httplib owns the queue and deletes it, while the fake may read the count before
  // and after that.
  std::shared_ptr<std::atomic<int>> count_;
};

// A worker stays with its connection while that is kept alive, and a held answer blocks its
// worker, so a ninth simultaneous connection waits for a free one.
constexpr std::size_t kWorkerThreads = 8;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so a mere prefix does not match. The casts
  // matter because tolower is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// httplib adds the connection's addresses to the headers it parsed.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

FakeRequest ToFakeRequest(const httplib::Request& req, Clock::TimePoint time) {
  FakeRequest request;
  request.time = time;
  request.method = req.method;
  request.target = req.target;
  request.path = req.target.substr(0, req.target.find('?'));
  // httplib keeps headers in a multimap, so a repeated header gives one entry per value.
  for (const auto& [name, value] : req.headers) {
    if (!IsPseudoHeader(name)) request.headers.emplace_back(name, value);
  }
  request.body = req.body;
  request.remote_port = req.remote_port;
  return request;
}

}  // namespace

FakeResponse Reply(int status, std::string body, FakeResponse::Fault fault) {
  // The other fields keep their defaults, so a kDribble reply has no pause until the caller sets
  // dribble_pause.
  FakeResponse response;
  response.status = status;
  response.body = std::move(body);
  response.fault = fault;
  return response;
}

std::optional<std::string> FakeRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

Result<std::unique_ptr<HttpsFake>> HttpsFake::Start(HttpsFakeOptions options) {
  auto server = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(),
                                                     options.key_file.c_str());
  if (!server->is_valid()) {
    return Fail("cannot load certificate " + options.cert_file + " or key " + options.key_file);
  }
  // The constructor installs the settings and handlers, so they are in place before the port
  // accepts anything. options is moved only now, after its paths served to load the certificate
  // and word the error.
  std::unique_ptr<HttpsFake> fake(new HttpsFake(std::move(options), std::move(server)));
  fake->port_ = fake->server_->bind_to_any_port("127.0.0.1");
  // Returning here destroys the fake; Stop then finds no listener to join.
  if (fake->port_ <= 0) return Fail("cannot bind a port on 127.0.0.1");
  // The socket listens from here on, so connections made before the
  // listener thread runs wait in the backlog.
  fake->listener_ = std::thread([server = fake->server_.get()] { server->listen_after_bind(); });
  // httplib's stop() does nothing before its loop runs, so a fake stopped
  // that early would serve for ever; wait until the loop is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fake->server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return Fail("the server did not start");
    std::this_thread::yield();
  }
  return fake;
}

Result<std::unique_ptr<HttpsFake>> HttpsFake::Start(const TestCa& ca) {
  HttpsFakeOptions options;
  options.cert_file = ca.server_cert_file();
  options.key_file = ca.server_key_file();
  return Start(std::move(options));
}

HttpsFake::HttpsFake(HttpsFakeOptions options, std::unique_ptr<httplib::SSLServer> server)
    : options_(std::move(options)),
      server_(std::move(server)),
      accepted_connections_(std::make_shared<std::atomic<int>>(0)) {
  if (options_.clock == nullptr) own_clock_ = std::make_unique<SteadyClock>();
  // Either way clock_ is set before Install, whose handler stamps requests with it. A clock passed
  // in must outlive the fake.
  clock_ = options_.clock != nullptr ? options_.clock : own_clock_.get();
  Install();
}

// The listener and the handlers use this object, so they must have ended before its members go.
HttpsFake::~HttpsFake() { Stop(); }

void HttpsFake::Install() {
  // Without it the answer's head and body wait on each other's delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_timeout(options_.keep_alive_timeout.count());
  server_->set_keep_alive_max_count(static_cast<std::size_t>(options_.keep_alive_max_count));
  server_->new_task_queue = [count = accepted_connections_] {
    return new CountingQueue(kWorkerThreads, count);
  };
  const httplib::Server::Handler handle = [this](const httplib::Request& req,
                                                 httplib::Response& res) {
    // Answer may block in a test's handler, which holds up only this worker. The time is taken
    // before that.
    const FakeResponse response = Answer(ToFakeRequest(req, clock_->Now()));
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    const std::string& body = response.body;
    switch (response.fault) {
      case FakeResponse::Fault::kNone:
        res.set_content(body, response.content_type.c_str());
        return;
      case FakeResponse::Fault::kHang:
        // httplib sends the status line and headers only after the handler returns, so blocking
        // here withholds those too.
        WaitForStop();
        return;
      case FakeResponse::Fault::kTruncatedBody:
      case FakeResponse::Fault::kStallMidBody:
        // Returning false from the provider makes httplib drop the connection.
        res.set_content_provider(
            body.size(), response.content_type,
            [this, body, stall = response.fault == FakeResponse::Fault::kStallMidBody](
                std::size_t, std::size_t, httplib::DataSink& sink) {
              // The head has declared the full size: for a body of 21 bytes it promises 21 and 10
              // are sent. The lambda owns a copy of the body because it runs after the handler has
              // returned and response is gone.
              sink.write(body.data(), body.size() / 2);
              if (stall) WaitForStop();
              return false;
            });
        return;
      case FakeResponse::Fault::kDribble:
        res.set_content_provider(
            body.size(), response.content_type,
            [body, pause = response.dribble_pause](std::size_t offset, std::size_t,
                                                   httplib::DataSink& sink) {
              // httplib calls this again with a growing offset until the declared size is sent.
              // The pause comes before each byte, the first included, so 10 bytes at 100 ms take
              // about a second. A failed write returns false and ends the answer.
              std::this_thread::sleep_for(pause);
              return sink.write(body.data() + offset, 1);
            });
        return;
    }
  };
  const std::string all = ".*";
  server_->Get(all, handle);
  server_->Post(all, handle);
  server_->Put(all, handle);
  server_->Patch(all, handle);
  server_->Delete(all, handle);
  server_->Options(all, handle);
}

std::string HttpsFake::BaseUrl(std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_);
}

void HttpsFake::SetHandler(FakeHandler handler) {
  MutexLock lock(mu_);
  // Affects requests that have yet to reach Answer; one already running keeps its own copy of the
  // old handler.
  handler_ = std::move(handler);
}

void HttpsFake::Enqueue(FakeResponse response) {
  MutexLock lock(mu_);
  queued_.push_back(std::move(response));
}

std::vector<FakeRequest> HttpsFake::Requests() const {
  MutexLock lock(mu_);
  return requests_;
}

long HttpsFake::request_count() const {
  MutexLock lock(mu_);
  return request_count_;
}

FakeResponse HttpsFake::Answer(FakeRequest request) {
  FakeHandler handler;
  {
    MutexLock lock(mu_);
    ++request_count_;
    if (options_.keep_requests) requests_.push_back(request);
    // Taken under the same lock as the log entry, so each queued response goes to one request and
    // queue order matches the order of Requests().
    if (!queued_.empty()) {
      FakeResponse response = std::move(queued_.front());
      queued_.pop_front();
      return response;
    }
    handler = handler_;
  }
  // The handler runs unlocked so that it may block or call back into the fake.
  if (handler) return handler(request);
  FakeResponse unscripted;
  unscripted.status = 404;
  unscripted.body = "unscripted request";
  unscripted.content_type = "text/plain";
  return unscripted;
}

void HttpsFake::WaitForStop() {
  MutexLock lock(mu_);
  // The wait releases mu_, so other requests go on meanwhile. Checking stopped_ in the predicate
  // makes an answer that comes here after Stop return at once.
  stopped_cv_.WaitFor(mu_, options_.longest_fault,
                      [this]() TARNVIK_REQUIRES(mu_) { return stopped_; });
}

void HttpsFake::Stop() {
  {
    // The lock covers only the flag. Held answers need mu_ to wake and return, and the join below
    // waits for them, so keeping it any longer would deadlock.
    MutexLock lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  stopped_cv_.NotifyAll();
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

}  // namespace tarnvik::testing
