#pragma once
// Text in HTML, form bodies and cookies as the dashboard reads them, and the answers it gives:
// pages with their security headers, redirects, assets.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Http.hpp"

namespace kestrova::server::html {

// Text for an element's content or a quoted attribute: & < > " ' are written as references.
std::string escape(std::string_view text);

// A form body (application/x-www-form-urlencoded): the first value of each name. nullopt for a
// malformed escape, a NUL, text that is not UTF-8 or more than 400 fields.
std::optional<std::map<std::string, std::string>> parseForm(std::string_view body);

// The value of the cookie of that name in the request's Cookie headers, or "".
std::string cookie(const HttpRequest& request, std::string_view name);

// An HTML page: no caching, a content security policy that allows this origin's scripts,
// styles and images alone (and data: images, the preview), no framing, no sniffing.
HttpResponse page(int status, std::string body);
// 303 to a path of this service.
HttpResponse redirect(const std::string& location);
// A file of the dashboard's own (CSS, JavaScript), cacheable for an hour.
HttpResponse asset(std::string_view contentType, std::string_view bytes);
// JSON for the editor's script, never cached.
HttpResponse json(int status, std::string body);

// "%" encoding of one path segment.
std::string pathSegment(std::string_view text);

}  // namespace kestrova::server::html
