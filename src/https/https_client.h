// The process's one HTTPS client, shared by the address lookup and the
// provider client.
#ifndef TARNVIK_HTTPS_HTTPS_CLIENT_H_
#define TARNVIK_HTTPS_HTTPS_CLIENT_H_

#include <chrono>
#include <cstddef>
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
  // the request fails as a kBody failure that names the bound.
  std::size_t max_response_body = kDefaultMaxResponseBody;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// What went wrong when no whole response came back. The retry decision needs
// to tell these apart; the text is the transport's description of the fault.
struct HttpFailure {
  enum class Kind {
    kCreation,  // the request could not be built (a URL that does not parse)
    // No response arrived (connect, TLS, proxy), or a time limit fired,
    // also one that fired after the status line.
    kNoResponse,
    // The status arrived but the body could not be read to the end for a
    // reason other than a time limit: the connection closed mid-body, or the
    // body was longer than the request's bound.
    kBody,
  };
  Kind kind = Kind::kNoResponse;
  long status = 0;  // for kBody: the status that did arrive
  std::string message;
};

// Limits on one exchange. The defaults are the program's; tests shorten them.
struct HttpsClientOptions {
  // For TCP and TLS together: libcurl has no limit on the handshake alone.
  std::chrono::seconds connect_timeout{30};
  // An attempt is given up when no byte has moved for this long, whether the
  // server is slow to answer or stalls mid-body; either way it is a
  // kNoResponse failure. (libcurl measures the speed
  // over its last few seconds, so a trickle can add those seconds.)
  std::chrono::seconds stall_timeout{60};
  // The whole exchange, redirects included, from the start of the connection
  // to the last byte of the body: a server that keeps sending a little (a
  // body that never ends) is cut off here, as a kNoResponse failure, since
  // the stall limit never fires while bytes keep coming. Far above what any
  // answer of the provider or the address service takes.
  std::chrono::seconds exchange_timeout{120};
  long max_redirects = 10;
};

// A thread-safe HTTPS client over libcurl. Proxy from HTTPS_PROXY/https_proxy
// unless NO_PROXY/no_proxy exempts the host (no other proxy variable counts);
// trusted roots from the system, or from SSL_CERT_FILE/SSL_CERT_DIR when set.
// The variables are read on every request. Only https URLs are fetched, and
// only https redirects followed. Connections are kept open and reused across
// requests and threads.
class HttpsClient {
 public:
  // Keeps the options; nothing is checked or sent here (see CheckOptions).
  explicit HttpsClient(HttpsClientOptions options = {});
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Sends the request and reads the whole response body into memory. Sends
  // only the caller's headers (and Host, and Content-Length with a body);
  // a header whose name or value would break the request is a kCreation
  // failure. The failure text is the method, a blank, the URL, ": " and the
  // cause: libcurl's description, or ours ("invalid header field " and the
  // header's name quoted by Quote, "response body larger than <bound>
  // bytes"); it never contains a header's value. Every libcurl option is
  // checked: one that libcurl refuses is a kCreation failure, "libcurl
  // refused option CURLOPT_NAME: <libcurl's text>", and nothing is sent.
  // Never throws: memory running out is a kNoResponse failure "out of
  // memory", and a libcurl that cannot be initialised or make a handle a
  // kCreation failure; these three texts stand alone, without the method and
  // the URL.
  [[nodiscard]] std::expected<HttpResponse, HttpFailure> Send(const HttpRequest& request);

  // Sets every option that does not depend on the request (HTTPS only,
  // redirects, certificate checks, time limits, callbacks) on a fresh libcurl
  // handle, sending nothing, so that a libcurl that refuses one is found at
  // start-up rather than at the first request. Fails with "libcurl refused
  // option CURLOPT_NAME: <libcurl's text>" for the first refused option, or
  // when libcurl cannot be initialised or make a handle.
  [[nodiscard]] Result<void> CheckOptions();

 private:
  struct Pool;
  HttpsClientOptions options_;
  std::unique_ptr<Pool> pool_;  // Idle libcurl handles, each with its open connections.
};

}  // namespace tarnvik

#endif  // TARNVIK_HTTPS_HTTPS_CLIENT_H_
