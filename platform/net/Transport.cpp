/*
 * Holds the rules for HTTP requests that don't depend on how bytes are moved, and the slot with
 * the process-wide transport. The two checks, for a new request and for a redirect, return nullopt
 * to let it go ahead and an error to refuse it. Building the request that follows a redirect
 * checks nothing itself, so redirectError has to be asked first. The slot is the only shared state
 * here and is guarded by its own mutex; the other functions work on their arguments.
 */
#include "platform/net/Transport.hpp"

#include <mutex>

#include "platform/foundation/URL.hpp"
#include "platform/net/CurlTransport.hpp"

namespace platform {
namespace {

// Changes ASCII letters only and ignores the locale, so field names compare the same on every
// system.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length check comes first because the loop uses a's length to index b.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Accepts the characters HTTP allows in a method or field name. Spaces, colons, control characters
// and bytes above ASCII fail, and so does an empty string.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

struct SystemSlot {
  std::mutex mutex;
  std::shared_ptr<Transport> transport;
};
// The static's initialisation is thread-safe, so concurrent first callers get the same slot.
SystemSlot& systemSlot() {
  static auto* slot = new SystemSlot();  // never destroyed: transfers may outlive main()
  return *slot;
}

}  // namespace

// The first match wins. The pointer refers into headers and is invalid once that list is changed
// or destroyed.
const std::string* headerValue(const HTTPHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (sameName(n, name)) return &v;
  return nullptr;
}

void setHeaderValue(HTTPHeaders& headers, std::string name, std::string value) {
  // Removes every duplicate, whatever its letter case, so one field remains and it stands last.
  // This has to run before name is moved from, since the comparison reads it.
  std::erase_if(headers, [&](const auto& field) { return sameName(field.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

// localizedDescription gets a fixed text for the code, while detail keeps the specifics of this
// case. The switch has no default, so a new code needs its own case to get a text.
URLError URLError::make(Code code, std::string detail) {
  URLError e;
  e.code = code;
  e.detail = std::move(detail);
  switch (code) {
    case cancelled:
      e.localizedDescription = "cancelled";
      break;
    case badURL:
      e.localizedDescription = "bad URL";
      break;
    case timedOut:
      e.localizedDescription = "The request timed out.";
      break;
    case unsupportedURL:
      e.localizedDescription = "unsupported URL";
      break;
    case cannotFindHost:
      e.localizedDescription = "A server with the specified hostname could not be found.";
      break;
    case cannotConnectToHost:
      e.localizedDescription = "Could not connect to the server.";
      break;
    case networkConnectionLost:
      e.localizedDescription = "The network connection was lost.";
      break;
    case httpTooManyRedirects:
      e.localizedDescription = "too many HTTP redirects";
      break;
    case badServerResponse:
      e.localizedDescription = "The server's response could not be read.";
      break;
    case cannotDecodeContentData:
      e.localizedDescription = "The response's content encoding could not be decoded.";
      break;
    case appTransportSecurityRequiresSecureConnection:
      e.localizedDescription =
          "The resource could not be loaded because the App Transport Security policy requires "
          "the use of a secure connection.";
      break;
    case dataLengthExceedsMaximum:
      e.localizedDescription = "The response is larger than the maximum of " +
                               std::to_string(TransportLimits::kMaxBodyBytes) + " bytes.";
      break;
    case secureConnectionFailed:
      e.localizedDescription =
          "An SSL error has occurred and a secure connection to the server cannot be made.";
      break;
    case serverCertificateUntrusted:
      e.localizedDescription = "The certificate for this server is invalid.";
      break;
    case unknown:
      e.localizedDescription = "An unknown error occurred.";
      break;
  }
  return e;
}

std::optional<URLError> admissionError(const URLRequest& request) {
  auto url = URL::URLWithString(request.url);
  if (!url) return URLError::make(URLError::badURL, "the URL cannot be parsed: " + request.url);
  if (url->scheme != "http" && url->scheme != "https")
    return URLError::make(URLError::unsupportedURL, "scheme " + url->scheme + " is not served");
  // Plain http is admitted for loopback hosts only, for example a server on the same machine.
  if (url->scheme == "http" && !url->isLoopback())
    return URLError::make(URLError::appTransportSecurityRequiresSecureConnection,
                          "plain http is refused for " + url->host);
  // Requiring a token keeps spaces and line breaks out of the request line: "GET" passes, "GET /x"
  // and an empty method don't.
  if (!isToken(request.httpMethod))
    return URLError::make(URLError::badURL, "the request method is not valid");
  return std::nullopt;
}

// Decides whether the redirect between the two addresses may be followed. The address checks hold
// for all methods; the host, port and scheme comparison applies only to methods that may carry a
// body.
std::optional<URLError> redirectError(const URLRequest& original, const std::string& from,
                                      const std::string& to) {
  auto source = URL::URLWithString(from);
  auto target = URL::URLWithString(to);
  if (!source || !target || (target->scheme != "http" && target->scheme != "https"))
    return URLError::make(URLError::unsupportedURL, "redirect to an address that is not served");
  if (!target->user.empty() || !target->password.empty()) {
    URLError e = URLError::make(URLError::badServerResponse,
                                "redirect to an address with credentials, not followed");
    // Replaces the general text for this code, which would speak of an unreadable response.
    e.localizedDescription =
        "The server redirected the request to an address with a user name or password; it was "
        "not sent there.";
    return e;
  }
  // Judged by the method, not by httpBody, so a DELETE with an empty body counts as well.
  const bool carriesBody = original.httpMethod != "GET" && original.httpMethod != "HEAD";
  if (!carriesBody) return std::nullopt;
  auto portOf = [](const URL& u) { return u.port >= 0 ? u.port : u.scheme == "https" ? 443 : 80; };
  const bool sameHost = sameName(source->host, target->host);
  const bool sameScheme = source->scheme == target->scheme;
  const bool upgrade = source->scheme == "http" && target->scheme == "https";
  if (sameHost && ((sameScheme && portOf(*source) == portOf(*target)) || upgrade))
    return std::nullopt;
  URLError e =
      URLError::make(URLError::badServerResponse,
                     "redirect of a request with a body to " + target->scheme + "://" +
                         target->host + ":" + std::to_string(portOf(*target)) + ", not followed");
  e.localizedDescription =
      "The server redirected the request to another host, port or a less secure scheme; it was "
      "not sent there.";
  return e;
}

URLRequest redirectedRequest(const URLRequest& request, int status, std::string to) {
  URLRequest next = request;
  next.url = std::move(to);
  // A POST answered with 301, 302 or 303 goes on as a GET without a body; 307 and 308 keep both.
  // The status must already be known to be a redirect, as any number up to 303 passes this test.
  if (status <= 303 && next.httpMethod == "POST") {
    next.httpMethod = "GET";
    next.httpBody.clear();
  }
  return next;
}

// Drops fields whose name isn't a token. In values, CR, LF and NUL each become a space, so a value
// can't end its line and start another field: "a\r\nb" becomes "a", two spaces, "b".
HTTPHeaders sanitizedHeaders(const HTTPHeaders& headers) {
  HTTPHeaders out;
  for (const auto& [name, value] : headers) {
    if (!isToken(name)) continue;
    std::string v = value;
    for (char& c : v)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    out.emplace_back(name, std::move(v));
  }
  return out;
}

std::shared_ptr<Transport> systemTransport() {
  auto& slot = systemSlot();
  std::lock_guard lock(slot.mutex);
  // Created on first use with the lock held, so threads racing here share one transport. The mutex
  // isn't recursive, so processTransport() must not call back into this function.
  if (!slot.transport) slot.transport = CurlTransport::processTransport();
  return slot.transport;
}

// Later systemTransport() calls get the new transport, while callers that hold the old one keep it
// alive. Passing null makes the next call fall back to the process's instance.
void setSystemTransport(std::shared_ptr<Transport> transport) {
  auto& slot = systemSlot();
  std::lock_guard lock(slot.mutex);
  slot.transport = std::move(transport);
}

}  // namespace platform
