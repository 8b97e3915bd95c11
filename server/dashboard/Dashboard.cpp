/*
 * Serves the dashboard as HTML built on the server: sign-in, apps, rules, audit log and accounts.
 * install registers the routes; page wraps the reading handlers and change the modifying ones.
 * Both load the visitor's session first, and change also demands the session's form token. A
 * handler gets a Context, finds the app through ownedApp where it needs one, works on storage_ and
 * answers with a page or a redirect. Sign-in and sign-out stand outside the wrappers and do their
 * own checks. Both wrappers turn StorageUnavailable into a 503 page, so a handler may let it
 * escape.
 */
#include "dashboard/Dashboard.hpp"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "Crypto.hpp"
#include "Rules.hpp"
#include "dashboard/Assets.hpp"
#include "dashboard/Html.hpp"
#include "dashboard/Passwords.hpp"
#include "platform/foundation/JSON.hpp"
#include "platform/foundation/UTF8.hpp"

namespace kestrova::server {
namespace {

using html::escape;
using platform::Dictionary;
using platform::Value;

constexpr const char* kSessionCookie = "kestrova_session";
constexpr const char* kSignInCookie = "kestrova_signin";
// The most entries an audit page shows. The page over all of an account's apps reads further back
// than this, because it filters after reading.
constexpr std::size_t kAuditRows = 200;

// A browser says where a request comes from: nothing another site makes it send changes
// anything, whatever it carries.
bool fromAnotherSite(const HttpRequest& r) {
  // Browsers set this header themselves and page scripts cannot change it. A missing header
  // passes, since some clients send none, and the form token then has to decide. "none" marks a
  // request the user started directly, such as a typed address.
  std::string_view site = r.header("sec-fetch-site");
  return !site.empty() && site != "same-origin" && site != "none";
}

std::string field(const editor::Form& form, const std::string& name) {
  // A missing field reads as an empty one. addAccount relies on this for its checkbox, which
  // browsers leave out of the form when it is not ticked.
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

bool isToken(std::string_view s) {
  // Session ids and sign-in tokens taken from cookies must be 64 lower-case hex digits. Testing
  // this first means that a missing or malformed cookie costs no hashing and no database lookup.
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Account names: 1 to 64 of a-z, 0-9, '.', '_', '-', '@', '+' (upper case is folded).
std::optional<std::string> accountName(std::string name) {
  // Folding comes before the character test, so "Anna" is accepted and becomes "anna". Sign-in and
  // account creation both go through here and therefore agree on the stored spelling.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name.empty() || name.size() > 64) return std::nullopt;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
          c == '@' || c == '+'))
      return std::nullopt;
  return name;
}

bool isBundleId(const std::string& s) {
  // The length is in bytes, and the characters accepted below exclude slashes, spaces and
  // everything outside ASCII.
  if (s.empty() || s.size() > 255) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == '_'))
      return false;
  return true;
}

std::optional<std::int64_t> ruleId(const std::string& s) {
  // Eighteen digits at most: even 999999999999999999 fits in 64 bits, so std::stoll cannot throw.
  // Signs and spaces are refused as well. moveRule also uses this to read a target position.
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(s);
}

std::string base64(const std::string& bytes) {
  // The computed length includes the NUL that sodium_bin2base64 writes, so the buffer must have
  // room for it. Three bytes need 5 here and leave 4 characters after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string pretty(const Value& v) {
  // The platform's writer gives compact JSON, which is parsed a second time only to be indented. A
  // value that cannot be written shows as an empty object.
  auto compactText = platform::JSONSerialization::write(v, nullptr);
  if (!compactText) return "{}";
  // The last argument turns exceptions off: text that does not parse comes back as discarded, and
  // the compact form is shown instead.
  auto parsed = nlohmann::json::parse(*compactText, nullptr, false);
  if (parsed.is_discarded()) return *compactText;
  // Invalid UTF-8 is replaced in the output; the default error handler would throw and cost the
  // visitor the whole page.
  return parsed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact(const Value& v) {
  return platform::JSONSerialization::write(v, nullptr).value_or("{}");
}

// 1234567 -> "1,234,567"
std::string number(std::int64_t n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three. For 1234567 that is at i = 1 with 6 left and at i = 4 with 3 left, never before the
    // first digit.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string appPath(const App& app, const std::string& rest = {}) {
  // rest is appended as it stands, so a caller must pass it ready for a URL, with its leading
  // slash.
  return "/apps/" + html::pathSegment(app.bundleId) + rest;
}

// What a rule makes a device of its versions do.
std::string ruleKind(const Rule& rule) {
  // frozen decides before anything else: a rule that still holds a screen but is not frozen counts
  // as "Not frozen".
  if (!rule.frozen) return "Not frozen";
  // ui is stored as JSON text. Text that does not parse, a missing type and an unknown type all
  // end in the last answer. rulesPage compares the returned words to choose a style, so changing
  // them here means changing them there.
  auto ui = platform::JSONSerialization::read(rule.ui, nullptr);
  const std::string* type = ui ? platform::findString(ui->dictionary(), "type") : nullptr;
  if (type && *type == "view") return "Screen";
  if (type && *type == "popup") return "Alert";
  return "Frozen, nothing shown";
}

// One line of what an audit entry's detail says.
std::string auditSummary(const Value* detail) {
  const Dictionary* d = detail ? detail->dictionary() : nullptr;
  // A missing key gives an empty string, and the tests below treat empty as absent. Values that
  // are not strings are put into words by description.
  auto text = [&](const char* key) -> std::string {
    const Value* v = platform::find(d, key);
    if (!v) return "";
    return v->isString() ? *v->string() : v->description();
  };
  // The order of the tests decides when a detail holds several keys: a move is told by its places,
  // then a rule by its versions, then an account, a name and an owner. Builds are mentioned only
  // when they narrow the rule, that is, when they are not "*".
  if (!text("from").empty())
    return "rule #" + text("rule") + ": place " + text("from") + " → " + text("to");
  if (!text("versions").empty()) {
    std::string s = "rule #" + text("rule") + ": versions " + text("versions");
    if (text("builds") != "*") s += ", builds " + text("builds");
    return s;
  }
  if (!text("account").empty()) return text("account");
  if (!text("name").empty()) return text("name");
  if (!text("owner").empty()) return "owner " + text("owner");
  return "detail";
}

// What surrounds a page's own content. visitor is borrowed and may be null; the page then has no
// menu, no sign-out form and no token. A section that matches no menu entry, such as an empty one,
// highlights none.
struct Layout {
  std::string title;
  const Dashboard::Visitor* visitor = nullptr;
  std::string section;  // "apps", "audit", "account", "accounts"
};

std::string layout(const Layout& l, const std::string& main) {
  // main goes in as it stands, so it must be finished HTML with its values already escaped. Only
  // the title and the visitor's values are escaped here.
  std::string out =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>" +
      escape(l.title) +
      " · Kestrova</title><link rel=\"icon\" href=\"data:,\"><link rel=\"stylesheet\" "
      "href=\"/assets/dashboard.css\"><script "
      "src=\"/assets/dashboard.js\" defer></script>";
  // Here a script can find the token and send it in the x-csrf-token header, which change accepts
  // in place of the form field.
  if (l.visitor)
    out += "<meta name=\"csrf-token\" content=\"" + escape(l.visitor->session.csrfToken) + "\">";
  out +=
      "</head><body><a class=\"skip\" href=\"#main\">Skip to the content</a><header "
      "class=\"top\"><a class=\"brand\" href=\"/\">Kestrova</a>";
  if (l.visitor) {
    auto item = [&](const char* id, const char* href, const char* text) {
      return std::string("<li><a href=\"") + href + "\"" +
             (l.section == id ? " aria-current=\"page\"" : "") + ">" + text + "</a></li>";
    };
    // Leaving the accounts entry out is only a matter of display: accountsPage and addAccount test
    // the admin flag themselves.
    out += "<nav aria-label=\"Main\"><ul>" + item("apps", "/apps", "Apps") +
           item("audit", "/audit", "Audit log") +
           (l.visitor->account.admin ? item("accounts", "/accounts", "Accounts") : "") +
           item("account", "/account", escape(l.visitor->account.name).c_str()) +
           "</ul></nav><form method=\"post\" action=\"/sign-out\" class=\"sign-out\"><input "
           "type=\"hidden\" name=\"csrf\" value=\"" +
           escape(l.visitor->session.csrfToken) +
           "\"><button type=\"submit\">Sign out</button></form>";
  }
  out += "</header><main id=\"main\" tabindex=\"-1\">" + main + "</main></body></html>";
  return out;
}

std::string csrfField(const Dashboard::Visitor& v) {
  // Each form that posts to a route wrapped by change needs this field, or the request ends in 403
  // unless it carries the token in a header.
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + escape(v.session.csrfToken) + "\">";
}

std::string alert(const std::string& message, const char* kind = "error") {
  // No message gives no markup, so pages can pass theirs on without testing it. Errors get the
  // role "alert", which screen readers announce at once; other kinds get "status", which waits its
  // turn.
  if (message.empty()) return "";
  return std::string("<p class=\"notice ") + kind + "\" role=\"" +
         (std::string(kind) == "error" ? "alert" : "status") + "\">" + escape(message) + "</p>";
}

HttpResponse errorPage(const Dashboard::Visitor* v, int status, const std::string& title,
                       const std::string& message) {
  // v may be null, where nobody is signed in or the database could not be read; the page then
  // comes without the menu.
  return html::page(status,
                    layout({title, v, ""}, "<h1>" + escape(title) + "</h1>" + alert(message) +
                                               "<p><a href=\"/apps\">Your apps</a></p>"));
}

// Devices per version over the last day and week: a bar per window and version.
std::string devicesChart(const std::vector<DeviceCount>& devices) {
  if (devices.empty()) return "<p>No devices have checked in during the last week.</p>";
  // Starts at 1, so that the scale below never divides by zero when all the counts are 0. The
  // largest weekly count gets the full bar width.
  std::int64_t most = 1;
  for (const auto& d : devices)
    most = std::max(most, d.lastWeek);
  // 120 units for labels, 440 for bars and 80 for the figures make a width of 640. Each version
  // takes 34 units of height and the legend 30, so two versions give 98.
  const int rowHeight = 34, labelWidth = 120, barWidth = 440, width = labelWidth + barWidth + 80;
  const int height = static_cast<int>(devices.size()) * rowHeight + 30;
  // The whole chart in words. With role "img" the drawing counts as a single picture for screen
  // readers, so its figures have to be in the label.
  std::string summary = "Devices per version: ";
  for (std::size_t i = 0; i < devices.size(); ++i)
    summary += (i ? "; " : "") + devices[i].version + " " + std::to_string(devices[i].lastDay) +
               " in the last day, " + std::to_string(devices[i].lastWeek) + " in the last week";
  std::string out = "<svg class=\"chart\" role=\"img\" viewBox=\"0 0 " + std::to_string(width) +
                    " " + std::to_string(height) + "\" aria-label=\"" + escape(summary) +
                    "\"><title>" + escape(summary) + "</title>";
  int y = 4;
  for (const auto& d : devices) {
    // Both bars use the same scale: with most = 200, a count of 50 gives 50 / 200 * 440 = 110
    // units.
    auto w = [&](std::int64_t n) {
      return std::to_string(static_cast<int>(
          std::lround(static_cast<double>(n) / static_cast<double>(most) * barWidth)));
    };
    std::string label = d.version.empty() ? "(none)" : d.version;
    if (label.size() > 16) label = label.substr(0, 15) + "…";
    out += "<text x=\"0\" y=\"" + std::to_string(y + 18) + "\" class=\"label\">" + escape(label) +
           "</text>";
    out += "<rect class=\"week\" x=\"" + std::to_string(labelWidth) + "\" y=\"" +
           std::to_string(y) + "\" width=\"" + w(d.lastWeek) + "\" height=\"12\"></rect>";
    // The weekly bar is 12 units high, so an offset of 14 leaves a gap of 2. The pair takes 26 of
    // the row's 34 units, and the rest separates the versions.
    out += "<rect class=\"day\" x=\"" + std::to_string(labelWidth) + "\" y=\"" +
           std::to_string(y + 14) + "\" width=\"" + w(d.lastDay) + "\" height=\"12\"></rect>";
    out += "<text x=\"" + std::to_string(labelWidth + barWidth + 8) + "\" y=\"" +
           std::to_string(y + 18) + "\" class=\"value\">" + std::to_string(d.lastDay) + " / " +
           std::to_string(d.lastWeek) + "</text>";
    y += rowHeight;
  }
  // y now stands below the last row, in the 30 units that the height keeps for the legend.
  out += "<rect class=\"week\" x=\"0\" y=\"" + std::to_string(y + 6) +
         "\" width=\"12\" height=\"12\"></rect><text x=\"18\" y=\"" + std::to_string(y + 17) +
         "\" class=\"legend\">last week</text><rect class=\"day\" x=\"110\" y=\"" +
         std::to_string(y + 6) + "\" width=\"12\" height=\"12\"></rect><text x=\"128\" y=\"" +
         std::to_string(y + 17) + "\" class=\"legend\">last day</text></svg>";
  return out;
}

std::string infoPlistLines(const std::string& key, const std::string& serviceURL) {
  // Gives plain text, not page markup: keyPage escapes the whole of it so that the tags are shown
  // as text. Escaping here as well would show them wrongly.
  return "<key>KestrovaKey</key>\n<string>" + key +
         "</string>\n<!-- Only for a service of your own: -->\n<key>KestrovaServiceURL</key>\n"
         "<string>" +
         serviceURL + "</string>";
}

}  // namespace

// What a handler works with. request and params are references that hold only while the route
// runs, so a Context must not be kept. visitor and form are its own; form stays empty under page,
// which does not parse a body.
struct Dashboard::Context {
  const HttpRequest& request;
  const RouteParams& params;
  Visitor visitor;
  editor::Form form;
  std::string param(const char* name) const {
    // A route without this parameter gives an empty string. saveRule and auditPage use that to
    // tell their two routes apart.
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
  }
  // The name under which the storage is told of a change. The prefix keeps dashboard accounts
  // apart from the command line, which acts as "cli".
  Actor actor() const { return Actor{"account " + visitor.account.name}; }
};

// The later members read options_ and not the parameter, which has been moved from by then. As
// members are initialised in the order of their declaration, options_ has to be declared before
// them. install comes last, when the members its handlers use exist. Those handlers hold this, so
// the object must stay in place for as long as the router may call them.
Dashboard::Dashboard(Storage& storage, Router& router, DashboardOptions options)
    : storage_(storage),
      options_(std::move(options)),
      preview_(options_.preview),
      signInLimit_(options_.signInRate, options_.signInBurst),
      previewLimit_(options_.previewRate, options_.previewBurst) {
  install(router);
}

std::string Dashboard::clientAddress(const HttpRequest& request) const {
  // trustForwarded belongs on only behind a proxy that sets the forwarding headers itself.
  // Otherwise clients could name their own address, and the sign-in limit per address would mean
  // nothing.
  return request.originAddress(options_.trustForwarded);
}

bool Dashboard::secure(const HttpRequest& request) const {
  // True when the browser's own connection is https: either this server speaks TLS, or a trusted
  // proxy says that the outer side does. It decides on the Secure attribute of the cookies and on
  // the scheme shown with a new key.
  return options_.tls ||
         (options_.trustForwarded && request.header("x-forwarded-proto") == "https");
}

std::string Dashboard::sessionCookie(const std::string& value, long maxAge,
                                     const HttpRequest& r) const {
  // A maxAge of 0 makes the browser drop the cookie, which is how signOut clears it. Browsers
  // replace a cookie only when name and path agree, so both uses must go through here. HttpOnly
  // keeps the id away from scripts, and Secure is added only over https, since a plain connection
  // could not use such a cookie.
  return std::string(kSessionCookie) + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAge) +
         "; HttpOnly; SameSite=Strict" + (secure(r) ? "; Secure" : "");
}

std::optional<Dashboard::Visitor> Dashboard::visitor(const HttpRequest& request) {
  const std::string id = html::cookie(request, kSessionCookie);
  if (!isToken(id)) return std::nullopt;
  // The cookie holds the id, the storage only its SHA-256, so the stored table alone opens no
  // session. The current time is passed along so that the lookup can take the session's end into
  // account.
  auto session = storage_.findSession(sha256Hex(id), nowSeconds());
  if (!session) return std::nullopt;
  auto account = storage_.accountById(session->accountId);
  // A session whose account can no longer be found counts as signed out.
  if (!account) return std::nullopt;
  return Visitor{std::move(*account), std::move(*session)};
}

std::optional<App> Dashboard::ownedApp(const Context& c) {
  auto app = storage_.findApp(c.param("bundle"));
  // An app of someone else and one without an owner look the same to the caller as a missing one,
  // so the 404 pages do not reveal which identifiers are registered. Administrators get no
  // exception.
  if (!app || !app->owner || *app->owner != c.visitor.account.id) return std::nullopt;
  return app;
}

RouteHandler Dashboard::page(Page handler) {
  // The handler is copied into the closure, because the router keeps the closure long after this
  // call has returned.
  return [this, handler](const HttpRequest& r, const RouteParams& p) -> HttpResponse {
    try {
      auto v = visitor(r);
      // A visitor without a session is sent to sign in before any handler runs, so handlers can
      // count on c.visitor.
      if (!v) return html::redirect("/sign-in");
      return handler(Context{r, p, std::move(*v), {}});
    } catch (const StorageUnavailable&) {
      // v is out of scope here and may never have been loaded, so the error page is built without
      // a visitor.
      return errorPage(nullptr, 503, "Unavailable", "The service cannot read its database.");
    }
  };
}

RouteHandler Dashboard::change(Page handler) {
  return [this, handler](const HttpRequest& r, const RouteParams& p) -> HttpResponse {
    try {
      auto v = visitor(r);
      // Refused rather than redirected: a redirect to the sign-in page would silently drop the
      // posted form. The session comes first because the token check further down compares with
      // it.
      if (!v)
        return errorPage(nullptr, 403, "Signed out", "Sign in again, then repeat the change.");
      if (fromAnotherSite(r))
        return errorPage(&*v, 403, "Refused", "A change must come from the dashboard itself.");
      auto form = html::parseForm(r.body);
      // The body has to be parsed before the token is known, since an ordinary form carries it as
      // a field.
      if (!form) return errorPage(&*v, 400, "Bad form", "The form could not be read.");
      std::string token(r.header("x-csrf-token"));
      // A header, as a script can send it, takes precedence; the field is read only when the
      // header is missing or empty.
      if (token.empty()) token = field(*form, "csrf");
      // The comparison takes the same time wherever the two differ, so response times do not tell
      // how much of a guess was right.
      if (!constantTimeEqual(token, v->session.csrfToken))
        return errorPage(&*v, 403, "Refused",
                         "The form has expired or did not come from this dashboard: reload the "
                         "page and repeat the change.");
      // Only here does the handler run, after session, origin, form and token have all been
      // accepted. The form is moved into the context, so handlers must read c.form and need not
      // parse the body again.
      return handler(Context{r, p, std::move(*v), std::move(*form)});
    } catch (const StorageUnavailable&) {
      return errorPage(nullptr, 503, "Unavailable", "The service cannot reach its database.");
    }
  };
}

void Dashboard::install(Router& router) {
  // Makes a member function into the callable that page and change take. appsPage, accountPage and
  // accountsPage have more parameters, with defaults that a member pointer cannot supply, so the
  // GET routes reach them through lambdas of their own.
  auto on = [this](HttpResponse (Dashboard::*f)(const Context&)) {
    return [this, f](const Context& c) { return (this->*f)(c); };
  };
  router.add("GET", "/assets/dashboard.css", [](auto&, auto&) {
    return html::asset("text/css; charset=utf-8", dashboardAsset("dashboard.css"));
  });
  router.add("GET", "/assets/dashboard.js", [](auto&, auto&) {
    return html::asset("text/javascript; charset=utf-8", dashboardAsset("dashboard.js"));
  });
  // Not wrapped by page, as it must answer visitors without a session too, so it catches the
  // storage failure itself.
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
  // Sign-out is not wrapped by change, which would answer 403 to a visitor whose session has
  // already ended.
  router.add("POST", "/sign-out", [this](const HttpRequest& r, auto&) { return signOut(r); });
  router.add("GET", "/apps", page([this](const Context& c) { return appsPage(c); }));
  router.add("POST", "/apps", change(on(&Dashboard::addApp)));
  router.add("GET", "/apps/:bundle", page(on(&Dashboard::appPage)));
  router.add("POST", "/apps/:bundle/key", change(on(&Dashboard::rotateKey)));
  router.add("POST", "/apps/:bundle/delete", change(on(&Dashboard::removeApp)));
  router.add("GET", "/apps/:bundle/icon.png", page(on(&Dashboard::icon)));
  router.add("GET", "/apps/:bundle/rules", page(on(&Dashboard::rulesPage)));
  router.add("POST", "/apps/:bundle/rules", change(on(&Dashboard::saveRule)));
  // This path also fits /rules/:id below, where ruleId refuses "new" and the answer would be 404,
  // so this route must be the one that is chosen for it.
  router.add("GET", "/apps/:bundle/rules/new", page(on(&Dashboard::newRule)));
  router.add("GET", "/apps/:bundle/rules/:id", page(on(&Dashboard::editRule)));
  router.add("POST", "/apps/:bundle/rules/:id", change(on(&Dashboard::saveRule)));
  // The id may be "new" here, for a rule that has not been saved yet.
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
  // A well-formed token from the cookie is used again, so sign-in pages open in several tabs all
  // keep working. A new token for each view would replace the cookie and leave the earlier forms
  // with the wrong one.
  if (!isToken(token)) token = randomToken();
  std::string body =
      "<div class=\"narrow\"><h1>Sign in</h1>" + alert(message) +
      "<form method=\"post\" action=\"/sign-in\" class=\"stack\"><input type=\"hidden\" "
      "name=\"csrf\" value=\"" +
      escape(token) +
      "\"><div class=\"field\"><label for=\"name\">Account name</label><input id=\"name\" "
      "name=\"name\" autocomplete=\"username\" autocapitalize=\"none\" spellcheck=\"false\" "
      "required value=\"" +
      escape(name) +
      "\"></div><div class=\"field\"><label for=\"password\">Password</label><input "
      "id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" "
      "required></div><button type=\"submit\" class=\"primary\">Sign in</button></form>"
      "<p class=\"hint\">Accounts are made by an administrator: <code>kestrova-service admin "
      "create NAME</code> for the first.</p></div>";
  HttpResponse r = html::page(status, layout({"Sign in", nullptr, ""}, body));
  // Limited to the sign-in path, so other pages never receive it. After an hour the browser drops
  // it, and a form still open then is answered as expired.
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
    // With no session yet, the form's token is compared with the one in the cookie. isToken has to
    // come first: without it, a missing cookie and a missing field would be two equal empty
    // strings and pass.
    if (fromAnotherSite(request) || !isToken(cookieToken) ||
        !constantTimeEqual(field(*form, "csrf"), cookieToken))
      return signInPage(request, 403, "The sign-in form had expired: please sign in again.",
                        rawName);
    // Asked before any database or hashing work, so a run of attempts from one address is turned
    // away cheaply. Each attempt that gets this far is put to the limiter, whether or not its
    // password is right.
    if (!signInLimit_.allow(clientAddress(request))) {
      HttpResponse r = signInPage(
          request, 429, "Too many sign-in attempts from this address: wait a minute.", rawName);
      r.headers.emplace_back("Retry-After", "60");
      return r;
    }
    const std::int64_t now = nowSeconds();
    // A malformed name is not refused at once. It goes through the same steps as an unknown
    // account and gets the same answer as a wrong password. Its failures are counted under at most
    // its first 64 bytes, which bounds what is stored.
    auto name = accountName(rawName);
    // Failed attempts are counted per name in the database: every service process sees them.
    const std::string counted = name.value_or(rawName.substr(0, 64));
    // Tested before the password, so once the number is reached even the right password is refused
    // until enough failures are older than the window. With a window of 900 seconds the page says
    // 15 minutes and Retry-After says 900.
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
    bool ok = false;
    // The length test keeps oversized input away from the hashing. The other branch gives no
    // result that is used: it spends effort on a missing account as well, so that response times
    // do not tell which names exist.
    if (account && password.size() <= kMaxPassword)
      ok = verifyPassword(account->passwordHash, password);
    else
      verifyNothing(password.substr(0, kMaxPassword));
    if (!ok) {
      // Noted under the same key that is counted above; a different spelling here would leave the
      // limit without effect. The message does not say which of the two was wrong.
      storage_.noteSignInFailure(counted, now);
      return signInPage(request, 401, "The account name or the password is wrong.", rawName);
    }
    // name has a value here: ok is true only when an account was found, and that lookup needs a
    // valid name. Earlier failures are forgotten, so occasional typing errors do not add up.
    storage_.clearSignInFailures(*name);
    // A new session id at every sign-in; whatever session the browser brought is ended.
    const std::string old = html::cookie(request, kSessionCookie);
    if (isToken(old)) storage_.removeSession(sha256Hex(old));
    const std::string id = randomToken();
    // The storage gets the hash of the id, and the id itself goes out in the cookie. The form
    // token is a separate random value because it appears in pages. The session ends after
    // sessionLifetime, the same span that the cookie gets.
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
    // Three outcomes: a matching token ends the session, a live session with a wrong or unreadable
    // form is refused and stays, and no session at all goes straight on to the redirect, so
    // signing out twice does no harm.
    if (v && form && !fromAnotherSite(request) &&
        constantTimeEqual(field(*form, "csrf"), v->session.csrfToken))
      storage_.removeSession(v->session.idHash);
    else if (v)
      return errorPage(&*v, 403, "Refused", "Reload the page and sign out again.");
    HttpResponse r = html::redirect("/sign-in");
    // An empty value with an age of 0 removes the cookie from the browser, even when the session
    // had gone before.
    r.headers.emplace_back("Set-Cookie", sessionCookie("", 0, request));
    return r;
  } catch (const StorageUnavailable&) {
    return errorPage(nullptr, 503, "Unavailable", "The service cannot reach its database.");
  }
}

// Apps.

HttpResponse Dashboard::appsPage(const Context& c, int status, const std::string& error,
                                 const std::string& bundle, const std::string& name) {
  std::string body = "<h1>Your apps</h1>" + alert(error);
  std::vector<App> mine;
  // The list holds the apps of all accounts, so it is filtered by owner here. Administrators too
  // see only their own.
  for (App& a : storage_.listApps())
    if (a.owner && *a.owner == c.visitor.account.id) mine.push_back(std::move(a));
  if (mine.empty()) {
    body += "<p>No apps yet: add the first below.</p>";
  } else {
    body += "<ul class=\"cards\">";
    for (const App& a : mine)
      body += "<li class=\"card\"><a href=\"" + escape(appPath(a)) + "\"><strong>" +
              escape(a.name) + "</strong><span class=\"mono\">" + escape(a.bundleId) +
              "</span></a><span class=\"hint\">added " + escape(formatTime(a.createdAt)) +
              "</span></li>";
    body += "</ul>";
  }
  // addApp comes back here with what was typed when it turns a form down, so bundle and name
  // refill the fields and the visitor need not start again.
  body +=
      "<section aria-labelledby=\"add-heading\"><h2 id=\"add-heading\">Add an app</h2><form "
      "method=\"post\" action=\"/apps\" class=\"stack narrow\">" +
      csrfField(c.visitor) +
      "<div class=\"field\"><label for=\"bundle_id\">Bundle identifier</label><input "
      "id=\"bundle_id\" name=\"bundle_id\" required autocapitalize=\"none\" "
      "spellcheck=\"false\" placeholder=\"com.example.app\" aria-describedby=\"bundle-hint\" "
      "value=\"" +
      escape(bundle) +
      "\"><p class=\"hint\" id=\"bundle-hint\">As in the app's Info.plist "
      "(CFBundleIdentifier).</p></div><div class=\"field\"><label "
      "for=\"app_name\">Name</label><input id=\"app_name\" name=\"name\" value=\"" +
      escape(name) +
      "\"></div><button type=\"submit\" class=\"primary\">Add the app</button></form></section>";
  return html::page(status, layout({"Apps", &c.visitor, "apps"}, body));
}

HttpResponse Dashboard::addApp(const Context& c) {
  const std::string bundle = field(c.form, "bundle_id");
  std::string name = field(c.form, "name");
  if (!isBundleId(bundle))
    return appsPage(c, 422,
                    "A bundle identifier has 1 to 255 characters of A-Z, a-z, 0-9, '.', '-' and "
                    "'_'.",
                    bundle, name);
  if (name.size() > 200) return appsPage(c, 422, "A name has at most 200 bytes.", bundle, name);
  // A name is optional; without one the bundle identifier serves, so an app always has something
  // to show as its title.
  if (name.empty()) name = bundle;
  const std::string key = newDeveloperKey();
  try {
    // Only the key's hash is stored, so this response is the one chance to show the key. That is
    // why a page is returned here and not a redirect, which would lose it.
    App app = storage_.createApp(bundle, name, sha256Hex(key), c.actor(), c.visitor.account.id);
    return keyPage(c, app, key, false);
  } catch (const StorageConflict&) {
    // Whether the identifier is free is left to the storage to decide. A lookup beforehand would
    // leave a gap in which another request could take it.
    return appsPage(c, 409, "An app with this bundle identifier exists already.", bundle, name);
  }
}

HttpResponse Dashboard::keyPage(const Context& c, const App& app, const std::string& key,
                                bool rotated) {
  const std::string host(c.request.header("host"));
  // Built from the Host header, so the lines name the service by the address this browser used.
  // Seen through an internal name or a loopback address, they will carry that one.
  const std::string serviceURL =
      std::string(secure(c.request) ? "https" : "http") + "://" + host + "/api/";
  std::string body =
      "<h1>" + escape(rotated ? "A new key for " + app.name : app.name + " added") + "</h1>" +
      alert(std::string("This is the only time the key is shown: the service keeps "
                        "only its hash.") +
                (rotated ? " The old key no longer works." : ""),
            "info") +
      "<h2>Developer key</h2><p><code id=\"developer-key\" class=\"key\">" + escape(key) +
      "</code> <button type=\"button\" class=\"secondary\" data-copy=\"developer-key\" "
      "hidden>Copy the key</button></p><h2>The lines for the app's Info.plist</h2>"
      "<pre id=\"plist-lines\" class=\"code\">" +
      escape(infoPlistLines(key, serviceURL)) +
      "</pre><p><button type=\"button\" class=\"secondary\" "
      "data-copy=\"plist-lines\" hidden>Copy the lines</button></p><p "
      "class=\"hint\">KestrovaServiceURL points the library at this service; leave it out "
      "for the hosted one. The library takes an https address there and ignores any "
      "other.</p>" +
      (secure(c.request)
           ? std::string()
           : alert("This dashboard is reached over plain http: put the service behind TLS "
                   "before apps use it (KESTROVA_SERVICE_URL points tools and tests at a "
                   "loopback address).",
                   "warning")) +
      "<p><a class=\"button\" href=\"" + escape(appPath(app)) + "\">Go to " + escape(app.name) +
      "</a></p>";
  // A new app was created, hence 201; a changed key creates nothing and gets 200.
  return html::page(rotated ? 200 : 201, layout({"Developer key", &c.visitor, "apps"}, body));
}

HttpResponse Dashboard::appPage(const Context& c) {
  auto app = ownedApp(c);
  if (!app) return errorPage(&c.visitor, 404, "No such app", "You have no app of that name.");
  // Counts still gathered in memory are written first, so that the figures read below include the
  // latest check-ins. The callback is optional, and without it the page shows what the storage
  // already has.
  if (options_.flushCounts) options_.flushCounts();
  const std::int64_t now = nowSeconds();
  AppStats stats = storage_.stats(app->id, now);
  auto fonts = storage_.latestFonts(app->id);
  auto iconInfo = storage_.latestIcon(app->id);
  auto rules = storage_.listRules(app->id);
  std::string body = "<div class=\"app-head\">";
  if (iconInfo)
    body += "<img class=\"app-icon\" src=\"" + escape(appPath(*app, "/icon.png")) +
            "\" alt=\"The app's icon\" width=\"60\" height=\"60\">";
  body += "<div><h1>" + escape(app->name) + "</h1><p class=\"mono\">" + escape(app->bundleId) +
          "</p></div></div>";
  body += "<nav aria-label=\"App\" class=\"tabs\"><ul><li><a href=\"" +
          escape(appPath(*app, "/rules")) + "\">Rules (" + std::to_string(rules.size()) +
          ")</a></li><li><a href=\"" + escape(appPath(*app, "/rules/new")) +
          "\">Freeze a version</a></li><li><a href=\"" + escape(appPath(*app, "/audit")) +
          "\">Audit log</a></li></ul></nav>";

  body +=
      "<section aria-labelledby=\"devices-heading\"><h2 id=\"devices-heading\">Devices per "
      "version</h2>" +
      devicesChart(stats.devices);
  // The chart's figures again as a table, with the version names in full where the chart shortens
  // them.
  if (!stats.devices.empty()) {
    body +=
        "<table><caption>Devices seen per version</caption><thead><tr><th "
        "scope=\"col\">Version</th><th scope=\"col\" class=\"num\">Last day</th><th "
        "scope=\"col\" class=\"num\">Last week</th></tr></thead><tbody>";
    for (const auto& d : stats.devices)
      body += "<tr><td class=\"mono\">" + escape(d.version) + "</td><td class=\"num\">" +
              number(d.lastDay) + "</td><td class=\"num\">" + number(d.lastWeek) + "</td></tr>";
    body += "</tbody></table>";
  }
  body += "</section>";

  body +=
      "<section aria-labelledby=\"seen-heading\"><h2 id=\"seen-heading\">Versions and builds "
      "seen</h2>";
  if (stats.checkIns.empty()) {
    body += "<p>No check-ins yet. Once the app carries its key, each launch checks in.</p>";
  } else {
    body +=
        "<table><thead><tr><th scope=\"col\">Version</th><th scope=\"col\">Build</th><th "
        "scope=\"col\" class=\"num\">Check-ins</th><th scope=\"col\">Answered by</th></tr>"
        "</thead><tbody>";
    for (const auto& v : stats.checkIns) {
      // Worked out from the present rules and the present time. The column therefore says what
      // such a check-in would get now, not what the counted ones were given.
      const Rule* match = firstMatch(rules, v.version, v.build, now);
      body += "<tr><td class=\"mono\">" + escape(v.version) + "</td><td class=\"mono\">" +
              escape(v.build) + "</td><td class=\"num\">" + number(v.checkIns) + "</td><td>" +
              (match ? "rule " + std::to_string(match->position) + ": " + ruleKind(*match)
                     : std::string("no rule: not frozen")) +
              "</td></tr>";
    }
    body += "</tbody></table>";
  }
  if (stats.refusedKey > 0)
    body += "<p class=\"notice warning\">" + number(stats.refusedKey) +
            " check-ins came with a wrong key and were answered as not frozen.</p>";
  body += "</section>";

  body +=
      "<section aria-labelledby=\"uploads-heading\"><h2 id=\"uploads-heading\">What the "
      "devices sent</h2><ul>";
  if (fonts) {
    auto list = platform::JSONSerialization::read(fonts->fonts, nullptr);
    // A stored list that does not parse or is not an array counts as 0 names, so a damaged upload
    // does not break the page.
    std::size_t n = list && list->array() ? list->array()->size() : 0;
    body += "<li>" + number(static_cast<std::int64_t>(n)) + " font names, from version " +
            escape(fonts->appVersion) + ", " + escape(formatTime(fonts->receivedAt)) +
            ": the editor offers them.</li>";
  } else {
    body += "<li>No font list yet: a rule that asks for it gets one from the next device.</li>";
  }
  body += iconInfo ? "<li>The icon, from version " + escape(iconInfo->appVersion) + ", " +
                         escape(formatTime(iconInfo->receivedAt)) + ".</li>"
                   : "<li>No icon yet: a rule that asks for it gets it from the next device.</li>";
  body += "</ul></section>";

  body +=
      "<section aria-labelledby=\"key-heading\"><h2 id=\"key-heading\">Developer key</h2><p>"
      "The service keeps only the key's hash. A new key stops the old one at once: every "
      "installed app with the old key is then answered as not frozen.</p><form "
      "method=\"post\" action=\"" +
      escape(appPath(*app, "/key")) + "\">" + csrfField(c.visitor) +
      "<button type=\"submit\" class=\"secondary\">Make a new key</button></form></section>";
  body +=
      "<section aria-labelledby=\"remove-heading\"><h2 id=\"remove-heading\">Remove the "
      "app</h2><form method=\"post\" action=\"" +
      escape(appPath(*app, "/delete")) + "\" class=\"stack narrow\">" + csrfField(c.visitor) +
      "<div class=\"field\"><label for=\"confirm\">Type the bundle identifier to remove the app "
      "with its rules and counts</label><input id=\"confirm\" name=\"confirm\" "
      "autocomplete=\"off\" autocapitalize=\"none\" spellcheck=\"false\"></div><button "
      "type=\"submit\" class=\"danger\">Remove the app</button></form></section>";
  return html::page(200, layout({app->name, &c.visitor, "apps"}, body));
}

HttpResponse Dashboard::rotateKey(const Context& c) {
  auto app = ownedApp(c);
  if (!app) return errorPage(&c.visitor, 404, "No such app", "You have no app of that name.");
  const std::string key = newDeveloperKey();
  // The app can be removed between the ownership test and this write. The result tells, and the
  // new key is then not shown, since it would belong to nothing.
  if (!storage_.setKeyHash(app->bundleId, sha256Hex(key), c.actor()))
    return errorPage(&c.visitor, 404, "No such app", "The app was removed meanwhile.");
  // The hash has been replaced by now. If this page is lost on the way, the key cannot be shown
  // again and another one has to be made.
  return keyPage(c, *app, key, true);
}

HttpResponse Dashboard::removeApp(const Context& c) {
  auto app = ownedApp(c);
  if (!app) return errorPage(&c.visitor, 404, "No such app", "You have no app of that name.");
  // The comparison is exact, including upper and lower case, and is made on the server, so a form
  // sent without the identifier removes nothing.
  if (field(c.form, "confirm") != app->bundleId)
    return errorPage(&c.visitor, 422, "Not removed",
                     "Type the bundle identifier exactly to remove the app.");
  storage_.removeApp(app->bundleId, c.actor());
  return html::redirect("/apps");
}

HttpResponse Dashboard::icon(const Context& c) {
  auto app = ownedApp(c);
  // A missing app, one of someone else and an app without an icon all take the same path to the
  // 404 below.
  auto png = app ? storage_.latestIcon(app->id) : std::nullopt;
  if (!png) return errorPage(&c.visitor, 404, "No icon", "No icon has been uploaded.");
  HttpResponse r;
  r.contentType = "image/png";
  r.body = std::move(png->png);
  // The bytes were uploaded by devices, so the headers restrict what a browser does with them:
  // nosniff keeps it to the PNG type, and the sandboxed policy keeps anything active from running
  // if the address is opened by itself. "no-cache" lets the browser keep a copy but makes it ask
  // before each use, so a newer icon appears.
  r.headers.emplace_back("Cache-Control", "private, no-cache");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; sandbox");
  r.headers.emplace_back("Content-Disposition", "inline; filename=\"icon.png\"");
  return r;
}

// Rules.

HttpResponse Dashboard::rulesPage(const Context& c) {
  auto app = ownedApp(c);
  if (!app) return errorPage(&c.visitor, 404, "No such app", "You have no app of that name.");
  auto rules = storage_.listRules(app->id);
  std::string body = "<p class=\"crumbs\"><a href=\"" + escape(appPath(*app)) + "\">" +
                     escape(app->name) +
                     "</a></p><h1>Rules</h1><p>A check-in is answered by the "
                     "first rule that matches its version and build; without one the app is not "
                     "frozen.</p><p><a class=\"button primary\" href=\"" +
                     escape(appPath(*app, "/rules/new")) + "\">Add a rule</a></p>";
  if (rules.empty()) {
    body += "<p>No rules: every version runs freely.</p>";
  } else {
    body += "<ol class=\"rules\">";
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const Rule& r = rules[i];
      const std::string id = std::to_string(r.id);
      const std::string base = appPath(*app, "/rules/" + id);
      // Each button is a form of its own with its own token, because moving a rule is a change and
      // must be a POST. It is disabled where there is no place to move to: up for the first rule,
      // down for the last.
      auto moveButton = [&](const char* to, const char* text, bool enabled) {
        return std::string("<form method=\"post\" action=\"") + escape(base + "/move") + "\">" +
               csrfField(c.visitor) + "<input type=\"hidden\" name=\"to\" value=\"" + to +
               "\"><button type=\"submit\" class=\"secondary\"" + (enabled ? "" : " disabled") +
               " aria-label=\"Move rule " + std::to_string(r.position) + " " + text + "\">" +
               (std::string(to) == "up" ? "↑ Up" : "↓ Down") + "</button></form>";
      };
      // saveRule and moveRule redirect to "#rule-" and the id, which brings the browser back to
      // this item. The negative tabindex lets the item take the focus without adding it to the tab
      // order.
      body += "<li class=\"rule\" id=\"rule-" + id +
              "\" tabindex=\"-1\"><div class=\"rule-head\">"
              "<span class=\"position\">" +
              std::to_string(r.position) + "</span><span class=\"kind kind-" +
              escape(ruleKind(r) == "Screen"  ? "screen"
                     : ruleKind(r) == "Alert" ? "alert"
                                              : "other") +
              "\">" + escape(ruleKind(r)) +
              "</span></div><dl><dt>Versions</dt><dd class=\"mono\">" + escape(r.versions) +
              "</dd><dt>Builds</dt><dd class=\"mono\">" + escape(r.builds) +
              "</dd><dt>Starts</dt><dd>" +
              (r.startsAt ? escape(formatTime(*r.startsAt)) : std::string("at once")) +
              "</dd><dt>Asks for</dt><dd>" +
              (r.askFonts || r.askIcon
                   ? std::string(r.askFonts ? "fonts" : "") +
                         (r.askFonts && r.askIcon ? ", " : "") + (r.askIcon ? "icon" : "")
                   : std::string("nothing")) +
              "</dd></dl><div class=\"rule-actions\">" + moveButton("up", "up", i > 0) +
              moveButton("down", "down", i + 1 < rules.size()) + "<a class=\"button\" href=\"" +
              escape(base) + "\" aria-label=\"Edit rule " + std::to_string(r.position) +
              "\">Edit</a><form method=\"post\" action=\"" + escape(base + "/delete") + "\">" +
              csrfField(c.visitor) +
              "<button type=\"submit\" class=\"danger\" aria-label=\"Remove rule " +
              std::to_string(r.position) + "\">Remove</button></form></div></li>";
    }
    body += "</ol>";
  }
  return html::page(200, layout({"Rules of " + app->name, &c.visitor, "apps"}, body));
}

HttpResponse Dashboard::editorPage(const Context& c, const App& app, const Rule* rule,
                                   const editor::Form& values, int status,
                                   std::vector<editor::Problem> problems) {
  // The names come from the latest list that the app's devices sent; entries that are not strings
  // are passed over.
  std::vector<std::string> fontNames;
  auto fonts = storage_.latestFonts(app.id);
  if (fonts)
    if (auto list = platform::JSONSerialization::read(fonts->fonts, nullptr); list && list->array())
      for (const Value& f : *list->array())
        if (f.isString()) fontNames.push_back(*f.string());
  std::sort(fontNames.begin(), fontNames.end());
  const Value configuration = editor::configurationOf(values);
  // Null, not an empty list, when no font list has been sent: the names are then not checked at
  // all, as the hint further down tells the user. An empty list would say that the app has no
  // fonts.
  auto found = editor::checkProblems(configuration, fonts ? &fontNames : nullptr,
                                     editor::previewScreen(values));
  // The problems passed in by the caller come first, and those found in the configuration follow.
  problems.insert(problems.end(), found.begin(), found.end());

  editor::View view;
  // Until it is saved, a rule goes by "new" in the preview path, which previewPage understands.
  // Saving it posts to /rules without an id, which is how saveRule knows to add and not to
  // replace.
  const std::string id = rule ? std::to_string(rule->id) : "new";
  view.action = rule ? appPath(app, "/rules/" + id) : appPath(app, "/rules");
  view.previewAction = appPath(app, "/preview");
  view.pageAction = appPath(app, "/rules/" + id + "/preview");
  view.csrf = c.visitor.session.csrfToken;
  view.values = values;
  view.problems = problems;
  // The view only points at this local list, so it has to be rendered before the function returns.
  view.fonts = &fontNames;
  view.saved = rule != nullptr;
  view.configurationJSON = pretty(configuration);
  // The picture is rendered while the page is built, so a preview is there without any script. It
  // travels inside the page as a data URL, and without a picture the note still goes to the
  // editor.
  PreviewResult picture = preview_.render(configuration, editor::previewScreen(values));
  if (picture.png) view.previewImage = "data:image/png;base64," + base64(*picture.png);
  view.previewNote = picture.note;

  std::string body = "<p class=\"crumbs\"><a href=\"" + escape(appPath(app)) + "\">" +
                     escape(app.name) + "</a> › <a href=\"" + escape(appPath(app, "/rules")) +
                     "\">Rules</a></p><div class=\"app-head\">";
  if (storage_.latestIcon(app.id))
    body += "<img class=\"app-icon\" src=\"" + escape(appPath(app, "/icon.png")) +
            "\" alt=\"The app's icon, as its devices uploaded it\" width=\"48\" height=\"48\">";
  body += "<h1>" +
          escape(rule ? "Rule " + std::to_string(rule->position) + " of " + app.name
                      : "A new rule for " + app.name) +
          "</h1></div>";
  if (!fonts)
    body +=
        "<p class=\"hint\">No font list from the app's devices yet: font names are not "
        "checked. Tick “Ask the devices for their font list” to get one.</p>";
  body += editor::render(view);
  return html::page(status, layout({rule ? "Edit a rule" : "New rule", &c.visitor, "apps"}, body));
}

HttpResponse Dashboard::newRule(const Context& c) {
  auto app = ownedApp(c);
  if (!app) return errorPage(&c.visitor, 404, "No such app", "You have no app of that name.");
  return editorPage(c, *app, nullptr, editor::newRuleForm(), 200, {});
}

HttpResponse Dashboard::editRule(const Context& c) {
  auto app = ownedApp(c);
  auto id = ruleId(c.param("id"));
  if (!app || !id) return errorPage(&c.visitor, 404, "No such rule", "You have no such rule.");
  // The id is looked for among this app's rules only. The id of a rule in another app therefore
  // gives 404, even though such a rule exists.
  for (const Rule& r : storage_.listRules(app->id))
    if (r.id == *id) return editorPage(c, *app, &r, editor::formOf(r), 200, {});
  return errorPage(&c.visitor, 404, "No such rule", "You have no such rule.");
}

HttpResponse Dashboard::saveRule(const Context& c) {
  auto app = ownedApp(c);
  if (!app) return errorPage(&c.visitor, 404, "No such app", "You have no app of that name.");
  std::optional<Rule> existing;
  // Two routes lead here. Without an id a rule is added; with one, it must be found among this
  // app's rules. An unknown or malformed id ends in 404 and never turns into a new rule.
  if (!c.param("id").empty()) {
    auto id = ruleId(c.param("id"));
    if (id)
      for (const Rule& r : storage_.listRules(app->id))
        if (r.id == *id) existing = r;
    if (!existing) return errorPage(&c.visitor, 404, "No such rule", "You have no such rule.");
  }
  std::vector<editor::Problem> problems;
  // Reading the form is the first of two stages: it turns fields into values and reports those it
  // cannot read. Only when it gives an input does makeRuleDefinition check the rule, so a refusal
  // can come from either stage.
  auto input = editor::ruleInputOf(c.form, &problems);
  std::vector<std::string> fontNames;
  auto fonts = storage_.latestFonts(app->id);
  if (fonts)
    if (auto list = platform::JSONSerialization::read(fonts->fonts, nullptr); list && list->array())
      for (const Value& f : *list->array())
        if (f.isString()) fontNames.push_back(*f.string());
  std::optional<RuleDefinition> definition;
  if (input) {
    std::vector<std::string> refused;
    definition = makeRuleDefinition(*input, fonts ? &fontNames : nullptr, &refused);
    // The editor shows the check's findings beside their fields; anything else goes on top.
    for (const std::string& why : refused)
      if (why.rfind("$.", 0) != 0) problems.push_back({"", why, true});
  }
  if (!definition) {
    // Each reason may have been held back above as belonging to a field. This line makes sure that
    // a refused save says so at the top of the page.
    if (problems.empty())
      problems.push_back({"", "the rule is not saved: see the notes beside the fields", true});
    // The submitted form goes back into the editor, so nothing typed is lost. Passing the existing
    // rule keeps the next save aimed at it; null keeps it a new one.
    return editorPage(c, *app, existing ? &*existing : nullptr, c.form, 422, problems);
  }
  std::int64_t id;
  if (existing) {
    // The rule can be removed by someone else after the lookup above. It is then reported as gone
    // and not added again.
    if (!storage_.replaceRule(existing->id, *definition, c.actor()))
      return errorPage(&c.visitor, 404, "No such rule", "The rule was removed meanwhile.");
    id = existing->id;
  } else {
    id = storage_.addRule(app->id, *definition, 0, c.actor()).id;
  }
  // After a redirect, reloading the page repeats only the reading and does not post the rule a
  // second time.
  return html::redirect(appPath(*app, "/rules#rule-" + std::to_string(id)));
}

HttpResponse Dashboard::previewPage(const Context& c) {
  auto app = ownedApp(c);
  if (!app) return errorPage(&c.visitor, 404, "No such app", "You have no app of that name.");
  std::optional<Rule> existing;
  // The path holds "new" for an unsaved rule, unlike in saveRule, where the id is missing
  // altogether. Nothing is stored in either case; the rule is needed for the page's title and
  // addresses.
  if (c.param("id") != "new") {
    auto id = ruleId(c.param("id"));
    if (id)
      for (const Rule& r : storage_.listRules(app->id))
        if (r.id == *id) existing = r;
    if (!existing) return errorPage(&c.visitor, 404, "No such rule", "You have no such rule.");
  }
  std::vector<editor::Problem> problems;
  // Only the problems are wanted here; the input is dropped. The status stays 200 even with
  // problems, because showing them is what a preview is for.
  editor::ruleInputOf(c.form, &problems);
  return editorPage(c, *app, existing ? &*existing : nullptr, c.form, 200, problems);
}

HttpResponse Dashboard::previewJSON(const Context& c) {
  auto app = ownedApp(c);
  // From here on errors are JSON as well. The refusals made earlier by change are HTML pages, so a
  // caller has to look at the status before it parses the body.
  if (!app) return html::json(404, R"({"error":"no such app"})");
  // Counted per account and not per address, so people behind one address do not use up each
  // other's previews. It comes before the font list is read and the picture rendered.
  if (!previewLimit_.allow(std::to_string(c.visitor.account.id))) {
    HttpResponse r = html::json(429, R"({"error":"too many previews; wait a moment"})");
    r.headers.emplace_back("Retry-After", "1");
    return r;
  }
  std::vector<editor::Problem> problems;
  editor::ruleInputOf(c.form, &problems);
  std::vector<std::string> fontNames;
  auto fonts = storage_.latestFonts(app->id);
  if (fonts)
    if (auto list = platform::JSONSerialization::read(fonts->fonts, nullptr); list && list->array())
      for (const Value& f : *list->array())
        if (f.isString()) fontNames.push_back(*f.string());
  // The same steps as in editorPage, with the result as JSON. The two have to change together, or
  // the live preview and the full page would disagree about the same form.
  const Value configuration = editor::configurationOf(c.form);
  auto found = editor::checkProblems(configuration, fonts ? &fontNames : nullptr,
                                     editor::previewScreen(c.form));
  problems.insert(problems.end(), found.begin(), found.end());
  PreviewResult picture = preview_.render(configuration, editor::previewScreen(c.form));
  platform::Array list;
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
  // A busy renderer gives 503, but the answer is complete apart from the picture: problems and
  // configuration can still be shown while the caller tries again.
  return html::json(picture.busy ? 503 : 200, compact(answer));
}

HttpResponse Dashboard::moveRule(const Context& c) {
  auto app = ownedApp(c);
  auto id = ruleId(c.param("id"));
  if (!app || !id) return errorPage(&c.visitor, 404, "No such rule", "You have no such rule.");
  const std::string to = field(c.form, "to");
  for (const Rule& r : storage_.listRules(app->id))
    if (r.id == *id) {
      // The target is "up", "down" or a number. For a rule at place 3, "up" gives 2, "down" gives
      // 4 and "1" gives 1; other text leaves it at 3.
      std::int64_t position = r.position;
      if (to == "up") position -= 1;
      if (to == "down") position += 1;
      if (auto n = ruleId(to)) position = *n;
      // A target below 1, as from "up" on the first rule, or an unchanged place writes nothing and
      // still leads back to the list.
      if (position >= 1 && position != r.position) storage_.moveRule(r.id, position, c.actor());
      return html::redirect(appPath(*app, "/rules#rule-" + std::to_string(r.id)));
    }
  return errorPage(&c.visitor, 404, "No such rule", "You have no such rule.");
}

HttpResponse Dashboard::removeRule(const Context& c) {
  auto app = ownedApp(c);
  auto id = ruleId(c.param("id"));
  if (!app || !id) return errorPage(&c.visitor, 404, "No such rule", "You have no such rule.");
  // Only a rule found in the visitor's own app is removed. Passing the id straight to the storage
  // would skip that test.
  for (const Rule& r : storage_.listRules(app->id))
    if (r.id == *id) {
      storage_.removeRule(r.id, c.actor());
      return html::redirect(appPath(*app, "/rules"));
    }
  return errorPage(&c.visitor, 404, "No such rule", "You have no such rule.");
}

// The audit log: the account's apps' entries since each app was made (an earlier app of the
// same bundle identifier, someone else's perhaps, stays out), and for administrators the
// accounts' own.

HttpResponse Dashboard::auditPage(const Context& c) {
  std::vector<AuditEntry> entries;
  std::string heading = "Audit log";
  std::string crumbs;
  // Both audit routes end here; the bundle parameter tells whether the page is about one app or
  // about all that the visitor owns.
  if (!c.param("bundle").empty()) {
    auto app = ownedApp(c);
    if (!app) return errorPage(&c.visitor, 404, "No such app", "You have no app of that name.");
    // The limit applies to what is read and the time test afterwards, so a page can hold fewer
    // than 200 entries.
    for (auto& e : storage_.audit(app->bundleId, kAuditRows))
      if (e.at >= app->createdAt) entries.push_back(std::move(e));
    heading = "Audit log of " + app->name;
    crumbs = "<p class=\"crumbs\"><a href=\"" + escape(appPath(*app)) + "\">" + escape(app->name) +
             "</a></p>";
  } else {
    // Maps each owned identifier to the time its app was made, so every entry needs one lookup
    // instead of a query.
    std::map<std::string, std::int64_t> mine;
    for (const App& a : storage_.listApps())
      if (a.owner && *a.owner == c.visitor.account.id) mine[a.bundleId] = a.createdAt;
    // The entries of all accounts come back together, so up to 5000 are read to find the visitor's
    // own. The loop stops as soon as 200 have been kept.
    for (auto& e : storage_.audit("", 5000)) {
      auto it = mine.find(e.bundleId);
      bool own = it != mine.end() && e.at >= it->second;
      if (own || (c.visitor.account.admin && e.bundleId.empty())) entries.push_back(std::move(e));
      if (entries.size() >= kAuditRows) break;
    }
  }
  std::string body = crumbs + "<h1>" + escape(heading) + "</h1>";
  if (entries.empty()) {
    body += "<p>Nothing yet.</p>";
  } else {
    body +=
        "<div class=\"scroll\"><table class=\"audit\"><thead><tr><th scope=\"col\">When "
        "(UTC)</th><th scope=\"col\">Who</th><th scope=\"col\">What</th><th "
        "scope=\"col\">App</th><th scope=\"col\">Detail</th></tr></thead><tbody>";
    for (const AuditEntry& e : entries) {
      // The detail is stored as JSON text. If it does not parse, the stored text itself is shown,
      // escaped, so the entry stays readable.
      auto detail = platform::JSONSerialization::read(e.detail, nullptr);
      body += "<tr><td class=\"nowrap\">" + escape(formatTime(e.at)) + "</td><td>" +
              escape(e.actor) + "</td><td class=\"mono\">" + escape(e.action) +
              "</td><td class=\"mono\">" + escape(e.bundleId) + "</td><td><details><summary>" +
              escape(auditSummary(detail ? &*detail : nullptr)) + "</summary><pre>" +
              escape(detail ? pretty(*detail) : e.detail) + "</pre></details></td></tr>";
    }
    body += "</tbody></table></div>";
  }
  return html::page(200, layout({heading, &c.visitor, "audit"}, body));
}

// Accounts.

HttpResponse Dashboard::accountPage(const Context& c, int status, const std::string& message,
                                    bool done) {
  // The hidden username field is for password managers, which need a name beside the new password
  // to update the right entry; changePassword does not read it.
  std::string body =
      "<div class=\"narrow\"><h1>Your account</h1><p>Signed in as <strong>" +
      escape(c.visitor.account.name) + "</strong>" +
      (c.visitor.account.admin ? " (administrator)" : "") + ".</p>" +
      alert(message, done ? "info" : "error") +
      "<h2>Change the password</h2><form method=\"post\" action=\"/account/password\" "
      "class=\"stack\">" +
      csrfField(c.visitor) +
      "<input type=\"text\" name=\"username\" autocomplete=\"username\" hidden value=\"" +
      escape(c.visitor.account.name) +
      "\"><div class=\"field\"><label for=\"current\">Current password</label><input "
      "id=\"current\" name=\"current\" type=\"password\" autocomplete=\"current-password\" "
      "required></div><div class=\"field\"><label for=\"new\">New password</label><input "
      "id=\"new\" name=\"new\" type=\"password\" autocomplete=\"new-password\" required "
      "minlength=\"" +
      std::to_string(kMinPassword) +
      "\" aria-describedby=\"new-hint\"><p class=\"hint\" id=\"new-hint\">At least " +
      std::to_string(kMinPassword) +
      " characters. Your other sessions end.</p></div><div class=\"field\"><label "
      "for=\"repeat\">New password again</label><input id=\"repeat\" name=\"repeat\" "
      "type=\"password\" autocomplete=\"new-password\" required></div><button type=\"submit\" "
      "class=\"primary\">Change the password</button></form></div>";
  return html::page(status, layout({"Account", &c.visitor, "account"}, body));
}

HttpResponse Dashboard::changePassword(const Context& c) {
  const std::string current = field(c.form, "current"), next = field(c.form, "new");
  // The present password is asked for again, so an open session alone is not enough to change it.
  // The length test stands first and keeps oversized input away from the hashing.
  if (current.size() > kMaxPassword || !verifyPassword(c.visitor.account.passwordHash, current))
    return accountPage(c, 403, "The current password is wrong.");
  if (next.size() < kMinPassword || next.size() > kMaxPassword)
    return accountPage(c, 422,
                       "A password has at least " + std::to_string(kMinPassword) + " characters.");
  // Compared on the server, so the check also holds when the browser runs no script. Nothing has
  // been written up to here.
  if (next != field(c.form, "repeat")) return accountPage(c, 422, "The two new passwords differ.");
  storage_.setPassword(c.visitor.account.id, hashPassword(next), c.actor());
  // Every other session of the account ends; this one goes on.
  storage_.removeSessions(c.visitor.account.id);
  // The session was read before the removal and is put back whole, with the same id hash and form
  // token, so the browser's cookie and its open forms stay valid. It must come second: created
  // first, it would be removed with the others.
  storage_.createSession(c.visitor.session);
  return accountPage(c, 200, "The password is changed.", true);
}

HttpResponse Dashboard::accountsPage(const Context& c, int status, const std::string& message) {
  // The answer has the status of a page that does not exist, though the text says whom it is for.
  if (!c.visitor.account.admin)
    return errorPage(&c.visitor, 404, "Not found", "This page is for administrators.");
  // The status picks the look of the message: 201 after an account is added shows it as
  // information, while 409 and 422 show it as an error.
  std::string body = "<h1>Accounts</h1>" + alert(message, status < 300 ? "info" : "error") +
                     "<table><thead><tr><th scope=\"col\">Name</th><th "
                     "scope=\"col\">Administrator</th><th scope=\"col\">Since</th></tr></thead>"
                     "<tbody>";
  for (const Account& a : storage_.listAccounts())
    body += "<tr><td>" + escape(a.name) + "</td><td>" + (a.admin ? "yes" : "no") + "</td><td>" +
            escape(formatTime(a.createdAt)) + "</td></tr>";
  body +=
      "</tbody></table><section aria-labelledby=\"new-account\"><h2 id=\"new-account\">Add an "
      "account</h2><form method=\"post\" action=\"/accounts\" class=\"stack narrow\">" +
      csrfField(c.visitor) +
      "<div class=\"field\"><label for=\"account-name\">Name</label><input id=\"account-name\" "
      "name=\"name\" required autocapitalize=\"none\" spellcheck=\"false\" "
      "autocomplete=\"off\" aria-describedby=\"account-name-hint\"><p class=\"hint\" "
      "id=\"account-name-hint\">1 to 64 of a-z, 0-9, '.', '_', '-', '@', '+'.</p></div><div "
      "class=\"field\"><label for=\"account-password\">First password</label><input "
      "id=\"account-password\" name=\"password\" type=\"password\" autocomplete=\"new-password\" "
      "required minlength=\"" +
      std::to_string(kMinPassword) +
      "\"></div><div class=\"field field-flag\"><input type=\"checkbox\" id=\"account-admin\" "
      "name=\"admin\"><label for=\"account-admin\">Administrator</label></div><button "
      "type=\"submit\" class=\"primary\">Add the account</button></form></section>";
  return html::page(status, layout({"Accounts", &c.visitor, "accounts"}, body));
}

HttpResponse Dashboard::addAccount(const Context& c) {
  // Tested again here, because a request can be posted without ever opening the page that holds
  // the form.
  if (!c.visitor.account.admin)
    return errorPage(&c.visitor, 404, "Not found", "This page is for administrators.");
  auto name = accountName(field(c.form, "name"));
  const std::string password = field(c.form, "password");
  if (!name)
    return accountsPage(c, 422, "A name has 1 to 64 of a-z, 0-9, '.', '_', '-', '@', '+'.");
  if (password.size() < kMinPassword || password.size() > kMaxPassword)
    return accountsPage(c, 422,
                        "A password has at least " + std::to_string(kMinPassword) + " characters.");
  try {
    // Browsers send a checkbox only when it is ticked, so an empty field means an ordinary account
    // and any text an administrator.
    storage_.createAccount(*name, hashPassword(password), !field(c.form, "admin").empty(),
                           c.actor());
  } catch (const StorageConflict&) {
    // The storage decides whether the name is free, so two requests for the same name at once
    // cannot both succeed. As with any refusal here, the page comes back with its fields empty.
    return accountsPage(c, 409, "An account of that name exists already.");
  }
  // The page is built after the account is stored, so its list already contains the new name.
  return accountsPage(c, 201, "The account " + *name + " is added.");
}

}  // namespace kestrova::server
