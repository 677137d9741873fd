#include "https/https_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>

#include "support/mutex.h"
#include "text/ascii.h"
#include "text/quote.h"

namespace tarnvik {

// Idle easy handles, reused last-in first-out so that sequential requests
// keep using the one handle, and with it the one open connection per host.
// A handle taken out belongs to one thread until it is put back.
struct HttpsClient::Pool {
  // Takes an idle handle, or makes one, and puts it back on destruction with
  // its options reset (its connections and TLS sessions stay with it).
  class Lease {
   public:
    explicit Lease(Pool& pool) : pool_(pool), handle_(pool.Take()) {}
    ~Lease() {
      if (handle_ != nullptr) pool_.Put(handle_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURL* get() const { return handle_; }

   private:
    Pool& pool_;
    CURL* const handle_;
  };

  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }

  CURL* Take() {
    {
      MutexLock lock(mu);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  void Put(CURL* handle) {
    curl_easy_reset(handle);
    MutexLock lock(mu);
    try {
      idle.push_back(handle);
    } catch (const std::bad_alloc&) {
      curl_easy_cleanup(handle);
    }
  }

  Mutex mu;
  std::vector<CURL*> idle TARNVIK_GUARDED_BY(mu);
};

namespace {

// libcurl's process-wide set-up, done once by whichever thread comes first;
// never undone, since the client lives as long as the process.
CURLcode GlobalInit() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderLines = std::unique_ptr<curl_slist, SlistFree>;

// What the callbacks learn during one transfer.
struct Transfer {
  explicit Transfer(std::size_t max_body) : max_body(max_body) {}

  const std::size_t max_body;  // the request's bound on one response's body
  std::string body;
  long status = 0;  // of the response being read, from its status line
  bool headers_done = false;  // whether that response's header block has ended
  bool out_of_memory = false;
  bool body_too_long = false;  // the body grew past max_body
};

// Called by libcurl for each header line of each response, redirects
// included; a status line starts a new response.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const size_t blank = line.find(' ');
    long status = 0;
    for (size_t i = blank + 1; blank != std::string_view::npos && i < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      status = status * 10 + (line[i] - '0');
    }
    transfer.status = status;
    transfer.headers_done = false;
    transfer.body.clear();
  } else if (line == "\r\n" || line == "\n") {
    // An interim 1xx answer is followed by the real one.
    transfer.headers_done = transfer.status >= 200;
  }
  return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  // Stopping here, not after the rest arrived, keeps a long answer from
  // costing memory or time.
  if (size * count > transfer.max_body - transfer.body.size()) {
    transfer.body_too_long = true;
    return 0;  // makes libcurl end the transfer with CURLE_WRITE_ERROR
  }
  try {
    transfer.body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    transfer.out_of_memory = true;
    return 0;  // makes libcurl end the transfer with CURLE_WRITE_ERROR
  }
  return size * count;
}

// The first non-empty value of the variable in its two spellings, or "".
std::string Environment(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == 0x7f) return false;
  }
  return true;
}

// Rejects the control characters that would end the header line early and
// smuggle in another header or request.
bool IsValidHeaderValue(std::string_view value) {
  for (const char c : value) {
    if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool HasHeader(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (EqualIgnoringAsciiCase(key, name)) return true;
  }
  return false;
}

void Append(HeaderLines& lines, const std::string& line) {
  curl_slist* appended = curl_slist_append(lines.get(), line.c_str());
  if (appended == nullptr) throw std::bad_alloc();
  static_cast<void>(lines.release());
  lines.reset(appended);
}

// The header lines: the caller's, and empty entries that remove the headers
// libcurl would otherwise add of its own ("Accept: */*", "Expect:
// 100-continue" before a body, and a form content type for a body).
// Fails with the name of the first header that cannot be sent.
std::expected<HeaderLines, std::string> MakeHeaderLines(const HttpRequest& request) {
  HeaderLines lines;
  for (const auto& [name, value] : request.headers) {
    if (!IsValidHeaderName(name) || !IsValidHeaderValue(value)) {
      return std::unexpected("invalid header field " + Quote(name));
    }
    // "Name;" is libcurl's way of sending a header with an empty value.
    Append(lines, value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(request, name)) Append(lines, std::string(name) + ":");
  }
  return lines;
}

// Sets options on one handle and keeps the first refusal: an option that
// libcurl does not take (an older libcurl without HTTPS-only protocol lists,
// a value out of range) must never be lost silently.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* curl) : curl_(curl) {}

  template <class Value>
  void Set(CURLoption option, Value value) {
    if (refusal_) return;
    const CURLcode code = curl_easy_setopt(curl_, option, value);
    if (code != CURLE_OK) {
      refusal_ = "libcurl refused option " + OptionName(option) + ": " + curl_easy_strerror(code);
    }
  }

  // "libcurl refused option CURLOPT_NAME: <libcurl's text>" for the first
  // refused option, or nothing.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  static std::string OptionName(CURLoption option) {
    const curl_easyoption* known = curl_easy_option_by_id(option);
    if (known == nullptr) return "number " + std::to_string(static_cast<int>(option));
    return std::string("CURLOPT_") + known->name;
  }

  CURL* const curl_;
  std::optional<std::string> refusal_;
};

void SetTrustAndProxy(OptionSetter& curl) {
  // libcurl reads the proxy variables on its own, ALL_PROXY among them;
  // setting both options, empty when unset, leaves only ours in effect.
  const std::string proxy = Environment("HTTPS_PROXY", "https_proxy");
  const std::string no_proxy = Environment("NO_PROXY", "no_proxy");
  curl.Set(CURLOPT_PROXY, proxy.c_str());
  curl.Set(CURLOPT_NOPROXY, no_proxy.c_str());
  // libcurl keeps its built-in roots unless told otherwise; these variables
  // replace them as they do for OpenSSL's own defaults.
  for (const auto& [variable, server_option, proxy_option] :
       {std::tuple{"SSL_CERT_FILE", CURLOPT_CAINFO, CURLOPT_PROXY_CAINFO},
        std::tuple{"SSL_CERT_DIR", CURLOPT_CAPATH, CURLOPT_PROXY_CAPATH}}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    curl.Set(server_option, value);
    curl.Set(proxy_option, value);
  }
}

// The options that do not depend on the request: the same on every handle.
void SetFixedOptions(OptionSetter& curl, const HttpsClientOptions& options) {
  curl.Set(CURLOPT_NOSIGNAL, 1L);
  curl.Set(CURLOPT_HEADERFUNCTION, OnHeader);
  curl.Set(CURLOPT_WRITEFUNCTION, OnBody);
  curl.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  curl.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl has one limit for TCP and TLS together and none for the TLS
  // handshake alone, so the connect limit covers the handshake too.
  curl.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count() * 1000));
  // A transfer ends when less than one byte a second has moved for the whole
  // stall time, before the answer or during its body, and in any case when
  // the whole exchange has taken the exchange time.
  curl.Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl.Set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.exchange_timeout.count() * 1000));
  curl.Set(CURLOPT_FOLLOWLOCATION, 1L);
  curl.Set(CURLOPT_MAXREDIRS, options.max_redirects);
  // The path goes out as the caller built it. libcurl otherwise removes dot
  // segments, and from version 8 on encoded ones ("%2E%2E") too, so that an
  // identifier of ".." would take a request out of its own path segment.
  curl.Set(CURLOPT_PATH_AS_IS, 1L);
  // HTTPS only, redirects included, so a body or token never goes out in clear.
  curl.Set(CURLOPT_PROTOCOLS_STR, "https");
  curl.Set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
}

// The request itself; `request`, `headers` and `transfer` must outlive the
// transfer.
void SetRequest(OptionSetter& curl, const HttpRequest& request, curl_slist* headers,
                Transfer& transfer) {
  curl.Set(CURLOPT_URL, request.url.c_str());
  curl.Set(CURLOPT_HTTPHEADER, headers);
  curl.Set(CURLOPT_HEADERDATA, &transfer);
  curl.Set(CURLOPT_WRITEDATA, &transfer);
  // Ends an answer that declares a longer body before any of it is read.
  curl.Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_body));
  if (request.body) {
    curl.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl.Set(CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.body || request.method != "GET") {
    curl.Set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// Whether libcurl sent any of the request. Unknown counts as sent.
bool SentNothing(CURL* curl) {
  long request_bytes = 0;
  return curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_bytes) == CURLE_OK &&
         request_bytes == 0;
}

HttpFailure::Kind Classify(CURL* curl, CURLcode code, const Transfer& transfer) {
  using Kind = HttpFailure::Kind;
  if (transfer.body_too_long || code == CURLE_FILESIZE_EXCEEDED) return Kind::kBodyUnread;
  // A URL that libcurl cannot parse is a request that could not be built,
  // also when a redirect named it. A refused scheme is one only when nothing
  // was sent: after a redirect, or with an answer whose status line libcurl
  // does not understand, it came from a server that failed to answer
  // properly.
  if (code == CURLE_URL_MALFORMAT) return Kind::kNotSent;
  if (code == CURLE_UNSUPPORTED_PROTOCOL && transfer.status == 0 && SentNothing(curl)) {
    return Kind::kNotSent;
  }
  // A time limit is a time limit wherever it fires: a stall in the middle of
  // the body is no more an answer than a server silent from the start.
  if (code == CURLE_OPERATION_TIMEDOUT) return Kind::kNoResponse;
  // A failure after a redirect's headers belongs to following it.
  const bool redirect = transfer.status >= 300 && transfer.status < 400;
  if (transfer.headers_done && !redirect) return Kind::kBodyUnread;
  return Kind::kNoResponse;
}

// A failure of `request`, which names its method and URL.
std::unexpected<HttpFailure> RequestFailure(const HttpRequest& request, HttpFailure::Kind kind,
                                            std::string cause, long status = 0) {
  return std::unexpected(HttpFailure{.kind = kind,
                                     .status = status,
                                     .method_and_url = request.method + " " + request.url,
                                     .cause = std::move(cause)});
}

// A failure that comes before any request is looked at, its cause alone.
std::unexpected<HttpFailure> BareFailure(HttpFailure::Kind kind, std::string cause) {
  HttpFailure failure;
  failure.kind = kind;
  failure.cause = std::move(cause);
  return std::unexpected(std::move(failure));
}

HttpOutcome Perform(CURL* curl, const HttpRequest& request, const HttpsClientOptions& options) {
  std::expected<HeaderLines, std::string> headers = MakeHeaderLines(request);
  if (!headers) {
    return RequestFailure(request, HttpFailure::Kind::kNotSent, std::move(headers.error()));
  }
  char error_text[CURL_ERROR_SIZE] = "";
  Transfer transfer(request.max_response_body);
  OptionSetter setter(curl);
  setter.Set(CURLOPT_ERRORBUFFER, error_text);
  SetFixedOptions(setter, options);
  SetRequest(setter, request, headers->get(), transfer);
  SetTrustAndProxy(setter);
  if (setter.refusal()) {
    return RequestFailure(request, HttpFailure::Kind::kNotSent, *setter.refusal());
  }

  const CURLcode code = curl_easy_perform(curl);
  if (transfer.out_of_memory) throw std::bad_alloc();
  if (code != CURLE_OK) {
    const HttpFailure::Kind kind = Classify(curl, code, transfer);
    std::string cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    if (transfer.body_too_long || code == CURLE_FILESIZE_EXCEEDED) {
      cause = "response body larger than " + std::to_string(request.max_response_body) + " bytes";
    }
    const long status = kind == HttpFailure::Kind::kBodyUnread ? transfer.status : 0;
    return RequestFailure(request, kind, std::move(cause), status);
  }
  HttpResponse response;
  const CURLcode status_known = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (status_known != CURLE_OK) {
    return RequestFailure(request, HttpFailure::Kind::kNoResponse,
                          std::string("libcurl cannot tell the response status: ") +
                              curl_easy_strerror(status_known));
  }
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace

HttpsClient::HttpsClient(HttpsClientOptions options)
    : options_(options), pool_(std::make_unique<Pool>()) {
  static_cast<void>(GlobalInit());
}

HttpsClient::~HttpsClient() = default;

Result<void> HttpsClient::CheckOptions() {
  if (GlobalInit() != CURLE_OK) return Fail("libcurl could not be initialised");
  Pool::Lease lease(*pool_);
  if (lease.get() == nullptr) return Fail("libcurl could not make a handle");
  OptionSetter setter(lease.get());
  SetFixedOptions(setter, options_);
  if (setter.refusal()) return Fail(*setter.refusal());
  return {};
}

HttpOutcome HttpsClient::Send(const HttpRequest& request) {
  try {
    if (GlobalInit() != CURLE_OK) {
      return BareFailure(HttpFailure::Kind::kNotSent, "libcurl could not be initialised");
    }
    Pool::Lease lease(*pool_);
    if (lease.get() == nullptr) {
      return BareFailure(HttpFailure::Kind::kNotSent, "libcurl could not make a handle");
    }
    return Perform(lease.get(), request, options_);
  } catch (const std::bad_alloc&) {
    // A short text, so that making it needs no memory of its own.
    return BareFailure(HttpFailure::Kind::kNoResponse, "out of memory");
  }
}

}  // namespace tarnvik
