// The process's one HTTPS client, shared by the address lookup and the
// provider client.
#ifndef TARNVIK_HTTPS_HTTPS_CLIENT_H_
#define TARNVIK_HTTPS_HTTPS_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/error.h"

namespace tarnvik {

// The largest response body a request accepts unless it names its own bound.
inline constexpr std::size_t kDefaultMaxResponseBody = std::size_t{1} << 20;

struct HttpRequest {
  std::string method;  // "GET" or "PATCH"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  std::optional<std::string> body;  // sent with its length declared
  // The transfer stops as soon as the body of the answer would grow past
  // this many bytes (at once when the answer declares a longer length), and
  // the request fails as kBodyUnread, its cause naming the bound.
  std::size_t max_response_body = kDefaultMaxResponseBody;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Why an exchange gave no whole answer, as its readers tell it apart: the
// provider client words each kind its own way, the retry decision repeats by
// kind and status, and the address lookup names the URL itself and so reads
// the cause alone.
struct HttpFailure {
  enum class Kind {
    // The request could not be built or set up, so nothing was sent: a URL
    // that does not parse, a header that cannot be sent, an option the
    // transport refuses, a transport that cannot start.
    kNotSent,
    // No whole answer arrived: connect, TLS or proxy failures, or a time
    // limit, also one that fired after the status line.
    kNoResponse,
    // An answer's status arrived but its body could not be read to the end.
    kBodyUnread,
  };

  Kind kind = Kind::kNoResponse;
  long status = 0;  // kBodyUnread: the answer's status; otherwise 0
  // The request's method and URL, "GET https://host/path"; empty for the
  // failures that come before any request is looked at.
  std::string method_and_url;
  std::string cause;  // what went wrong, without the method and URL

  // Composes "METHOD url: cause", or the cause alone without a method and URL.
  std::string message() const {
    return method_and_url.empty() ? cause : method_and_url + ": " + cause;
  }
};

// The outcome of one exchange: the answer, whatever its status, or why there
// was none.
using HttpOutcome = std::expected<HttpResponse, HttpFailure>;

// Limits on one exchange. The defaults are the program's; tests shorten them.
struct HttpsClientOptions {
  // For TCP and TLS together: libcurl has no limit on the handshake alone.
  std::chrono::seconds connect_timeout{30};
  // An attempt is given up when no byte has moved for this long, whether the
  // server is slow to answer or stalls mid-body; either way it fails as
  // kNoResponse. (libcurl measures the speed over its last few seconds, so a
  // trickle can add those seconds.)
  std::chrono::seconds stall_timeout{60};
  // The whole exchange, redirects included, from the start of the connection
  // to the last byte of the body: a server that keeps sending a little (a
  // body that never ends) is cut off here, failing as kNoResponse, since the
  // stall limit never fires while bytes keep coming. Far above what any
  // answer of the provider or the address service takes.
  std::chrono::seconds exchange_timeout{120};
  long max_redirects = 10;
};

// What sends one request and reads its answer: the one door between the
// program's clients (the provider client, the address lookup) and the
// network. HttpsClient is the program's; a simulation puts a world of its
// own behind this door, so that the real clients run without sockets.
class HttpsTransport {
 public:
  virtual ~HttpsTransport() = default;
  // Sends the request and returns the answer, or a failure of the kinds and
  // texts HttpsClient::Send gives. Safe to call from several threads at once.
  [[nodiscard]] virtual HttpOutcome Send(const HttpRequest& request) = 0;
};

// A thread-safe HTTPS client over libcurl. Proxy from HTTPS_PROXY/https_proxy
// unless NO_PROXY/no_proxy exempts the host (no other proxy variable counts);
// trusted roots from the system, or from SSL_CERT_FILE/SSL_CERT_DIR when set.
// The variables are read on every request. Only https URLs are fetched, and
// only https redirects followed. Connections are kept open and reused across
// requests and threads.
class HttpsClient final : public HttpsTransport {
 public:
  // Keeps the options and starts libcurl's process-wide set-up, whose
  // failure Send and CheckOptions report; nothing is checked or sent here.
  explicit HttpsClient(HttpsClientOptions options = {});
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Sends the request and reads the whole response body into memory. Sends
  // only the caller's headers (and Host, and Content-Length with a body).
  // Never throws. A failure names the request, "METHOD URL", apart from its
  // cause, which is libcurl's description of the fault or one of ours, and
  // never contains a header's value:
  //   kNotSent: a URL that libcurl cannot parse (also one a redirect
  //     named), a scheme other than https refused before anything was sent,
  //     "invalid header field " and the name, quoted by Quote, of a header
  //     whose name or value would break the request, or "libcurl refused
  //     option CURLOPT_NAME: <libcurl's text>" for an option libcurl does not
  //     take;
  //   kNoResponse: no answer whose headers ended (connect, TLS, proxy, a
  //     redirect that fails), any time limit wherever it fires, or "libcurl
  //     cannot tell the response status: <libcurl's text>";
  //   kBodyUnread, with the answer's status: the body of the last answer
  //     broke off for a reason other than a time limit, or "response body
  //     larger than <bound> bytes".
  // Three failures name no request, their cause standing alone: "libcurl
  // could not be initialised" and "libcurl could not make a handle"
  // (kNotSent), and "out of memory" (kNoResponse).
  [[nodiscard]] HttpOutcome Send(const HttpRequest& request) override;

  // Sets every option that does not depend on the request (HTTPS only,
  // redirects, certificate checks, time limits, callbacks) on a fresh libcurl
  // handle, sending nothing, so that a libcurl that refuses one is found at
  // start-up rather than at the first request. Fails with "libcurl refused
  // option CURLOPT_NAME: <libcurl's text>" for the first refused option,
  // "libcurl could not be initialised" or "libcurl could not make a handle".
  [[nodiscard]] Result<void> CheckOptions();

 private:
  struct Pool;
  HttpsClientOptions options_;
  std::unique_ptr<Pool> pool_;  // Idle libcurl handles, each with its open connections.
};

}  // namespace tarnvik

#endif  // TARNVIK_HTTPS_HTTPS_CLIENT_H_
