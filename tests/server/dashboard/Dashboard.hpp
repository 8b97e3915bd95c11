#pragma once
// The dashboard as a browser without a script sees it: a cookie jar, forms posted with the
// page's CSRF token, pages read back as text. Against kestrova-service as a child process.

#include <httplib.h>

#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/ServiceChild.hpp"
#include "support/Support.hpp"

namespace server_testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string formBody(const Fields& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* s : {&k, &v}) {
      for (char ch : *s) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
          out.push_back(ch);
        } else {
          out.push_back('%');
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        }
      }
      if (s == &k) out += '=';
    }
  }
  return out;
}

// An account of the dashboard, made with the command line (the password from a file).
inline void makeAccount(const std::string& database, const testing_support::TempDir& dir,
                        const std::string& name, const std::string& password, bool admin) {
  const auto file = dir / ("password-" + name);
  testing_support::writeFile(file, password + "\n");
  auto r = serviceCommand(
      database, {admin ? "admin" : "account", "create", name, "--password-file", file.string()});
  if (r.status != 0) throw std::runtime_error("account create failed: " + r.err);
}

class Visitor {
 public:
  explicit Visitor(unsigned short port) : client_("127.0.0.1", port) {
    client_.set_connection_timeout(10);
    client_.set_read_timeout(30);
  }

  httplib::Result get(const std::string& path, httplib::Headers extra = {}) {
    auto r = client_.Get(path, withCookies(std::move(extra)));
    keep(r);
    return r;
  }
  httplib::Result post(const std::string& path, const Fields& fields, httplib::Headers extra = {}) {
    auto r = client_.Post(path, withCookies(std::move(extra)), formBody(fields),
                          "application/x-www-form-urlencoded");
    keep(r);
    return r;
  }
  // Posts fields with the CSRF token of the last page read.
  httplib::Result submit(const std::string& path, Fields fields, httplib::Headers extra = {}) {
    fields.emplace_back("csrf", csrf_);
    return post(path, fields, std::move(extra));
  }
  // The sign-in page, then the form: the status of the answer to the form.
  int signIn(const std::string& name, const std::string& password) {
    get("/sign-in");
    auto r = submit("/sign-in", {{"name", name}, {"password", password}});
    if (r && r->status == 303) get("/apps");
    return r ? r->status : -1;
  }

  std::string cookie(const std::string& name) const {
    auto it = cookies_.find(name);
    return it == cookies_.end() ? "" : it->second;
  }
  void setCookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
  const std::string& csrf() const { return csrf_; }
  // The Set-Cookie header of the last answer.
  const std::string& lastSetCookie() const { return lastSetCookie_; }

 private:
  httplib::Headers withCookies(httplib::Headers h) {
    std::string c;
    for (const auto& [k, v] : cookies_)
      c += (c.empty() ? "" : "; ") + k + "=" + v;
    if (!c.empty()) h.emplace("Cookie", c);
    return h;
  }
  void keep(const httplib::Result& r) {
    lastSetCookie_.clear();
    if (!r) return;
    for (const auto& [k, v] : r->headers) {
      if (k != "Set-Cookie") continue;
      lastSetCookie_ = v;
      auto eq = v.find('='), semi = v.find(';');
      std::string name = v.substr(0, eq), value = v.substr(eq + 1, semi - eq - 1);
      if (value.empty())
        cookies_.erase(name);
      else
        cookies_[name] = value;
    }
    static const std::regex token(R"re(name="csrf" value="([0-9a-f]{64})")re");
    std::smatch m;
    if (std::regex_search(r->body, m, token)) csrf_ = m[1];
  }

  httplib::Client client_;
  std::map<std::string, std::string> cookies_;
  std::string csrf_, lastSetCookie_;
};

}  // namespace server_testing
