/*
 * Turns untrusted text into safe HTML and URL parts, reads form bodies and cookies, and builds the
 * dashboard's responses. The readers work on views into the request and return copies. The
 * response builders each set their own caching rule and then add one shared set of security
 * headers, so a header meant for all four belongs in securityHeaders.
 */
#include "dashboard/Html.hpp"

#include "kestrova/base/UTF8.hpp"

namespace kestrova::server::html {
namespace {

// Counts non-empty pairs, repeated names included: the 401st makes parseForm refuse the whole
// body.
constexpr std::size_t kMaxFields = 400;

void securityHeaders(HttpResponse& r) {
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("Referrer-Policy", "same-origin");
  r.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
  r.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
}

}  // namespace

// Works in one pass, so the ampersand of a reference just written is not escaped again. Text that
// is already escaped would be escaped twice.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::optional<std::map<std::string, std::string>> parseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  std::size_t count = 0;
  while (!body.empty()) {
    std::size_t amp = body.find('&');
    // Without a further ampersand amp is npos and substr takes the rest. "a=1&&b" yields a as "1",
    // skips the empty pair, and yields b as "".
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    if (++count > kMaxFields) return std::nullopt;
    std::size_t eq = pair.find('=');
    auto name = percentDecode(pair.substr(0, eq), true);
    auto value = percentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!name || !value) return std::nullopt;
    for (const std::string* s : {&*name, &*value})
      if (!base::isValidUTF8(reinterpret_cast<const unsigned char*>(s->data()), s->size()))
        return std::nullopt;
    // emplace leaves an existing entry alone, which is what makes the first value of a repeated
    // name win.
    fields.emplace(std::move(*name), std::move(*value));
  }
  return fields;
}

std::string cookie(const HttpRequest& request, std::string_view name) {
  for (const auto& [k, v] : request.headers) {
    // The comparison is exact, so header names must already be in lower case here.
    if (k != "cookie") continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      std::size_t semi = rest.find(';');
      std::string_view item = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      while (!item.empty() && item.front() == ' ')
        item.remove_prefix(1);
      // Only the first equals sign separates: "t=ab=" gives "ab=" for t. The value is returned
      // without decoding.
      std::size_t eq = item.find('=');
      if (eq != std::string_view::npos && item.substr(0, eq) == name)
        return std::string(item.substr(eq + 1));
    }
  }
  return "";
}

HttpResponse page(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = std::move(body);
  r.headers.emplace_back("Cache-Control", "no-store");
  // 'self' does not cover inline code: script blocks, style attributes and event handlers written
  // into a page are blocked, so they must be served as assets.
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'none'; script-src 'self'; style-src 'self'; "
                         "img-src 'self' data:; connect-src 'self'; form-action 'self'; "
                         "base-uri 'none'; frame-ancestors 'none'");
  securityHeaders(r);
  return r;
}

HttpResponse redirect(const std::string& location) {
  HttpResponse r;
  // 303 makes the browser follow with GET, so reloading the page it lands on does not send the
  // form again.
  r.status = 303;
  r.contentType = "text/plain; charset=utf-8";
  r.headers.emplace_back("Location", location);
  r.headers.emplace_back("Cache-Control", "no-store");
  securityHeaders(r);
  return r;
}

HttpResponse asset(std::string_view contentType, std::string_view bytes) {
  HttpResponse r;
  r.contentType = std::string(contentType);
  r.body = std::string(bytes);
  r.headers.emplace_back("Cache-Control", "public, max-age=3600");
  securityHeaders(r);
  return r;
}

HttpResponse json(int status, std::string body) {
  HttpResponse r = HttpResponse::json(status, std::move(body));
  r.headers.emplace_back("Cache-Control", "no-store");
  securityHeaders(r);
  return r;
}

std::string pathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Bytes from 0x80 up may be negative as char, and the shift below would then index before
    // kHex. The byte C3 becomes "%C3", and a slash becomes "%2F", so it cannot start another
    // segment.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace kestrova::server::html
