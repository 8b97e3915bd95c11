/*
 * Splits an absolute address into its parts with libcurl's parser and decides whether a host is
 * loopback. URLWithString answers a repeated text from the thread's own cache and otherwise calls
 * parse, which screens the characters, hands the text to libcurl and copies the pieces out through
 * part. isLoopback passes the stored host on to isLoopbackHost, which also takes bracketed
 * literals.
 */
#include "platform/foundation/URL.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace platform {
namespace {

struct URLHandle {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part the address lacks comes back as an empty string, the same as a failed lookup; libcurl
// allocates the text, so it is copied and then released with curl_free.
std::string part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// Folds ASCII capitals in a only, so b must already be lower case.
bool lowerEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

std::optional<URL> parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  std::unique_ptr<CURLU, URLHandle> u(curl_url());
  if (!u) return std::nullopt;
  const std::string owned(text);
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  URL url;
  url.absoluteString = owned;
  url.scheme = part(u.get(), CURLUPART_SCHEME);
  url.host = part(u.get(), CURLUPART_HOST);
  if (url.scheme.empty() || url.host.empty()) return std::nullopt;
  if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
    url.host.pop_back();
    url.host.erase(url.host.begin());
  }
  if (std::string port = part(u.get(), CURLUPART_PORT); !port.empty())
    url.port = static_cast<int>(std::strtol(port.c_str(), nullptr, 10));
  url.user = part(u.get(), CURLUPART_USER);
  url.password = part(u.get(), CURLUPART_PASSWORD);
  url.path = part(u.get(), CURLUPART_PATH);
  if (url.path.empty()) url.path.push_back('/');
  url.query = part(u.get(), CURLUPART_QUERY);
  url.fragment = part(u.get(), CURLUPART_FRAGMENT);
  return url;
}

}  // namespace

// libcurl's parser takes a few microseconds for an address that a caller typically asks for
// again and again (every check-in, on two threads): each thread keeps its last answer.
std::optional<URL> URL::URLWithString(std::string_view text) {
  thread_local std::string lastText;
  thread_local std::optional<URL> lastURL;
  if (!text.empty() && text == lastText) return lastURL;
  auto url = parse(text);
  // Refused texts are remembered too, with nullopt as their answer.
  lastText = text;
  lastURL = url;
  return url;
}

bool URL::isLoopback() const {
  return isLoopbackHost(host);
}

bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (lowerEquals(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace platform
