/*
 * Matches a request to a handler and reads values out of it. A Router keeps its routes in the
 * order they were added; dispatch splits the path the way add split the pattern, compares segment
 * by segment and runs the first route whose path and method both fit. Path parameters and query
 * values go through percentDecode, whose refusal becomes a failed match or an empty value.
 */
#include <optional>

#include "Http.hpp"
#include "kestrova/base/JSON.hpp"

namespace kestrova::server {
namespace {

// Empty segments vanish, so "/a//b/" and "a/b" both give two parts. The views point into path,
// which must outlive them.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(i, end - i));
    i = end;
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// "%2F" becomes 2*16+15 = 47, a '/'. A cut-off escape, a digit that is not hex, and a NUL, raw or
// as "%00", refuse the whole text.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      c = ' ';
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Names are compared exactly, so callers pass them in the case they are stored in. The first of
// several wins; a missing header looks like an empty one.
std::string_view HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

std::string HttpRequest::originAddress(bool trustForwardedFor) const {
  if (trustForwardedFor) {
    std::string_view forwarded = header("x-forwarded-for");
    // Proxies append the address they saw, so the last entry, "b" in "a, b", is the nearest
    // proxy's word. An empty one falls back to clientAddress.
    std::size_t comma = forwarded.rfind(',');
    std::string_view last =
        comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1);
    while (!last.empty() && last.front() == ' ')
      last.remove_prefix(1);
    if (!last.empty()) return std::string(last);
  }
  return clientAddress;
}

std::string HttpRequest::queryParameter(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    std::size_t eq = pair.find('=');
    // Without '=', eq is npos and substr gives the whole pair as the name. Names are compared
    // undecoded, and the first match decides.
    if (pair.substr(0, eq) != name) continue;
    if (eq == std::string_view::npos) return "";
    return percentDecode(pair.substr(eq + 1), true).value_or("");
  }
  return "";
}

HttpResponse HttpResponse::json(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::error(int status, const std::string& message) {
  base::Dictionary d{{"error", message}};
  return json(status, base::JSONSerialization::write(d, nullptr).value_or("{}"));
}

void Router::add(std::string method, std::string_view pattern, RouteHandler handler) {
  Route r{std::move(method), {}, std::move(handler)};
  for (auto s : split(pattern))
    r.segments.emplace_back(s);
  routes_.push_back(std::move(r));
}

HttpResponse Router::dispatch(const HttpRequest& request) const {
  const auto parts = split(request.path);
  bool pathMatched = false;
  for (const Route& route : routes_) {
    if (route.segments.size() != parts.size()) continue;
    RouteParams params;
    bool ok = true;
    for (std::size_t i = 0; ok && i < parts.size(); ++i) {
      const std::string& want = route.segments[i];
      if (!want.empty() && want[0] == ':') {
        // Decoding after the split keeps "a%2Fb" one parameter, "a/b". Literal segments are
        // compared undecoded.
        auto decoded = percentDecode(parts[i], false);
        ok = decoded.has_value() && !decoded->empty();
        if (ok) params[want.substr(1)] = std::move(*decoded);
      } else {
        ok = want == parts[i];
      }
    }
    if (!ok) continue;
    pathMatched = true;
    // A later route may have the same path with this method; only when none does is the answer
    // 405.
    if (route.method != request.method) continue;
    return route.handler(request, params);
  }
  return pathMatched ? HttpResponse::error(405, "method not allowed")
                     : HttpResponse::error(404, "not found");
}

}  // namespace kestrova::server
