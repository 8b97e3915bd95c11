/*
 * Serves the dashboard over HTTP: sign-in, apps, rules, the audit log and accounts. install binds
 * paths to handlers, and two wrappers guard them: page turns the session cookie into a Visitor,
 * and change also demands a request from the dashboard itself, a readable form and the session's
 * CSRF token. Handlers receive this as a Context, act through ops_ in the visitor's name, or on
 * storage_ directly for accounts and sessions, and answer with a template, JSON or a redirect.
 * Sign-in and sign-out stand outside the wrappers and make their own checks.
 */
#include "dashboard/Dashboard.hpp"

#include <sodium.h>

#include <algorithm>

#include "Crypto.hpp"
#include "Rules.hpp"
#include "dashboard/Assets.hpp"
#include "dashboard/Html.hpp"
#include "dashboard/Passwords.hpp"
#include "dashboard/Template.hpp"
#include "dashboard/Views.hpp"
#include "kestrova/base/JSON.hpp"
#include "kestrova/base/UTF8.hpp"

namespace kestrova::server {
namespace {

using base::Dictionary;
using base::Value;
using html::Scope;
using views::appPath;
using views::pretty;

constexpr const char* kSessionCookie = "kestrova_session";
constexpr const char* kSignInCookie = "kestrova_signin";
constexpr std::size_t kAuditRows = 200;

// A browser says where a request comes from: nothing another site makes it send changes
// anything, whatever it carries.
bool fromAnotherSite(const HttpRequest& r) {
  // A missing header passes, since not every client sends it; the callers compare a form token as
  // well. "none" is what a browser sends when the user started the request, for instance by typing
  // the address. "same-site", a sibling host, is refused.
  std::string_view site = r.header("sec-fetch-site");
  return !site.empty() && site != "same-origin" && site != "none";
}

// A missing field reads as an empty one. addAccount relies on this for its check box, which a
// browser leaves out of the form when it is not ticked.
std::string field(const editor::Form& form, const std::string& name) {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

// Tests the shape alone, 64 lower-case hex digits, not whether such a session exists. Cookie
// values that fail are dropped before they are hashed or looked up.
bool isToken(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Account names: 1 to 64 of a-z, 0-9, '.', '_', '-', '@', '+' (upper case is folded).
std::optional<std::string> accountName(std::string name) {
  // Folded before the check, so "Ops" passes as "ops". The command line's validName has the same
  // rule and must keep it, as both create accounts.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name.empty() || name.size() > 64) return std::nullopt;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
          c == '@' || c == '+'))
      return std::nullopt;
  return name;
}

// Digits alone, so "-1" and "+1" are refused. With at most 18 of them the largest value is
// 999999999999999999, which fits 64 bits, so stoll cannot throw. moveRule reads positions with it
// too.
std::optional<std::int64_t> ruleId(const std::string& s) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(s);
}

std::string base64(const std::string& bytes) {
  // The length macro counts the terminating NUL: 3 bytes need 4 characters plus 1, so 5 are
  // reserved and the last is cut off below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A value that cannot be written becomes "{}", so the answer is still valid JSON.
std::string compact(const Value& v) {
  return base::JSONSerialization::write(v, nullptr).value_or("{}");
}

// Where a page sits in the frame every page shares.
struct Frame {
  std::string title;
  // Null when nobody is signed in or the session could not be read. Borrowed: the visitor must
  // live until render returns.
  const Dashboard::Visitor* visitor = nullptr;
  std::string section;
};

// Without a visitor the page gets a null account and an empty CSRF token, so the views must cope
// with both.
HttpResponse render(int status, const Frame& f, const char* name, Scope scope) {
  const views::Frame frame{f.title, f.visitor ? &f.visitor->account : nullptr,
                           f.visitor ? f.visitor->session.csrfToken : std::string(), f.section};
  return html::page(status, views::page(frame, name, std::move(scope)));
}

HttpResponse errorPage(const Dashboard::Visitor* v, int status, const std::string& title,
                       const std::string& message) {
  Scope s;
  s.set("heading", title).set("notices", views::notice(message));
  return render(status, {title, v, ""}, "error", std::move(s));
}

// Handlers that look up an app answer with this whatever the reason the operation gave, so the
// page does not tell a missing app from one refused.
HttpResponse noApp(const Dashboard::Visitor& v) {
  return errorPage(&v, 404, "No such app", "You have no app of that name.");
}
HttpResponse noRule(const Dashboard::Visitor& v) {
  return errorPage(&v, 404, "No such rule", "You have no such rule.");
}

std::string infoPlistLines(const std::string& key, const std::string& serviceURL) {
  return "<key>KestrovaKey</key>\n<string>" + key +
         "</string>\n<!-- Only for a service of your own: -->\n<key>KestrovaServiceURL</key>\n"
         "<string>" +
         serviceURL + "</string>";
}

// A failed result gives an empty list, the same as an app without fonts. Callers that must tell
// the two apart look at the result itself, as editorPage does.
std::vector<std::string> sortedFonts(const ops::Result<ops::Fonts>& fonts) {
  std::vector<std::string> names;
  if (fonts) names = fonts->names;
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// What a wrapper has established by the time a handler runs. request and params are references and
// last only for the call; visitor and form are owned. Under page the form is empty.
struct Dashboard::Context {
  const HttpRequest& request;
  const RouteParams& params;
  Visitor visitor;
  editor::Form form;
  // A parameter the route does not have reads as "". saveRule and auditPage use this to serve two
  // routes each, one with the parameter and one without.
  std::string param(const char* name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  // Built from the account loaded for this request, not at sign-in, so a change to the account
  // counts from the next request on.
  ops::Caller caller() const { return ops::Caller::accountOf(visitor.account); }
  std::string bundle() const { return param("bundle"); }
};

// The parameter has been moved from once options_ is built, so the later members read options_,
// which must stay declared ahead of them. The routes installed here capture this: the dashboard
// must outlive their use and may not move.
Dashboard::Dashboard(Storage& storage, Router& router, DashboardOptions options)
    : storage_(storage),
      options_(std::move(options)),
      ops_(storage, options_.flushCounts),
      preview_(options_.preview),
      signInLimit_(options_.signInRate, options_.signInBurst),
      previewLimit_(options_.previewRate, options_.previewBurst) {
  install(router);
}

std::string Dashboard::clientAddress(const HttpRequest& request) const {
  return request.originAddress(options_.trustForwarded);
}

// Decides the Secure attribute of the cookies and the scheme of the address keyPage shows. The
// forwarded header counts only behind a trusted proxy, as a client could otherwise set it itself.
bool Dashboard::secure(const HttpRequest& request) const {
  return options_.tls ||
         (options_.trustForwarded && request.header("x-forwarded-proto") == "https");
}

// An empty value with maxAge 0 makes the browser delete the cookie, which is how signOut uses it.
// Name and path must match those set at sign-in, or the old cookie would stay.
std::string Dashboard::sessionCookie(const std::string& value, long maxAge,
                                     const HttpRequest& r) const {
  return std::string(kSessionCookie) + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAge) +
         "; HttpOnly; SameSite=Strict" + (secure(r) ? "; Secure" : "");
}

// The cookie holds the session id, the storage only its SHA-256, so the stored value cannot be
// used as a cookie. A session whose account is gone counts as signed out. StorageUnavailable
// passes through: callers must catch it.
std::optional<Dashboard::Visitor> Dashboard::visitor(const HttpRequest& request) {
  const std::string id = html::cookie(request, kSessionCookie);
  if (!isToken(id)) return std::nullopt;
  auto session = storage_.findSession(sha256Hex(id), nowSeconds());
  if (!session) return std::nullopt;
  auto account = storage_.accountById(session->accountId);
  if (!account) return std::nullopt;
  return Visitor{std::move(*account), std::move(*session)};
}

// The handler runs inside the try as well, so a StorageUnavailable from anywhere below it ends in
// the 503 page. That page has no visitor, because loading the visitor may be what failed.
RouteHandler Dashboard::page(Page handler) {
  return [this, handler](const HttpRequest& r, const RouteParams& p) -> HttpResponse {
    try {
      auto v = visitor(r);
      if (!v) return html::redirect("/sign-in");
      return handler(Context{r, p, std::move(*v), {}});
    } catch (const StorageUnavailable&) {
      return errorPage(nullptr, 503, "Unavailable", "The service cannot read its database.");
    }
  };
}

RouteHandler Dashboard::change(Page handler) {
  return [this, handler](const HttpRequest& r, const RouteParams& p) -> HttpResponse {
    try {
      auto v = visitor(r);
      // Answers 403 where page would redirect: a redirect to the sign-in page would drop the
      // posted change without a word.
      if (!v)
        return errorPage(nullptr, 403, "Signed out", "Sign in again, then repeat the change.");
      if (fromAnotherSite(r))
        return errorPage(&*v, 403, "Refused", "A change must come from the dashboard itself.");
      auto form = html::parseForm(r.body);
      if (!form) return errorPage(&*v, 400, "Bad form", "The form could not be read.");
      // The token may come in a header, for a request made by script, or in the form's csrf field.
      // The header wins when both are there. The session must be loaded first, as it holds the
      // value to compare with.
      std::string token(r.header("x-csrf-token"));
      if (token.empty()) token = field(*form, "csrf");
      if (!constantTimeEqual(token, v->session.csrfToken))
        return errorPage(&*v, 403, "Refused",
                         "The form has expired or did not come from this dashboard: reload the "
                         "page and repeat the change.");
      return handler(Context{r, p, std::move(*v), std::move(*form)});
    } catch (const StorageUnavailable&) {
      return errorPage(nullptr, 503, "Unavailable", "The service cannot reach its database.");
    }
  };
}

void Dashboard::install(Router& router) {
  // Binds a member function to this object in the form page and change take. It fits handlers that
  // take the Context alone.
  auto on = [this](HttpResponse (Dashboard::*f)(const Context&)) {
    return [this, f](const Context& c) { return (this->*f)(c); };
  };
  router.add("GET", "/assets/dashboard.css", [](auto&, auto&) {
    return html::asset("text/css; charset=utf-8", dashboardAsset("dashboard.css"));
  });
  router.add("GET", "/assets/dashboard.js", [](auto&, auto&) {
    return html::asset("text/javascript; charset=utf-8", dashboardAsset("dashboard.js"));
  });
  router.add("GET", "/", [this](const HttpRequest& r, auto&) {
    try {
      return html::redirect(visitor(r) ? "/apps" : "/sign-in");
    } catch (const StorageUnavailable&) {
      return errorPage(nullptr, 503, "Unavailable", "The service cannot read its database.");
    }
  });
  router.add("GET", "/sign-in",
             [this](const HttpRequest& r, auto&) { return signInPage(r, 200, "", ""); });
  router.add("POST", "/sign-in", [this](const HttpRequest& r, auto&) { return signIn(r); });
  router.add("POST", "/sign-out", [this](const HttpRequest& r, auto&) { return signOut(r); });
  // A lambda in place of on, because the handler has further parameters with defaults, and a
  // member function pointer does not carry defaults.
  router.add("GET", "/apps", page([this](const Context& c) { return appsPage(c); }));
  router.add("POST", "/apps", change(on(&Dashboard::addApp)));
  router.add("GET", "/apps/:bundle", page(on(&Dashboard::appPage)));
  router.add("POST", "/apps/:bundle/key", change(on(&Dashboard::rotateKey)));
  router.add("POST", "/apps/:bundle/delete", change(on(&Dashboard::removeApp)));
  router.add("GET", "/apps/:bundle/icon.png", page(on(&Dashboard::icon)));
  router.add("GET", "/apps/:bundle/rules", page(on(&Dashboard::rulesPage)));
  // saveRule serves this route and the one with :id below: without an id it adds a rule, with one
  // it replaces that rule.
  router.add("POST", "/apps/:bundle/rules", change(on(&Dashboard::saveRule)));
  // "new" would fit the :id pattern of the next route too; there ruleId would refuse it and the
  // answer would be 404.
  router.add("GET", "/apps/:bundle/rules/new", page(on(&Dashboard::newRule)));
  router.add("GET", "/apps/:bundle/rules/:id", page(on(&Dashboard::editRule)));
  router.add("POST", "/apps/:bundle/rules/:id", change(on(&Dashboard::saveRule)));
  // Saves nothing, but is a POST because it carries the whole form. Here :id may also be "new",
  // for a rule not yet saved.
  router.add("POST", "/apps/:bundle/rules/:id/preview", change(on(&Dashboard::previewPage)));
  router.add("POST", "/apps/:bundle/rules/:id/move", change(on(&Dashboard::moveRule)));
  router.add("POST", "/apps/:bundle/rules/:id/delete", change(on(&Dashboard::removeRule)));
  router.add("POST", "/apps/:bundle/preview", change(on(&Dashboard::previewJSON)));
  router.add("GET", "/apps/:bundle/audit", page(on(&Dashboard::auditPage)));
  router.add("GET", "/audit", page(on(&Dashboard::auditPage)));
  router.add("GET", "/account", page([this](const Context& c) { return accountPage(c); }));
  router.add("POST", "/account/password", change(on(&Dashboard::changePassword)));
  router.add("GET", "/accounts", page([this](const Context& c) { return accountsPage(c); }));
  router.add("POST", "/accounts", change(on(&Dashboard::addAccount)));
}

// Sign-in and sign-out.

HttpResponse Dashboard::signInPage(const HttpRequest& request, int status,
                                   const std::string& message, const std::string& name) {
  // The form's token travels in a cookie of its own as well: a sign-in form posted from
  // another site carries neither (SameSite=Strict) and is refused.
  std::string token = html::cookie(request, kSignInCookie);
  // A token the browser already holds is kept, so that a sign-in form open in another tab stays
  // valid.
  if (!isToken(token)) token = randomToken();
  Scope s;
  s.set("notices", views::notice(message)).set("csrf", token).set("name", name);
  HttpResponse r = render(status, {"Sign in", nullptr, ""}, "sign-in", std::move(s));
  // Sent each time the page is shown, which starts the hour afresh even for a token that was kept.
  // signIn requires this cookie and the form's csrf field to be equal.
  r.headers.emplace_back("Set-Cookie", std::string(kSignInCookie) + "=" + token +
                                           "; Path=/sign-in; Max-Age=3600; HttpOnly; "
                                           "SameSite=Strict" +
                                           (secure(request) ? "; Secure" : ""));
  return r;
}

HttpResponse Dashboard::signIn(const HttpRequest& request) {
  try {
    auto form = html::parseForm(request.body);
    if (!form) return signInPage(request, 400, "The form could not be read.", "");
    const std::string rawName = field(*form, "name");
    const std::string password = field(*form, "password");
    const std::string cookieToken = html::cookie(request, kSignInCookie);
    if (fromAnotherSite(request) || !isToken(cookieToken) ||
        !constantTimeEqual(field(*form, "csrf"), cookieToken))
      return signInPage(request, 403, "The sign-in form had expired: please sign in again.",
                        rawName);
    // Checked ahead of the database and the password hash, so that a flood from one address costs
    // little.
    if (!signInLimit_.allow(clientAddress(request))) {
      HttpResponse r = signInPage(
          request, 429, "Too many sign-in attempts from this address: wait a minute.", rawName);
      r.headers.emplace_back("Retry-After", "60");
      return r;
    }
    const std::int64_t now = nowSeconds();
    auto name = accountName(rawName);
    // Failed attempts are counted per name in the database: every service process sees them.
    const std::string counted = name.value_or(rawName.substr(0, 64));
    // An invalid name is counted too, under its first 64 bytes, and is not refused early. The
    // window slides with the clock: if it were 900 seconds and now 10000, the failures since 9100
    // would be asked for.
    if (storage_.signInFailures(counted, now - options_.signInWindow.count()) >=
        options_.signInFailures) {
      HttpResponse r =
          signInPage(request, 429,
                     "Too many failed sign-ins for this account: try again in " +
                         std::to_string(options_.signInWindow.count() / 60) + " minutes.",
                     rawName);
      r.headers.emplace_back("Retry-After", std::to_string(options_.signInWindow.count()));
      return r;
    }
    std::optional<Account> account;
    if (name) account = storage_.findAccount(*name);
    // An unknown or invalid name and an overlong password take the second branch: ok stays false
    // whatever verifyNothing does, and the visitor reads the same message as for a wrong password.
    bool ok = false;
    if (account && password.size() <= kMaxPassword)
      ok = verifyPassword(account->passwordHash, password);
    else
      verifyNothing(password.substr(0, kMaxPassword));
    if (!ok) {
      storage_.noteSignInFailure(counted, now);
      return signInPage(request, 401, "The account name or the password is wrong.", rawName);
    }
    // name has a value here: ok needs an account, and an account is looked up only for a valid
    // name.
    storage_.clearSignInFailures(*name);
    // A new session id at every sign-in; whatever session the browser brought is ended.
    const std::string old = html::cookie(request, kSessionCookie);
    if (isToken(old)) storage_.removeSession(sha256Hex(old));
    const std::string id = randomToken();
    // The plain id goes only into the cookie below; the storage gets its hash. The second random
    // token is the session's CSRF token. Cookie and stored session are given the same lifetime.
    storage_.createSession(
        {sha256Hex(id), account->id, randomToken(), now, now + options_.sessionLifetime.count()});
    HttpResponse r = html::redirect("/apps");
    r.headers.emplace_back(
        "Set-Cookie",
        sessionCookie(id, static_cast<long>(options_.sessionLifetime.count()), request));
    return r;
  } catch (const StorageUnavailable&) {
    return errorPage(nullptr, 503, "Unavailable", "The service cannot reach its database.");
  }
}

HttpResponse Dashboard::signOut(const HttpRequest& request) {
  try {
    auto v = visitor(request);
    auto form = html::parseForm(request.body);
    // With a live session the form must carry its token, or the answer is 403 and the session goes
    // on. Without one there is nothing to end, so no token is asked for and the cookie is cleared
    // all the same.
    if (v && form && !fromAnotherSite(request) &&
        constantTimeEqual(field(*form, "csrf"), v->session.csrfToken))
      storage_.removeSession(v->session.idHash);
    else if (v)
      return errorPage(&*v, 403, "Refused", "Reload the page and sign out again.");
    HttpResponse r = html::redirect("/sign-in");
    r.headers.emplace_back("Set-Cookie", sessionCookie("", 0, request));
    return r;
  } catch (const StorageUnavailable&) {
    return errorPage(nullptr, 503, "Unavailable", "The service cannot reach its database.");
  }
}

// Apps.

HttpResponse Dashboard::appsPage(const Context& c, int status, const std::string& error,
                                 const std::string& bundle, const std::string& name) {
  // Also shows the form again when addApp was refused, with the message and what was typed, so
  // that nothing has to be entered twice.
  Scope s = views::apps(ops_.listApps(c.caller()));
  s.set("notices", views::notice(error)).set("bundle", bundle).set("appName", name);
  return render(status, {"Apps", &c.visitor, "apps"}, "apps", std::move(s));
}

HttpResponse Dashboard::addApp(const Context& c) {
  const std::string bundle = field(c.form, "bundle_id"), name = field(c.form, "name");
  auto added = ops_.createApp(c.caller(), bundle, name);
  // Shown in the answer to the POST itself, with no redirect: a later page could not get the key
  // again.
  if (added) return keyPage(c, added->app, added->key, false);
  const ops::Error& e = added.error();
  if (e.kind == ops::ErrorKind::Conflict)
    return appsPage(c, 409, "An app with this bundle identifier exists already.", bundle,
                    name.empty() ? bundle : name);
  if (e.field == "bundle_id")
    return appsPage(c, 422,
                    "A bundle identifier has 1 to 255 characters of A-Z, a-z, 0-9, '.', '-' and "
                    "'_'.",
                    bundle, name);
  return appsPage(c, 422, "A name has at most 200 bytes.", bundle, name);
}

HttpResponse Dashboard::keyPage(const Context& c, const App& app, const std::string& key,
                                bool rotated) {
  const std::string host(c.request.header("host"));
  const std::string serviceURL =
      std::string(secure(c.request) ? "https" : "http") + "://" + host + "/api/";
  Scope s;
  s.set("heading", rotated ? "A new key for " + app.name : app.name + " added")
      .set("notices", views::notice(std::string("This is the only time the key is shown: the "
                                                "service keeps only its hash.") +
                                        (rotated ? " The old key no longer works." : ""),
                                    "info"))
      .set("key", key)
      .set("plist", infoPlistLines(key, serviceURL))
      .set("secure", secure(c.request))
      .set("appHref", appPath(app))
      .set("appName", app.name);
  return render(rotated ? 200 : 201, {"Developer key", &c.visitor, "apps"}, "key", std::move(s));
}

HttpResponse Dashboard::appPage(const Context& c) {
  auto report = ops_.report(c.caller(), c.bundle());
  if (!report) return noApp(c.visitor);
  return render(200, {report->app.name, &c.visitor, "apps"}, "app",
                views::app(*report, nowSeconds()));
}

HttpResponse Dashboard::rotateKey(const Context& c) {
  auto app = ops_.app(c.caller(), c.bundle());
  if (!app) return noApp(c.visitor);
  // Can still fail although the app was found above, if it is removed between the two calls.
  auto key = ops_.rotateKey(c.caller(), app->bundleId);
  if (!key) return errorPage(&c.visitor, 404, "No such app", "The app was removed meanwhile.");
  return keyPage(c, *app, *key, true);
}

HttpResponse Dashboard::removeApp(const Context& c) {
  auto app = ops_.app(c.caller(), c.bundle());
  if (!app) return noApp(c.visitor);
  // Compared byte for byte with the stored identifier, case included; an empty or missing field
  // does not match.
  if (field(c.form, "confirm") != app->bundleId)
    return errorPage(&c.visitor, 422, "Not removed",
                     "Type the bundle identifier exactly to remove the app.");
  ops_.removeApp(c.caller(), app->bundleId);
  return html::redirect("/apps");
}

HttpResponse Dashboard::icon(const Context& c) {
  auto png = ops_.icon(c.caller(), c.bundle());
  if (!png) return errorPage(&c.visitor, 404, "No icon", "No icon has been uploaded.");
  // The picture was uploaded and is served from the dashboard's own origin. nosniff and the
  // sandbox policy keep a browser from treating it as a page or running anything in it; "private,
  // no-cache" keeps it out of shared caches and has the browser ask again before reuse.
  HttpResponse r;
  r.contentType = "image/png";
  r.body = std::move(png->png);
  r.headers.emplace_back("Cache-Control", "private, no-cache");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
  r.headers.emplace_back("Content-Disposition", "inline; filename=\"icon.png\"");
  return r;
}

// Rules.

HttpResponse Dashboard::rulesPage(const Context& c) {
  auto app = ops_.app(c.caller(), c.bundle());
  // Without an app its error stands in for the rules, so that the one test below covers both
  // lookups.
  auto rules = app ? ops_.rules(c.caller(), app->bundleId) : app.error();
  if (!app || !rules) return noApp(c.visitor);
  return render(200, {"Rules of " + app->name, &c.visitor, "apps"}, "rules",
                views::rules(*app, *rules));
}

// Draws the editor for newRule, editRule, previewPage and a refused saveRule. values may be a
// stored rule or a posted form, so typing not yet saved survives. rule is null for a new rule. The
// caller's problems come first, then those of the check, then those found while drawing the
// preview.
HttpResponse Dashboard::editorPage(const Context& c, const App& app, const Rule* rule,
                                   const editor::Form& values, int status,
                                   std::vector<editor::Problem> problems) {
  auto fonts = ops_.fonts(c.caller(), app.bundleId);
  const std::vector<std::string> fontNames = sortedFonts(fonts);
  const Value configuration = editor::configurationOf(values);
  // A null pointer means that no font list could be had, which is not the same as an empty list.
  // The drawing's check below gets the same pointer.
  auto found = editor::checkProblems(configuration, fonts ? &fontNames : nullptr,
                                     editor::previewScreen(values));
  problems.insert(problems.end(), found.begin(), found.end());
  PreviewResult picture = preview_.render(configuration, editor::previewScreen(values));
  auto drawn = editor::previewProblems(configuration, picture, fonts ? &fontNames : nullptr);
  problems.insert(problems.end(), drawn.begin(), drawn.end());

  editor::View view;
  // Rule 7 saves to /rules/7 and previews at /rules/7/preview below the app's path. A new rule
  // saves to /rules and previews at /rules/new/preview, where previewPage knows the word.
  const std::string id = rule ? std::to_string(rule->id) : "new";
  view.action = rule ? appPath(app, "/rules/" + id) : appPath(app, "/rules");
  view.previewAction = appPath(app, "/preview");
  view.pageAction = appPath(app, "/rules/" + id + "/preview");
  view.csrf = c.visitor.session.csrfToken;
  view.values = values;
  view.problems = problems;
  // Borrowed: fontNames must live until editor::render has run below.
  view.fonts = &fontNames;
  view.saved = rule != nullptr;
  view.configurationJSON = pretty(configuration);
  // The picture travels inside the page as a data URL, so a preview needs no storage and no second
  // request.
  if (picture.png) view.previewImage = "data:image/png;base64," + base64(*picture.png);
  view.previewNote = picture.note;

  Scope s;
  s.set("appHref", appPath(app))
      .set("appName", app.name)
      .set("rulesHref", appPath(app, "/rules"))
      .set("hasIcon", ops_.icon(c.caller(), app.bundleId).ok())
      .set("iconHref", appPath(app, "/icon.png"))
      .set("heading", rule ? "Rule " + std::to_string(rule->position) + " of " + app.name
                           : "A new rule for " + app.name)
      .set("hasFonts", fonts.ok())
      .set("editor", html::Markup{editor::render(view)});
  return render(status, {rule ? "Edit a rule" : "New rule", &c.visitor, "apps"}, "rule-editor",
                std::move(s));
}

// A malformed id and a rule the operation does not give end alike in nullopt, and the callers
// answer 404 for both.
std::optional<Rule> Dashboard::findRule(const Context& c) {
  auto id = ruleId(c.param("id"));
  if (!id) return std::nullopt;
  auto rule = ops_.rule(c.caller(), c.bundle(), *id);
  if (!rule) return std::nullopt;
  return std::move(*rule);
}

HttpResponse Dashboard::newRule(const Context& c) {
  auto app = ops_.app(c.caller(), c.bundle());
  if (!app) return noApp(c.visitor);
  return editorPage(c, *app, nullptr, editor::newRuleForm(), 200, {});
}

HttpResponse Dashboard::editRule(const Context& c) {
  // findRule runs only when the app was found, so the test of rule alone covers both and *app may
  // be used after it.
  auto app = ops_.app(c.caller(), c.bundle());
  auto rule = app ? findRule(c) : std::nullopt;
  if (!rule) return noRule(c.visitor);
  return editorPage(c, *app, &*rule, editor::formOf(*rule), 200, {});
}

HttpResponse Dashboard::saveRule(const Context& c) {
  auto app = ops_.app(c.caller(), c.bundle());
  if (!app) return noApp(c.visitor);
  std::optional<Rule> existing;
  // No id in the route means a new rule; an id that leads to no rule is an error, never a reason
  // to add one.
  if (!c.param("id").empty()) {
    existing = findRule(c);
    if (!existing) return noRule(c.visitor);
  }
  std::vector<editor::Problem> problems;
  // Without an input nothing is sent to ops_: the problems gathered from the form go straight to
  // the editor below.
  if (auto input = editor::ruleInputOf(c.form, &problems)) {
    const ops::RuleChange change{*input, 0, {}};
    auto saved = existing ? ops_.replaceRule(c.caller(), app->bundleId, existing->id, change)
                          : ops_.addRule(c.caller(), app->bundleId, change);
    if (saved) return html::redirect(appPath(*app, "/rules#rule-" + std::to_string(saved->id)));
    const ops::Error& e = saved.error();
    // Both were found above, so they were removed while this request ran; the error's field tells
    // which of the two it was.
    if (e.kind == ops::ErrorKind::NotFound)
      return e.field == "rule"
                 ? errorPage(&c.visitor, 404, "No such rule", "The rule was removed meanwhile.")
                 : errorPage(&c.visitor, 404, "No such app", "The app was removed meanwhile.");
    // The editor shows the check's findings beside their fields; anything else goes on top.
    for (const std::string& why : e.problems)
      if (why.rfind("$.", 0) != 0) problems.push_back({"", why, true});
  }
  // Without an entry of its own the page would not say that nothing was saved. The empty path ties
  // the entry to no field.
  if (problems.empty())
    problems.push_back({"", "the rule is not saved: see the notes beside the fields", true});
  return editorPage(c, *app, existing ? &*existing : nullptr, c.form, 422, problems);
}

HttpResponse Dashboard::previewPage(const Context& c) {
  auto app = ops_.app(c.caller(), c.bundle());
  if (!app) return noApp(c.visitor);
  std::optional<Rule> existing;
  if (c.param("id") != "new") {
    existing = findRule(c);
    if (!existing) return noRule(c.visitor);
  }
  std::vector<editor::Problem> problems;
  // Called for the problems it gathers; the input it returns is not used, since a preview saves
  // nothing.
  editor::ruleInputOf(c.form, &problems);
  return editorPage(c, *app, existing ? &*existing : nullptr, c.form, 200, problems);
}

HttpResponse Dashboard::previewJSON(const Context& c) {
  auto fonts = ops_.fonts(c.caller(), c.bundle());
  // Only an error about the app ends the request. Another error just means that there is no font
  // list, and the preview goes on without it.
  if (!fonts && fonts.error().field == "app") return html::json(404, R"({"error":"no such app"})");
  // Counted per account, not per address, so the tabs and browsers of one account share the
  // allowance. It is taken before the drawing, which is the costly part.
  if (!previewLimit_.allow(std::to_string(c.visitor.account.id))) {
    HttpResponse r = html::json(429, R"({"error":"too many previews; wait a moment"})");
    r.headers.emplace_back("Retry-After", "1");
    return r;
  }
  std::vector<editor::Problem> problems;
  editor::ruleInputOf(c.form, &problems);
  const std::vector<std::string> fontNames = fonts ? fonts->names : std::vector<std::string>{};
  const Value configuration = editor::configurationOf(c.form);
  auto found = editor::checkProblems(configuration, fonts ? &fontNames : nullptr,
                                     editor::previewScreen(c.form));
  problems.insert(problems.end(), found.begin(), found.end());
  PreviewResult picture = preview_.render(configuration, editor::previewScreen(c.form));
  auto drawn = editor::previewProblems(configuration, picture, fonts ? &fontNames : nullptr);
  problems.insert(problems.end(), drawn.begin(), drawn.end());
  base::Array list;
  for (const auto& p : problems) {
    Dictionary item;
    item["path"] = p.path;
    item["message"] = p.message;
    item["blocking"] = p.blocking;
    item["kind"] = p.kind();
    list.emplace_back(std::move(item));
  }
  Dictionary answer;
  answer["problems"] = std::move(list);
  answer["configuration"] = pretty(configuration);
  answer["note"] = picture.note;
  if (picture.png) answer["image"] = "data:image/png;base64," + base64(*picture.png);
  // A busy renderer gives 503, but the body still carries the problems and the configuration.
  return html::json(picture.busy ? 503 : 200, compact(answer));
}

HttpResponse Dashboard::moveRule(const Context& c) {
  auto rule = findRule(c);
  if (!rule) return noRule(c.visitor);
  // "up", "down" or a position. For a rule at 3 these give 2, 4 and, for "1", 1; other text leaves
  // the position as it is. A result below 1 or an unchanged one makes no call, and the browser
  // goes back to the rule in the list either way.
  const std::string to = field(c.form, "to");
  std::int64_t position = rule->position;
  if (to == "up") position -= 1;
  if (to == "down") position += 1;
  if (auto n = ruleId(to)) position = *n;
  if (position >= 1 && position != rule->position)
    ops_.moveRule(c.caller(), c.bundle(), rule->id, position);
  return html::redirect(appPath(c.bundle(), "/rules#rule-" + std::to_string(rule->id)));
}

HttpResponse Dashboard::removeRule(const Context& c) {
  auto id = ruleId(c.param("id"));
  // This operation takes the id before the bundle identifier, unlike rule and replaceRule.
  if (!id || !ops_.removeRule(c.caller(), *id, c.bundle())) return noRule(c.visitor);
  return html::redirect(appPath(c.bundle(), "/rules"));
}

HttpResponse Dashboard::auditPage(const Context& c) {
  std::optional<App> app;
  // The route /audit has no bundle, so app stays empty and the operation gets an empty identifier,
  // limited only by what it allows this caller.
  if (!c.bundle().empty()) {
    auto reached = ops_.app(c.caller(), c.bundle());
    if (!reached) return noApp(c.visitor);
    app = std::move(*reached);
  }
  auto found = ops_.audit(c.caller(), c.bundle(), kAuditRows);
  if (!found) return noApp(c.visitor);
  const std::string heading = app ? "Audit log of " + app->name : "Audit log";
  Scope s = views::audit(*found);
  s.set("heading", heading).set("hasApp", app.has_value());
  if (app) s.set("appHref", appPath(*app)).set("appName", app->name);
  return render(200, {heading, &c.visitor, "audit"}, "audit", std::move(s));
}

// Accounts.

HttpResponse Dashboard::accountPage(const Context& c, int status, const std::string& message,
                                    bool done) {
  Scope s;
  s.set("accountName", c.visitor.account.name)
      .set("admin", c.visitor.account.admin)
      .set("notices", views::notice(message, done ? "info" : "error"))
      .set("minPassword", static_cast<std::int64_t>(kMinPassword));
  return render(status, {"Account", &c.visitor, "account"}, "account", std::move(s));
}

HttpResponse Dashboard::changePassword(const Context& c) {
  const std::string current = field(c.form, "current"), next = field(c.form, "new");
  // Asked for although the visitor is signed in, so that an open browser alone is not enough to
  // take over the account. The length is tested first, so an overlong entry is not hashed.
  if (current.size() > kMaxPassword || !verifyPassword(c.visitor.account.passwordHash, current))
    return accountPage(c, 403, "The current password is wrong.");
  if (next.size() < kMinPassword || next.size() > kMaxPassword)
    return accountPage(c, 422,
                       "A password has at least " + std::to_string(kMinPassword) + " characters.");
  if (next != field(c.form, "repeat")) return accountPage(c, 422, "The two new passwords differ.");
  storage_.setPassword(c.visitor.account.id, hashPassword(next), c.caller().actor);
  // Every other session of the account ends; this one goes on.
  storage_.removeSessions(c.visitor.account.id);
  // Must come after the removal, which takes this session too. The same record is put back, with
  // its id hash and CSRF token, so the browser's cookie and its open forms go on working.
  storage_.createSession(c.visitor.session);
  return accountPage(c, 200, "The password is changed.", true);
}

HttpResponse Dashboard::accountsPage(const Context& c, int status, const std::string& message) {
  // page and change ask only for a session, so this handler and addAccount each test for an
  // administrator themselves.
  if (!c.visitor.account.admin)
    return errorPage(&c.visitor, 404, "Not found", "This page is for administrators.");
  std::vector<Scope> accounts;
  for (const Account& a : storage_.listAccounts()) {
    Scope row;
    row.set("name", a.name)
        .set("isAdmin", a.admin ? "yes" : "no")
        .set("since", formatTime(a.createdAt));
    accounts.push_back(std::move(row));
  }
  Scope s;
  // addAccount comes back here with its outcome: 201 shows as information, 409 and 422 as errors.
  s.set("notices", views::notice(message, status < 300 ? "info" : "error"))
      .set("accounts", std::move(accounts))
      .set("minPassword", static_cast<std::int64_t>(kMinPassword));
  return render(status, {"Accounts", &c.visitor, "accounts"}, "accounts", std::move(s));
}

HttpResponse Dashboard::addAccount(const Context& c) {
  if (!c.visitor.account.admin)
    return errorPage(&c.visitor, 404, "Not found", "This page is for administrators.");
  auto name = accountName(field(c.form, "name"));
  const std::string password = field(c.form, "password");
  if (!name)
    return accountsPage(c, 422, "A name has 1 to 64 of a-z, 0-9, '.', '_', '-', '@', '+'.");
  if (password.size() < kMinPassword || password.size() > kMaxPassword)
    return accountsPage(c, 422,
                        "A password has at least " + std::to_string(kMinPassword) + " characters.");
  // The name is not looked up beforehand: the storage's conflict decides, which leaves no gap in
  // which two requests could both find it free.
  try {
    storage_.createAccount(*name, hashPassword(password), !field(c.form, "admin").empty(),
                           c.caller().actor);
  } catch (const StorageConflict&) {
    return accountsPage(c, 409, "An account of that name exists already.");
  }
  return accountsPage(c, 201, "The account " + *name + " is added.");
}

}  // namespace kestrova::server
