/*
 * Answers TLS connections with fixed bytes from one background thread. Start prepares the TLS
 * context and the listening socket, and only then makes the object and its thread, which runs
 * Serve and hands each connection to Answer. The destructor sets the stop flag and joins the
 * thread before it releases the socket and the context, because the thread uses both.
 */
#include "testing/raw_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

namespace tarnvik::testing {

namespace {

// Every wait is a poll of this length followed by a look at the stop flag.
constexpr int kTickMs = 100;
// Checked before each read of up to 4096 bytes, so a head can grow to 20479. One that reaches the
// limit without its blank line gets no answer.
constexpr std::size_t kMaxHeadBytes = 16384;

// Also true after a hang-up or a socket error, which poll reports unasked; the accept or read that
// follows finds out which it was.
bool Readable(int socket) {
  pollfd fd{};
  fd.fd = socket;
  fd.events = POLLIN;
  return poll(&fd, 1, kTickMs) > 0;
}

}  // namespace

Result<std::unique_ptr<RawTlsServer>> RawTlsServer::Start(const TestCa& ca, std::string answer,
                                                          bool hold_open) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return Fail("cannot make a TLS context");
  // The certificate goes first, so that OpenSSL also refuses a key that does not match it.
  if (SSL_CTX_use_certificate_chain_file(context, ca.server_cert_file().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, ca.server_key_file().c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    return Fail("cannot load the server certificate");
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so the system picks a free one, and getsockname reads it back
  // into `address`.
  if (listener < 0 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    SSL_CTX_free(context);
    return Fail("cannot listen on 127.0.0.1");
  }
  std::unique_ptr<RawTlsServer> server(
      new RawTlsServer(listener, ntohs(address.sin_port), context, std::move(answer), hold_open));
  // The thread keeps a plain pointer, which stays good when the unique_ptr moves to the caller, as
  // the object itself does not move.
  server->server_ = std::thread([raw = server.get()] { raw->Serve(); });
  return server;
}

RawTlsServer::RawTlsServer(int listener, int port, void* context, std::string answer,
                           bool hold_open)
    : listener_(listener),
      port_(port),
      context_(context),
      answer_(std::move(answer)),
      hold_open_(hold_open) {}

RawTlsServer::~RawTlsServer() {
  stop_ = true;
  server_.join();
  close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string RawTlsServer::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

void RawTlsServer::Serve() {
  while (!stop_) {
    if (!Readable(listener_)) continue;
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) continue;
    Answer(connection);
    close(connection);
  }
}

void RawTlsServer::Answer(int connection) {
  SSL* tls = SSL_new(static_cast<SSL_CTX*>(context_));
  if (tls == nullptr) return;
  SSL_set_fd(tls, connection);
  if (SSL_accept(tls) == 1) {
    std::string head;
    char buffer[4096];
    // Reads until the end of the request head; the client sends no body.
    while (!stop_ && head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeadBytes) {
      // Bytes that OpenSSL has already decrypted no longer show on the socket, so SSL_pending is
      // asked first; poll alone could wait for data that is already here.
      if (SSL_pending(tls) == 0 && !Readable(connection)) continue;
      const int got = SSL_read(tls, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    if (head.find("\r\n\r\n") != std::string::npos) {
      SSL_write(tls, answer_.data(), static_cast<int>(answer_.size()));
      while (hold_open_ && !stop_) {
        // What the client still sends is read and dropped; a read that fails or finds the
        // connection closed ends the wait.
        if (Readable(connection) && SSL_read(tls, buffer, sizeof buffer) <= 0) break;
      }
    }
    SSL_shutdown(tls);
  }
  // This leaves the descriptor open, for Serve to close.
  SSL_free(tls);
}

}  // namespace tarnvik::testing
