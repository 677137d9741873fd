#include "provider/https_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>
#include <tuple>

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
      std::lock_guard lock(mu);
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
    std::lock_guard lock(mu);
    try {
      idle.push_back(handle);
    } catch (const std::bad_alloc&) {
      curl_easy_cleanup(handle);
    }
  }

  std::mutex mu;  // Guards idle.
  std::vector<CURL*> idle;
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
  std::string body;
  long status = 0;  // of the response being read, from its status line
  bool headers_done = false;  // whether that response's header block has ended
  bool out_of_memory = false;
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
    if (key.size() == name.size() && curl_strnequal(key.c_str(), name.data(), name.size())) {
      return true;
    }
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
      return std::unexpected("invalid header field \"" + name + "\"");
    }
    // "Name;" is libcurl's way of sending a header with an empty value.
    Append(lines, value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(request, name)) Append(lines, std::string(name) + ":");
  }
  return lines;
}

void SetTrustAndProxy(CURL* curl) {
  // libcurl reads the proxy variables on its own, ALL_PROXY among them;
  // setting both options, empty when unset, leaves only ours in effect.
  const std::string proxy = Environment("HTTPS_PROXY", "https_proxy");
  const std::string no_proxy = Environment("NO_PROXY", "no_proxy");
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  // libcurl keeps its built-in roots unless told otherwise; these variables
  // replace them as they do for OpenSSL's own defaults.
  for (const auto& [variable, server_option, proxy_option] :
       {std::tuple{"SSL_CERT_FILE", CURLOPT_CAINFO, CURLOPT_PROXY_CAINFO},
        std::tuple{"SSL_CERT_DIR", CURLOPT_CAPATH, CURLOPT_PROXY_CAPATH}}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    curl_easy_setopt(curl, server_option, value);
    curl_easy_setopt(curl, proxy_option, value);
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
}

void SetLimits(CURL* curl, const HttpsClientOptions& options) {
  // libcurl has one limit for TCP and TLS together and none for the TLS
  // handshake alone, so the connect limit covers the handshake too.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count() * 1000));
  // No overall limit; a transfer ends when less than one byte a second has
  // moved for the whole stall time, before the answer or during its body.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
  // HTTPS only, redirects included, so a body or token never goes out in clear.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
}

// The request itself; `body` stays the caller's and must outlive the transfer.
void SetRequest(CURL* curl, const HttpRequest& request, curl_slist* headers) {
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.body || request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

HttpFailure::Kind Classify(CURLcode code, const Transfer& transfer) {
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    return HttpFailure::Kind::kCreation;
  }
  // A time limit is a time limit wherever it fires: a stall in the middle of
  // the body is no more an answer than a server silent from the start.
  if (code == CURLE_OPERATION_TIMEDOUT) return HttpFailure::Kind::kNoResponse;
  // A failure after a redirect's headers belongs to following it.
  const bool redirect = transfer.status >= 300 && transfer.status < 400;
  if (transfer.headers_done && !redirect) return HttpFailure::Kind::kBody;
  return HttpFailure::Kind::kNoResponse;
}

std::expected<HttpResponse, HttpFailure> Perform(CURL* curl, const HttpRequest& request,
                                                 const HttpsClientOptions& options) {
  const std::string where = request.method + " " + request.url + ": ";
  std::expected<HeaderLines, std::string> headers = MakeHeaderLines(request);
  if (!headers) {
    return std::unexpected(
        HttpFailure{HttpFailure::Kind::kCreation, 0, where + headers.error()});
  }
  char error_text[CURL_ERROR_SIZE] = "";
  Transfer transfer;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  SetRequest(curl, request, headers->get());
  SetTrustAndProxy(curl);
  SetLimits(curl, options);

  const CURLcode code = curl_easy_perform(curl);
  if (transfer.out_of_memory) throw std::bad_alloc();
  if (code != CURLE_OK) {
    const HttpFailure::Kind kind = Classify(code, transfer);
    const long status = kind == HttpFailure::Kind::kBody ? transfer.status : 0;
    const char* cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return std::unexpected(HttpFailure{kind, status, where + cause});
  }
  HttpResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace

HttpsClient::HttpsClient(HttpsClientOptions options)
    : options_(options), pool_(std::make_unique<Pool>()) {
  static_cast<void>(GlobalInit());
}

HttpsClient::~HttpsClient() = default;

std::expected<HttpResponse, HttpFailure> HttpsClient::Send(const HttpRequest& request) {
  try {
    if (GlobalInit() != CURLE_OK) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::kCreation, 0,
                                         "libcurl could not be initialised"});
    }
    Pool::Lease lease(*pool_);
    if (lease.get() == nullptr) {
      return std::unexpected(
          HttpFailure{HttpFailure::Kind::kCreation, 0, "libcurl could not make a handle"});
    }
    return Perform(lease.get(), request, options_);
  } catch (const std::bad_alloc&) {
    // A short text, so that making it needs no memory of its own.
    return std::unexpected(HttpFailure{HttpFailure::Kind::kNoResponse, 0, "out of memory"});
  }
}

}  // namespace tarnvik
