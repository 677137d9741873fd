/*
 * Accepts connections on a loopback port, reads one HTTP request head from each and, for a CONNECT
 * with a route, copies bytes both ways between the client and a local server. An accepting thread
 * starts one thread per connection, which chooses the answer and closes its own sockets. The
 * waiting loops watch a shared stop flag between short polls, so Stop raises it and joins: first
 * the acceptor, after which no tunnel can be added, then the tunnels.
 */
#include "testing/connect_proxy.h"

#include <array>
#include <cstring>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tarnvik::testing {

namespace {

// Every wait below is a poll of this length followed by a look at the stop
// flag, so nothing outlives Stop by more than one tick.
constexpr int kTickMs = 100;
// Checked before each read, so a head may pass it by almost one read: 8191 bytes plus a 1024-byte
// chunk make 9215.
constexpr std::size_t kMaxHeadBytes = 8192;
constexpr std::size_t kChunkBytes = 16384;

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
void CloseSocket(NativeSocket s) { closesocket(s); }
int PollSockets(pollfd* fds, unsigned long count, int ms) { return WSAPoll(fds, count, ms); }
void MakeNonBlocking(NativeSocket s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}
constexpr int kSendFlags = 0;
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
void CloseSocket(NativeSocket s) { close(s); }
int PollSockets(pollfd* fds, nfds_t count, int ms) { return poll(fds, count, ms); }
void MakeNonBlocking(NativeSocket s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK); }
// Without this flag a send to a peer that has gone would raise SIGPIPE, whose default action ends
// the test process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

NativeSocket Native(std::intptr_t s) { return static_cast<NativeSocket>(s); }

// Waits one tick for `events` on `s`; returns whether they came.
bool WaitFor(NativeSocket s, short events) {
  pollfd fd{};
  fd.fd = s;
  fd.events = events;
  // Errors and hang-ups also count as ready, since poll reports them unasked; the recv or send
  // that follows then meets them. A timeout gives false, and the caller looks at its stop flag
  // again.
  return PollSockets(&fd, 1, kTickMs) > 0;
}

// Sends all of `bytes` unless the peer goes away or `stop` is raised.
bool SendAll(NativeSocket s, std::string_view bytes, const std::atomic<bool>& stop) {
  while (!bytes.empty() && !stop) {
    if (!WaitFor(s, POLLOUT)) continue;
    const auto sent = send(s, bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return bytes.empty();
}

// Reads up to the blank line that ends the request head. On success `head`
// holds the head and `rest` whatever the client sent after it.
bool ReadHead(NativeSocket s, std::string& head, std::string& rest,
              const std::atomic<bool>& stop) {
  std::array<char, 1024> chunk;
  while (!stop && head.size() < kMaxHeadBytes) {
    if (!WaitFor(s, POLLIN)) continue;
    const auto received = recv(s, chunk.data(), static_cast<int>(chunk.size()), 0);
    if (received <= 0) return false;
    head.append(chunk.data(), static_cast<std::size_t>(received));
    // Searched from the start each time, as the four bytes may be split between two reads.
    const std::size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Taken before the head is cut. A client may send its first tunnel bytes along with the
      // head, and they must still reach the server: "abc" after the blank line becomes `rest`.
      rest = head.substr(end + 4);
      head.resize(end + 4);
      return true;
    }
  }
  return false;
}

NativeSocket ConnectLoopback(int port) {
  const NativeSocket s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    CloseSocket(s);
    return kNoSocket;
  }
  return s;
}

// Passes each chunk on at once: without it the small TLS records of one
// exchange wait on each other's delayed ACK.
void SetNoDelay(NativeSocket s) {
  const int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Copies bytes both ways until either side closes or `stop` is raised.
void Pipe(NativeSocket a, NativeSocket b, const std::atomic<bool>& stop) {
  for (const NativeSocket s : {a, b}) {
    // A blocking send could hold the thread on a full buffer; this way it takes a part, and
    // SendAll looks at `stop` before the next.
    MakeNonBlocking(s);
    SetNoDelay(s);
  }
  std::array<char, kChunkBytes> chunk;
  while (!stop) {
    std::array<pollfd, 2> fds{};
    fds[0].fd = a;
    fds[0].events = POLLIN;
    fds[1].fd = b;
    fds[1].events = POLLIN;
    if (PollSockets(fds.data(), 2, kTickMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const NativeSocket from = i == 0 ? a : b;
      const NativeSocket to = i == 0 ? b : a;
      const auto received = recv(from, chunk.data(), static_cast<int>(chunk.size()), 0);
      if (received <= 0) return;
      if (!SendAll(to, std::string_view(chunk.data(), static_cast<std::size_t>(received)),
                   stop)) {
        return;
      }
    }
  }
}

// The target of "CONNECT <target> HTTP/1.1", or empty for any other request.
std::string ConnectTarget(std::string_view head) {
  constexpr std::string_view kConnect = "CONNECT ";
  if (head.substr(0, kConnect.size()) != kConnect) return "";
  head.remove_prefix(kConnect.size());
  return std::string(head.substr(0, head.find(' ')));
}

}  // namespace

Result<std::unique_ptr<ConnectProxy>> ConnectProxy::Start() {
#ifdef _WIN32
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail("WSAStartup failed");
#endif
  const NativeSocket s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return Fail("cannot create a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port zero, left by the initializer, lets the system choose a free one, and getsockname reads
  // it back into `address`. Listening before Start returns means a client can connect even before
  // the acceptor thread runs.
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseSocket(s);
    return Fail("cannot listen on 127.0.0.1");
  }
  std::unique_ptr<ConnectProxy> proxy(
      new ConnectProxy(static_cast<Socket>(s), ntohs(address.sin_port)));
  // Started last, on a finished object whose heap address stays the same when the unique_ptr
  // moves. The raw pointer holds because the destructor joins the thread.
  proxy->acceptor_ = std::thread([raw = proxy.get()] { raw->AcceptLoop(); });
  return proxy;
}

ConnectProxy::~ConnectProxy() { Stop(); }

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ConnectProxy::Route(const std::string& target, int loopback_port) {
  MutexLock lock(mu_);
  routes_[target] = loopback_port;
}

std::vector<std::string> ConnectProxy::Targets() const {
  MutexLock lock(mu_);
  return targets_;
}

int ConnectProxy::PortFor(const std::string& target) {
  MutexLock lock(mu_);
  targets_.push_back(target);
  const auto found = routes_.find(target);
  return found == routes_.end() ? 0 : found->second;
}

void ConnectProxy::Stop() {
  // Joining a thread twice is an error, so just the first call goes on.
  if (stop_.exchange(true)) return;
  acceptor_.join();
  std::vector<std::thread> tunnels;
  {
    MutexLock lock(mu_);
    // Swapped out to be joined without the lock: a tunnel thread may still need mu_ in PortFor and
    // would otherwise never finish.
    tunnels.swap(tunnels_);
  }
  for (std::thread& tunnel : tunnels) tunnel.join();
  CloseSocket(Native(listener_));
}

void ConnectProxy::AcceptLoop() {
  while (!stop_) {
    if (!WaitFor(Native(listener_), POLLIN)) continue;
    const NativeSocket client = accept(Native(listener_), nullptr, nullptr);
    if (client == kNoSocket) continue;
    accepted_connections_.fetch_add(1);
    MutexLock lock(mu_);
    tunnels_.emplace_back([this, client] { Serve(static_cast<Socket>(client)); });
  }
}

void ConnectProxy::Serve(Socket client_handle) {
  const NativeSocket client = Native(client_handle);
  std::string head;
  std::string rest;
  if (ReadHead(client, head, rest, stop_)) {
    const std::string target = ConnectTarget(head);
    // Read once, so that the connecting and the answer below agree even if SetRefuse is called in
    // between.
    const bool refuse = refuse_;
    // Looked up even while refusing, which keeps refused targets in the record.
    const int port = target.empty() ? 0 : PortFor(target);
    const NativeSocket upstream = port == 0 || refuse ? kNoSocket : ConnectLoopback(port);
    // `upstream` is kNoSocket in the first three cases, so the order of the tests picks the
    // answer: no CONNECT target gives 405, refusing 403, and a missing route or failed connection
    // 502.
    if (target.empty()) {
      SendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n", stop_);
    } else if (refuse) {
      SendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", stop_);
    } else if (upstream == kNoSocket) {
      SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", stop_);
    } else {
      // The client must see the 200 before any byte from the server, and the server must get
      // `rest` before later client bytes.
      if (SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n", stop_) &&
          SendAll(upstream, rest, stop_)) {
        Pipe(client, upstream, stop_);
      }
      CloseSocket(upstream);
    }
  }
  CloseSocket(client);
}

}  // namespace tarnvik::testing
