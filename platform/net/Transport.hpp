#pragma once
// The seam of the URL loading system: perform one HTTP request. Everything above it (default
// headers, bodies, judging answers, delivering outcomes) is the caller's business.
//
// Rules every transport keeps:
// - Only absolute http and https URLs; plain http only to a loopback host (transport security).
// - The completion runs exactly once, later, on the transport's own thread (never inside perform).
// - The response body is bounded; a larger answer is a transfer failure.
// - A request's time-out bounds the whole transfer.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Header fields in order; names compare case-insensitively.
using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;
// The value of the first field called name, or nullptr.
const std::string* headerValue(const HTTPHeaders& headers, std::string_view name);
// Replaces every field called name with one field (or adds it).
void setHeaderValue(HTTPHeaders& headers, std::string name, std::string value);

// NSURLRequestCachePolicy (the values the library uses).
enum class URLRequestCachePolicy {
  useProtocolCachePolicy = 0,
  reloadIgnoringLocalCacheData = 1,
};

// NSURLRequest.
struct URLRequest {
  std::string url;
  std::string httpMethod = "GET";
  HTTPHeaders allHTTPHeaderFields;
  std::string httpBody;  // bytes
  std::chrono::milliseconds timeoutInterval{60000};
  URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::useProtocolCachePolicy;

  void setValue(std::string value, std::string field) {
    setHeaderValue(allHTTPHeaderFields, std::move(field), std::move(value));
  }
  const std::string* valueForHTTPHeaderField(std::string_view field) const {
    return headerValue(allHTTPHeaderFields, field);
  }
};

// NSHTTPURLResponse: the final response (after redirects).
struct HTTPURLResponse {
  std::string url;
  int statusCode = 0;
  HTTPHeaders allHeaderFields;
  const std::string* valueForHTTPHeaderField(std::string_view field) const {
    return headerValue(allHeaderFields, field);
  }
};

// NSError in the NSURLErrorDomain: the platform's code and its description.
struct URLError {
  enum Code : long {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    httpTooManyRedirects = -1007,
    badServerResponse = -1011,
    cannotDecodeContentData = -1016,
    appTransportSecurityRequiresSecureConnection = -1022,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
  };
  long code = unknown;
  std::string localizedDescription;
  std::string detail;  // the transfer library's own words, for diagnostics

  static URLError make(Code code, std::string detail = {});
};

// One request's outcome: a transfer error, or the response with its (decoded) body.
struct TransportResult {
  std::optional<URLError> error;
  HTTPURLResponse response;  // meaningful only without error
  std::string body;
};

class Transport {
 public:
  using Completion = std::function<void(TransportResult)>;
  virtual ~Transport() = default;
  // Starts the request at once; completion runs exactly once, on the transport's thread.
  virtual void perform(URLRequest request, Completion completion) = 0;
};

// Limits that every transport applies.
struct TransportLimits {
  static constexpr std::size_t kMaxBodyBytes = 8u << 20;      // 8 MiB of decoded body
  static constexpr std::size_t kMaxHeaderBytes = 256u << 10;  // all header lines together
  static constexpr std::chrono::milliseconds kConnectTimeout{15000};
};

// The fields as a transport sends them: names that are not HTTP tokens are dropped, and line
// breaks and NUL bytes in values become spaces, so no value can add a field or a request.
HTTPHeaders sanitizedHeaders(const HTTPHeaders& headers);

// Why a request may not be sent at all (bad or unsupported URL, plain http to a host that is
// not loopback), or nullopt when it may.
std::optional<URLError> admissionError(const URLRequest& request);

// Redirects (3xx but 304, with a Location) are followed up to kMaxRedirects times, as the
// platform does: a 301, 302 or 303 turns a POST into a GET without a body, a 307 or 308 sends the
// request again as it was. Only where it is safe to send it: never to an address that holds a user
// name or password, and a request that carried a body (its method not GET or HEAD) only to the
// same host, over the same scheme and port or from http up to https; anything else fails with
// badServerResponse and a description that says so. from and to are absolute URLs; original is
// the request as first made.
inline constexpr int kMaxRedirects = 16;
std::optional<URLError> redirectError(const URLRequest& original, const std::string& from,
                                      const std::string& to);
// The request a followed redirect sends next.
URLRequest redirectedRequest(const URLRequest& request, int status, std::string to);

// The process's transport: libcurl on one worker thread, made on first use, never destroyed.
std::shared_ptr<Transport> systemTransport();
// Replaces it for every later request (tests); nullptr restores the process's own.
void setSystemTransport(std::shared_ptr<Transport> transport);
// The CA certificates (PEM file) that the system transport trusts in place of the system's
// store, for every later request; an empty path restores the system's store.
void setTrustedCertificatesFile(std::filesystem::path pemFile);
// Test seam: caps the time-out of every later request of the system transport.
void setTimeoutLimit(std::optional<std::chrono::milliseconds> limit);

}  // namespace platform
