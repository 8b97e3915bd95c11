#pragma once
// Requests and answers as the handlers see them, apart from the HTTP library, and a router that
// maps a method and a path pattern ("/admin/v1/apps/:bundle") to a handler.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::server {

struct HttpRequest {
  std::string method;
  std::string path;                                          // without the query
  std::string query;                                         // after "?", undecoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string clientAddress;
  // The first header of that (lower-case) name, or "".
  std::string_view header(std::string_view name) const;
  // A query parameter, %-decoded, or "".
  std::string queryParameter(std::string_view name) const;
  // Who asked: the last X-Forwarded-For entry when the proxy in front is trusted (and it gave
  // one), else the peer's address.
  std::string originAddress(bool trustForwardedFor) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpResponse json(int status, std::string body);
  // {"error": message}
  static HttpResponse error(int status, const std::string& message);
};

using RouteParams = std::map<std::string, std::string>;
using RouteHandler = std::function<HttpResponse(const HttpRequest&, const RouteParams&)>;

class Router {
 public:
  void add(std::string method, std::string_view pattern, RouteHandler handler);
  // 404 when no pattern matches the path, 405 when only the method differs.
  HttpResponse dispatch(const HttpRequest& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // ":name" captures one %-decoded segment
    RouteHandler handler;
  };
  std::vector<Route> routes_;
};

// %XX decoding ("+" as a space in query texts); nullopt for a malformed escape or a NUL byte.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace kestrova::server
