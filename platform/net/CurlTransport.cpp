#include "platform/net/CurlTransport.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/URL.hpp"

namespace platform {
namespace {

struct ProcessSettings {
  std::mutex mutex;
  std::filesystem::path trustedCertificatesFile;
  std::optional<std::chrono::milliseconds> timeoutLimit;
};
ProcessSettings& processSettings() {
  static auto* settings = new ProcessSettings();
  return *settings;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Transfers may still run on the worker while the process exits; OpenSSL must not tear its
    // state down under them from an atexit handler. libcurl loads OpenSSL, so look it up there
    // (a libcurl on another TLS library simply has no such symbol).
    using InitCrypto = int (*)(std::uint64_t, const void*);
    constexpr std::uint64_t kNoAtExit = 0x00080000;  // OPENSSL_INIT_NO_ATEXIT
    if (void* symbol = ::dlsym(RTLD_DEFAULT, "OPENSSL_init_crypto"))
      reinterpret_cast<InitCrypto>(symbol)(kNoAtExit, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// Loopback hosts never go through a proxy; other hosts follow the environment's settings.
// Never destroyed: the worker may still read it while the process exits.
const std::string& noProxyList() {
  static const auto* list = new std::string([] {
    std::string out = "localhost,127.0.0.0/8,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"})
      if (const char* v = std::getenv(name); v && *v) {
        out = std::string(v) + "," + out;
        break;
      }
    return out;
  }());
  return *list;
}

std::string lowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return std::string(s.substr(b, e - b));
}

struct Transfer {
  URLRequest request;  // the one being sent: the original or, after redirects, the latest
  std::optional<URLRequest> original;  // as the caller made it, once a redirect replaced it
  const URLRequest& originalRequest() const { return original ? *original : request; }
  int redirects = 0;
  std::chrono::steady_clock::time_point deadline;  // of the whole transfer, redirects included
  Transport::Completion completion;
  std::string host;
  std::size_t maxBodyBytes = 0;
  curl_slist* headers = nullptr;
  std::string body;
  HTTPHeaders responseHeaders;
  std::size_t headerBytes = 0;
  bool bodyTooLarge = false;
  bool headersTooLarge = false;
  bool plainHttpRefused = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* easy = nullptr;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->maxBodyBytes) {
    t->bodyTooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, n);
  return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->headerBytes += n;
  if (t->headerBytes > TransportLimits::kMaxHeaderBytes) {
    t->headersTooLarge = true;
    return 0;
  }
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response (an interim one, or the next one after a redirect): keep only the last.
    t->responseHeaders.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  t->responseHeaders.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return n;
}

// Plain http only to loopback: checked again before each request on the wire, which also
// covers redirects and host names that resolve elsewhere. Both the host asked for and the
// address reached must be loopback: through a proxy the address is the proxy's.
int onConnected(void* user, char* primaryIp, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  char* effective = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
  std::string_view url = effective ? effective : "";
  const bool plain = url.size() >= 5 && lowerCase(std::string(url.substr(0, 5))) == "http:";
  const auto asked = plain ? URL::URLWithString(url) : std::nullopt;
  if (plain && (!asked || !asked->isLoopback() || !isLoopbackHost(primaryIp ? primaryIp : ""))) {
    t->plainHttpRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

URLError errorFor(const Transfer& t, CURLcode code) {
  std::string detail = t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(code);
  if (t.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    URLError e = URLError::make(URLError::dataLengthExceedsMaximum, detail);
    e.localizedDescription =
        "The response is larger than the maximum of " + std::to_string(t.maxBodyBytes) + " bytes.";
    return e;
  }
  if (t.headersTooLarge) {
    URLError e = URLError::make(URLError::badServerResponse, detail);
    e.localizedDescription = "The response headers are larger than the maximum of " +
                             std::to_string(TransportLimits::kMaxHeaderBytes) + " bytes.";
    return e;
  }
  if (t.plainHttpRefused)
    return URLError::make(URLError::appTransportSecurityRequiresSecureConnection, detail);
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Every address was admitted (or judged as a redirect's target) before it was requested;
      // what libcurl refuses here is the answer: one in HTTP/0.9, without a status line.
      return URLError::make(URLError::badServerResponse, detail);
    case CURLE_WRITE_ERROR:
      // Our callbacks refuse only what is too large (above); any other failed write comes from
      // a decoder, brotli's among them, that could not decode the body.
      return URLError::make(URLError::cannotDecodeContentData, detail);
    case CURLE_URL_MALFORMAT:
      return URLError::make(URLError::badURL, detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return URLError::make(URLError::cannotFindHost, detail);
    case CURLE_COULDNT_CONNECT:
      return URLError::make(URLError::cannotConnectToHost, detail);
    case CURLE_OPERATION_TIMEDOUT:
      return URLError::make(URLError::timedOut, detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return URLError::make(URLError::httpTooManyRedirects, detail);
    case CURLE_BAD_CONTENT_ENCODING:
      return URLError::make(URLError::cannotDecodeContentData, detail);
    case CURLE_PEER_FAILED_VERIFICATION: {
      URLError e = URLError::make(URLError::serverCertificateUntrusted, detail);
      e.localizedDescription +=
          " You might be connecting to a server that is pretending to be \xe2\x80\x9c" + t.host +
          "\xe2\x80\x9d which could put your confidential information at risk.";
      return e;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return URLError::make(URLError::secureConnectionFailed, detail);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return URLError::make(URLError::networkConnectionLost, detail);
    case CURLE_WEIRD_SERVER_REPLY:
      return URLError::make(URLError::badServerResponse, detail);
    default: {
      URLError e = URLError::make(URLError::unknown, detail);
      e.localizedDescription = detail;
      return e;
    }
  }
}

void complete(Transport::Completion& completion, TransportResult result) {
  try {
    if (completion) completion(std::move(result));
  } catch (...) {
    // A completion's exception ends that completion only.
  }
}

TransportResult failure(URLError error) {
  TransportResult r;
  r.error = std::move(error);
  return r;
}

}  // namespace

struct CurlTransport::Impl {
  static constexpr std::size_t kKeptHandles = 6;  // as many as connections to one host

  Options options;
  bool followsProcessSettings = false;
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> pending;
  bool stopping = false;
  std::list<std::unique_ptr<Transfer>> active;
  // Easy handles of finished transfers, reset and kept for the next ones (worker thread only).
  std::vector<CURL*> idleHandles;
  std::thread worker;
  // Wakes the worker from its wait in curl_multi_poll: an eventfd costs the waking thread less
  // than curl_multi_wakeup's socket (-1: none could be made, libcurl's is used).
  int wakeFd = -1;

  void wake() {
    if (wakeFd < 0) {
      curl_multi_wakeup(multi);
      return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  void waitForWork() {
    if (wakeFd < 0) {
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      return;
    }
    curl_waitfd extra{wakeFd, CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi, &extra, 1, 1000, nullptr);
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
  }

  Options current() {
    if (!followsProcessSettings) return options;
    Options o = options;
    auto& s = processSettings();
    std::lock_guard lock(s.mutex);
    o.trustedCertificatesFile = s.trustedCertificatesFile;
    o.timeoutLimit = s.timeoutLimit;
    return o;
  }

  // Prepares the easy handle; an error means the request is answered without a transfer.
  std::optional<URLError> start(Transfer& t) {
    if (auto refused = admissionError(t.request)) return refused;
    const Options o = current();
    t.maxBodyBytes = o.maxBodyBytes;

    CURL* e = takeHandle();
    if (e == nullptr) return URLError::make(URLError::unknown, "curl_easy_init failed");
    t.easy = e;
    curl_easy_setopt(e, CURLOPT_PRIVATE, static_cast<void*>(&t));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one request at a time, so that each target is judged before
    // anything is sent to it (see redirectError).
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, noProxyList().c_str());

    auto timeout = t.request.timeoutInterval;
    if (timeout.count() <= 0) timeout = std::chrono::milliseconds(60000);
    if (o.timeoutLimit) timeout = std::min(timeout, *o.timeoutLimit);
    t.deadline = std::chrono::steady_clock::now() + timeout;
    prepareRequest(t, timeout);

    // Verification is never switched off; only the set of trusted certificates can change.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!o.trustedCertificatesFile.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, o.trustedCertificatesFile.c_str());
      curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }

    bool acceptEncoding = false, expect = false;
    for (const auto& [name, value] : sanitizedHeaders(t.request.allHTTPHeaderFields)) {
      const std::string lname = lowerCase(name);
      if (lname == "accept-encoding") {
        // Sent as given, and the answer is decoded.
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, value.c_str());
        acceptEncoding = true;
        continue;
      }
      if (lname == "expect") expect = true;
      // "Name;" is libcurl's form for a field with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    // Without a field of the caller's, offer every encoding libcurl can decode.
    if (!acceptEncoding) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (!expect) t.headers = curl_slist_append(t.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, static_cast<void*>(&t));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, static_cast<void*>(&t));
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBodyBytes));
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, static_cast<void*>(&t));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);

    if (curl_multi_add_handle(multi, e) != CURLM_OK)
      return URLError::make(URLError::unknown, "curl_multi_add_handle failed");
    return std::nullopt;
  }

  // What changes from one request of a transfer to the next: the address, the method and body,
  // and the time left.
  static void prepareRequest(Transfer& t, std::chrono::milliseconds timeLeft) {
    CURL* e = t.easy;
    t.host.clear();
    if (auto url = URL::URLWithString(t.request.url)) t.host = url->host;
    curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLeft.count()));
    curl_easy_setopt(
        e, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::min(timeLeft, TransportLimits::kConnectTimeout).count()));

    const std::string& method = t.request.httpMethod;
    const auto bodySize = static_cast<curl_off_t>(t.request.httpBody.size());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    if (method == "GET" && t.request.httpBody.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.httpBody.data());
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  }

  // After an answer that is a redirect: its next request is started on the same handle (true),
  // or the transfer ends with *error when the redirect may not be followed. Any other answer is
  // the transfer's (false, no error).
  bool followRedirect(Transfer& t, std::optional<URLError>* error) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
    if (status < 300 || status > 399 || status == 304 || location == nullptr) return false;
    if (t.redirects >= kMaxRedirects) {
      *error = URLError::make(URLError::httpTooManyRedirects);
      return false;
    }
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string to = location;
    if ((*error = redirectError(t.originalRequest(), effective ? effective : t.request.url, to)))
      return false;
    URLRequest next = redirectedRequest(t.request, static_cast<int>(status), to);
    if ((*error = admissionError(next))) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        t.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *error = URLError::make(URLError::timedOut);
      return false;
    }
    if (!t.original) t.original = std::move(t.request);
    t.request = std::move(next);
    ++t.redirects;
    t.body.clear();
    t.responseHeaders.clear();
    t.headerBytes = 0;
    t.errorBuffer[0] = '\0';
    prepareRequest(t, left);
    if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
      *error = URLError::make(URLError::unknown, "curl_multi_add_handle failed");
      return false;
    }
    return true;
  }

  // A kept handle costs its reset only; a new one its allocation and set-up. Connections, DNS
  // answers and TLS sessions live in the multi handle either way.
  CURL* takeHandle() {
    if (idleHandles.empty()) return curl_easy_init();
    CURL* e = idleHandles.back();
    idleHandles.pop_back();
    return e;
  }

  void release(Transfer& t) {
    if (t.easy) {
      if (idleHandles.size() < kKeptHandles) {
        curl_easy_reset(t.easy);
        idleHandles.push_back(t.easy);
      } else {
        curl_easy_cleanup(t.easy);
      }
    }
    t.easy = nullptr;
    if (t.headers) curl_slist_free_all(t.headers);
    t.headers = nullptr;
  }

  TransportResult resultOf(Transfer& t, CURLcode code) {
    if (code != CURLE_OK) return failure(errorFor(t, code));
    TransportResult r;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    r.response.statusCode = static_cast<int>(status);
    r.response.url = effective ? effective : t.request.url;
    r.response.allHeaderFields = std::move(t.responseHeaders);
    r.body = std::move(t.body);
    return r;
  }

  void finishDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* e = msg->easy_handle;
      CURLcode code = msg->data.result;
      char* priv = nullptr;
      curl_easy_getinfo(e, CURLINFO_PRIVATE, &priv);
      auto* t = reinterpret_cast<Transfer*>(priv);
      curl_multi_remove_handle(multi, e);
      std::optional<URLError> refused;
      if (code == CURLE_OK && followRedirect(*t, &refused)) continue;
      TransportResult result = refused ? failure(std::move(*refused)) : resultOf(*t, code);
      release(*t);
      auto it =
          std::find_if(active.begin(), active.end(), [&](const auto& p) { return p.get() == t; });
      std::unique_ptr<Transfer> owned;
      if (it != active.end()) {
        owned = std::move(*it);
        active.erase(it);
      }
      complete(t->completion, std::move(result));
    }
  }

  void loop() {
    // Signals belong to the host's threads; a write to a closed socket must not raise SIGPIPE.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    for (;;) {
      std::deque<std::unique_ptr<Transfer>> starting;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        starting.swap(pending);
        stop = stopping;
      }
      if (stop) {
        for (auto& t : starting)
          complete(t->completion, failure(URLError::make(URLError::cancelled)));
        break;
      }
      for (auto& t : starting) {
        if (auto error = start(*t)) {
          release(*t);
          complete(t->completion, failure(*error));
          continue;
        }
        active.push_back(std::move(t));
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      finishDone();
      waitForWork();
    }

    for (auto& t : active) {
      curl_multi_remove_handle(multi, t->easy);
      release(*t);
      complete(t->completion, failure(URLError::make(URLError::cancelled)));
    }
    active.clear();
    for (CURL* e : idleHandles)
      curl_easy_cleanup(e);
    idleHandles.clear();
    curl_multi_cleanup(multi);
    multi = nullptr;
  }
};

CurlTransport::CurlTransport(Options options) : CurlTransport(std::move(options), false) {}

CurlTransport::CurlTransport(Options options, bool followsProcessSettings)
    : impl_(std::make_unique<Impl>()) {
  initCurlOnce();
  impl_->options = std::move(options);
  impl_->followsProcessSettings = followsProcessSettings;
  impl_->multi = curl_multi_init();
  impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // As many connections per host as the platform opens; further transfers wait their turn.
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
  impl_->worker = std::thread([impl = impl_.get()] { impl->loop(); });
}

CurlTransport::~CurlTransport() {
  {
    // Woken under the lock: the worker sees the stop only after this wake-up, so the multi
    // handle still exists here.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->wake();
  }
  if (impl_->worker.joinable()) impl_->worker.join();
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

void CurlTransport::perform(URLRequest request, Completion completion) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->completion = std::move(completion);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->pending.push_back(std::move(t));
    impl_->wake();
  }
}

std::shared_ptr<Transport> CurlTransport::processTransport() {
  static auto* instance =
      new std::shared_ptr<Transport>(new CurlTransport(Options{}, /*followsProcessSettings=*/true));
  return *instance;
}

void setTrustedCertificatesFile(std::filesystem::path pemFile) {
  auto& s = processSettings();
  std::lock_guard lock(s.mutex);
  s.trustedCertificatesFile = std::move(pemFile);
}

void setTimeoutLimit(std::optional<std::chrono::milliseconds> limit) {
  auto& s = processSettings();
  std::lock_guard lock(s.mutex);
  s.timeoutLimit = limit;
}

}  // namespace platform
