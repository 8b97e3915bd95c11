#pragma once
// The dashboard: server-made HTML pages (and a little plain JavaScript) on the service's own
// router, for the developers who own apps. Accounts sign in with a password (Argon2id);
// sessions live in the database, so that every service process knows them, behind an
// HttpOnly, SameSite=Strict cookie (Secure over TLS); every change carries the session's CSRF
// token; each account sees and changes its own apps alone (ops::Operations checks it). The
// pages come from templates/ (views::templates()).

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Http.hpp"
#include "RateLimiter.hpp"
#include "dashboard/Editor.hpp"
#include "dashboard/Preview.hpp"
#include "ops/Operations.hpp"
#include "storage/Storage.hpp"

namespace kestrova::server {

struct DashboardOptions {
  bool tls = false;             // the service speaks TLS itself: cookies are Secure
  bool trustForwarded = false;  // behind a proxy: X-Forwarded-For and -Proto are believed
  std::chrono::seconds sessionLifetime{12 * 3600};
  // A name with this many failed sign-ins within the window is refused until they age out.
  std::int64_t signInFailures = 5;
  std::chrono::seconds signInWindow{15 * 60};
  // Sign-in attempts per client address, per second, and the burst.
  double signInRate = 0.2, signInBurst = 10;
  // Previews per account, per second, and the burst.
  double previewRate = 4, previewBurst = 20;
  PreviewOptions preview;
  // Writes the check-in counts gathered in memory, so that an app's page shows them all.
  std::function<void()> flushCounts;
};

class Dashboard {
 public:
  // Adds the dashboard's routes to router; both must outlive the server that carries them.
  Dashboard(Storage& storage, Router& router, DashboardOptions options);
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  struct Visitor {
    Account account;
    Session session;
  };

 private:
  struct Context;
  using Page = std::function<HttpResponse(const Context&)>;

  void install(Router& router);
  // GET pages: a visitor who is not signed in is sent to the sign-in page.
  RouteHandler page(Page handler);
  // POST changes: signed in, the CSRF token, a form body.
  RouteHandler change(Page handler);
  std::optional<Visitor> visitor(const HttpRequest& request);
  // The rule of the route's :bundle and :id, when the visitor owns it.
  std::optional<Rule> findRule(const Context& c);
  std::string clientAddress(const HttpRequest& request) const;
  bool secure(const HttpRequest& request) const;
  std::string sessionCookie(const std::string& value, long maxAge, const HttpRequest& r) const;

  HttpResponse signInPage(const HttpRequest& request, int status, const std::string& message,
                          const std::string& name);
  HttpResponse signIn(const HttpRequest& request);
  HttpResponse signOut(const HttpRequest& request);
  HttpResponse appsPage(const Context& c, int status = 200, const std::string& error = {},
                        const std::string& bundle = {}, const std::string& name = {});
  HttpResponse addApp(const Context& c);
  HttpResponse keyPage(const Context& c, const App& app, const std::string& key, bool rotated);
  HttpResponse appPage(const Context& c);
  HttpResponse rotateKey(const Context& c);
  HttpResponse removeApp(const Context& c);
  HttpResponse icon(const Context& c);
  HttpResponse rulesPage(const Context& c);
  HttpResponse editorPage(const Context& c, const App& app, const Rule* rule,
                          const editor::Form& values, int status,
                          std::vector<editor::Problem> problems);
  HttpResponse newRule(const Context& c);
  HttpResponse editRule(const Context& c);
  HttpResponse saveRule(const Context& c);
  HttpResponse previewPage(const Context& c);
  HttpResponse previewJSON(const Context& c);
  HttpResponse moveRule(const Context& c);
  HttpResponse removeRule(const Context& c);
  HttpResponse auditPage(const Context& c);
  HttpResponse accountPage(const Context& c, int status = 200, const std::string& message = {},
                           bool done = false);
  HttpResponse changePassword(const Context& c);
  HttpResponse accountsPage(const Context& c, int status = 200, const std::string& message = {});
  HttpResponse addAccount(const Context& c);

  Storage& storage_;
  DashboardOptions options_;
  ops::Operations ops_;
  PreviewRenderer preview_;
  RateLimiter signInLimit_, previewLimit_;
};

}  // namespace kestrova::server
