/*
 * Serves device check-ins, font and icon uploads and the admin API through one router and one
 * storage. Device requests pass the address limit, then parsing, then the key limit, and reach the
 * database only after that. Check-ins and refusals are counted in memory in stats_; a background
 * thread writes them out at intervals, and so do the destructor and the admin stats route. Storage
 * exceptions that leave a handler become responses in handle. Admin routes share a wrapper that
 * checks the token before their own code runs.
 */
#include "Service.hpp"

#include <cctype>

#include "Crypto.hpp"
#include "Multipart.hpp"
#include "Rules.hpp"
#include "platform/foundation/JSON.hpp"
#include "platform/foundation/UTF8.hpp"

namespace kestrova::server {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

constexpr std::size_t kMaxStatsText = 64;  // longer versions and builds are counted cut
constexpr std::size_t kMaxFonts = 10000;
constexpr std::size_t kMaxFontName = 256;
constexpr std::size_t kMaxField = 1024;

std::string write(const Value& v) {
  return platform::JSONSerialization::write(v, nullptr).value_or("{}");
}

HttpResponse ok(const Value& v, int status = 200) {
  return HttpResponse::json(status, write(v));
}
HttpResponse empty() {
  return HttpResponse::json(200, "{}");
}
HttpResponse tooMany() {
  auto r = HttpResponse::error(429, "too many requests");
  r.headers.emplace_back("Retry-After", "1");
  return r;
}
HttpResponse unavailable() {
  auto r = HttpResponse::error(503, "the service cannot read its database");
  r.headers.emplace_back("Retry-After", "5");
  return r;
}

// Absent and empty text look the same to callers, since both come back as an empty string.
std::string text(const Dictionary* d, const char* key) {
  const std::string* s = platform::findString(d, key);
  return s ? *s : std::string();
}

std::string clip(const std::string& s) {
  // The cut bounds how much text a client can put into the statistics. Two versions that differ
  // only after byte 64 are counted as one.
  return s.size() <= kMaxStatsText ? s : s.substr(0, kMaxStatsText);
}

bool isValidBundleId(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s) {
    // None of these characters needs percent-encoding and a slash is not among them, so a valid id
    // fits into the :bundle segment of the admin paths as it is.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool isValidText(const std::string& s, std::size_t max) {
  return s.size() <= max &&
         platform::isValidUTF8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

Value appToValue(const App& app) {
  return Dictionary{
      {"bundle_id", app.bundleId}, {"name", app.name}, {"created_at", formatTime(app.createdAt)}};
}

}  // namespace

// The limiters read options_, because the parameter has been moved from by then. Members are
// initialised in declaration order, so options_ must stay declared before both limiters.
Service::Service(Storage& storage, ServiceOptions options)
    : storage_(storage),
      options_(std::move(options)),
      perAddress_(options_.perAddressRate, options_.perAddressBurst),
      perKey_(options_.perKeyRate, options_.perKeyBurst) {
  // The handlers and the flusher thread capture this, so the object has to stay at one address for
  // its whole life.
  router_.add("POST", "/api/devices/log", [this](auto& r, auto&) { return checkIn(r); });
  router_.add("POST", "/api/apps/fonts", [this](auto& r, auto&) { return fonts(r); });
  router_.add("POST", "/api/apps/icons", [this](auto& r, auto&) { return icon(r); });
  router_.add("GET", "/health", [this](auto&, auto&) { return health(); });
  installAdmin();
  // Started in the body, once all members are initialised, because the thread uses the mutexes,
  // options_ and stats_ right away.
  flusher_ = std::thread([this] {
    std::unique_lock lock(stopMutex_);
    while (!stopping_) {
      // No predicate is needed: a spurious or early wake-up only causes one more flush.
      stopCondition_.wait_for(lock, options_.flushInterval);
      // The lock is released during the write, so a slow database does not keep the destructor
      // from setting stopping_. The flag is tested again before the next wait, so a notification
      // sent meanwhile is not missed.
      lock.unlock();
      flush();
      lock.lock();
    }
  });
}

Service::~Service() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopCondition_.notify_all();
  // The join comes before the last flush, so the thread no longer uses members that are about to
  // be destroyed. Requests must have ended by now too, or their counts would come after the final
  // write.
  flusher_.join();
  flush();
}

void Service::flush() {
  // The background thread and the stats route can call this at the same time. The lock keeps one
  // call's take, record and restore from mixing with another's.
  std::lock_guard lock(flushMutex_);
  StatsBatch batch = stats_.take();
  if (batch.empty()) return;
  try {
    storage_.record(batch, nowSeconds());
  } catch (const std::exception&) {
    stats_.restore(batch);  // written with the next batch once the database is back
  }
}

// Methods other than these three get a limit of 0, which leaves a GET no room for a body. Paths
// are compared as whole strings, without the splitting the router does.
std::size_t Service::bodyLimit(std::string_view method, std::string_view path) {
  if (method != "POST" && method != "PUT" && method != "DELETE") return 0;
  if (path == "/api/apps/icons") return kMaxIconBody;
  if (path == "/api/apps/fonts") return kMaxFontsBody;
  return kMaxJSONBody;
}

HttpResponse Service::handle(const HttpRequest& request) {
  try {
    // The general clause has to stay last, since clauses are tried in order and it would turn a
    // storage error derived from std::exception into a 500. A conflict's what() is sent to the
    // client, so its text must be fit to be read there; the other errors get fixed texts.
    return router_.dispatch(request);
  } catch (const StorageUnavailable&) {
    return unavailable();
  } catch (const StorageConflict& e) {
    return HttpResponse::error(409, e.what());
  } catch (const std::exception&) {
    return HttpResponse::error(500, "internal error");
  }
}

std::string Service::clientAddress(const HttpRequest& request) const {
  return request.originAddress(options_.trustForwardedFor);
}

bool Service::overAddressLimit(const HttpRequest& request) {
  return !perAddress_.allow(clientAddress(request));
}

bool Service::overKeyLimit(const std::string& key) {
  return !perKey_.allow(key);
}

std::optional<App> Service::authenticate(const std::string& bundleId, const std::string& key) {
  // Hashed before the lookup, so an unknown app costs the hash as well. Storage is given key
  // hashes when an app is created or its key changed, which is why hashes are compared here.
  const std::string presented = sha256Hex(key);
  auto app = storage_.findApp(bundleId);
  if (!app) {
    // App id 0 files a refusal that belongs to no known app. Callers see nullopt for an unknown
    // app and for a wrong key alike; only the statistics tell them apart.
    stats_.refusal(0, "unknown_app");
    return std::nullopt;
  }
  if (!constantTimeEqual(presented, app->keyHash)) {
    stats_.refusal(app->id, "wrong_key");
    return std::nullopt;
  }
  return app;
}

HttpResponse Service::checkIn(const HttpRequest& request) {
  // Comes before the body is parsed, so a request over the limit costs no JSON work.
  if (overAddressLimit(request)) return tooMany();
  std::string error;
  auto body = platform::JSONSerialization::read(request.body, &error, 8);
  if (!body || !body->isDictionary()) {
    stats_.refusal(0, "malformed");
    return HttpResponse::error(400, "a check-in is a JSON object");
  }
  const Dictionary* d = body->dictionary();
  const std::string key = text(d, "developer_key");
  // An empty key skips this limit, because all devices that send none would otherwise draw on one
  // shared bucket.
  if (!key.empty() && overKeyLimit(key)) return tooMany();
  const std::string presented = sha256Hex(key);
  // One call brings the app, its rules and the font and icon flags, so the key check of
  // authenticate is repeated here on the view's app.
  auto view = storage_.checkInView(text(d, "app_bundle_id"));
  if (!view) {
    stats_.refusal(0, "unknown_app");
    // The same 200 and {} that answerFor gives when no rule matches, so the reply does not show
    // whether the id, the key or the rules were the reason.
    return empty();
  }
  if (!constantTimeEqual(presented, view->app.keyHash)) {
    stats_.refusal(view->app.id, "wrong_key");
    return empty();
  }
  const std::string version = text(d, "app_version"), build = text(d, "app_build_version");
  const std::string device = text(d, "device_id");
  const std::int64_t now = nowSeconds();
  // Matching uses the full version and build; only the statistics get the clipped forms.
  const Rule* rule = firstMatch(view->rules, version, build, now);
  // The app id is part of the hashed text, so one device gives different values in two apps: for
  // app 7 and device x the text is 7:x. An empty id stays empty, which keeps devices without one
  // from sharing a hash that looks like a real device.
  stats_.checkIn(view->app.id, clip(version), clip(build),
                 device.empty() ? "" : sha256Hex(std::to_string(view->app.id) + ":" + device), now);
  return HttpResponse::json(200, answerFor(rule, view->hasFonts, view->hasIcon));
}

HttpResponse Service::fonts(const HttpRequest& request) {
  if (overAddressLimit(request)) return tooMany();
  auto body = platform::JSONSerialization::read(request.body, nullptr, 4);
  const Dictionary* d = body ? body->dictionary() : nullptr;
  const Value* list = platform::find(d, "fonts");
  if (list == nullptr || !list->isArray() || list->array()->size() > kMaxFonts)
    return HttpResponse::error(400, "a font list is a JSON object with \"fonts\", a list of texts");
  // Each entry must be text before the list is stored, because the route that adds rules later
  // dereferences string() on the stored entries without a test.
  for (const Value& f : *list->array())
    if (!f.isString() || f.string()->size() > kMaxFontName)
      return HttpResponse::error(400, "font names are texts of at most 256 bytes");
  const std::string key = text(d, "developer_key");
  if (!key.empty() && overKeyLimit(key)) return tooMany();
  auto app = authenticate(text(d, "app_bundle_id"), key);
  // A refused upload gets the same reply as a stored one; the refusal shows only in the
  // statistics.
  if (!app) return empty();
  storage_.storeFonts(app->id, {clip(text(d, "app_version")), write(*list), nowSeconds()});
  return empty();
}

HttpResponse Service::icon(const HttpRequest& request) {
  if (overAddressLimit(request)) return tooMany();
  std::string error;
  auto parts = parseMultipart(request.header("content-type"), request.body, &error);
  if (!parts) return HttpResponse::error(400, error);
  Dictionary fields;
  std::optional<std::string_view> png;
  for (const FormPart& p : *parts) {
    if (p.name == "icon") {
      // Only a view into request.body is kept, so the image is not copied until it has passed the
      // remaining checks and is handed to storeIcon.
      png = p.body;
    } else {
      if (p.body.size() > kMaxField) return HttpResponse::error(400, "a form field is too long");
      // Nothing is overwritten here, since parseMultipart refuses a name that occurs twice.
      // Unknown fields are collected and then left unused.
      fields[p.name] = std::string(p.body);
    }
  }
  static constexpr std::string_view kPNG("\x89PNG\r\n\x1a\n", 8);
  // Only the eight signature bytes are compared; the image is not decoded. A shorter part makes
  // substr return less, so the comparison fails without reading past the end.
  if (!png || png->substr(0, kPNG.size()) != kPNG)
    return HttpResponse::error(400, "an icon upload carries a PNG image in the part \"icon\"");
  const std::string key = text(&fields, "developer_key");
  if (!key.empty() && overKeyLimit(key)) return tooMany();
  auto app = authenticate(text(&fields, "app_bundle_id"), key);
  if (!app) return empty();
  storage_.storeIcon(app->id,
                     {clip(text(&fields, "app_version")), std::string(*png), nowSeconds()});
  return empty();
}

// Catches exceptions itself, so a database that cannot be reached gives this status body and not
// the error object handle would build.
HttpResponse Service::health() {
  try {
    storage_.ping();
    return HttpResponse::json(200, R"({"status":"ok"})");
  } catch (const std::exception&) {
    return HttpResponse::json(503, R"({"status":"unavailable"})");
  }
}

bool Service::admitted(const HttpRequest& request) const {
  std::string_view auth = request.header("authorization");
  constexpr std::size_t kScheme = 7;  // "Bearer ", any case
  // More than seven characters are needed, so a scheme without a token is refused before any
  // hashing. In "Bearer abc" index 6 is the space, the six characters before it are the scheme,
  // and abc is hashed.
  if (auth.size() <= kScheme || auth[kScheme - 1] != ' ') return false;
  std::string scheme(auth.substr(0, kScheme - 1));
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer") return false;
  // Both sides hashed first: equal lengths, so the comparison's time says nothing.
  return constantTimeEqual(sha256Hex(auth.substr(kScheme)), options_.adminTokenHash);
}

void Service::installAdmin() {
  // Every admin route: the token first, then a JSON body where one is expected.
  auto guarded = [this](auto handler) {
    // The returned lambda lives on in the router after installAdmin has ended, so it holds its own
    // copy of handler. A reference would dangle, and the helpers below are captured by value for
    // the same reason.
    return [this, handler](const HttpRequest& r, const RouteParams& p) -> HttpResponse {
      // Without a configured token hash the admin API answers as an unknown path does, and no
      // token is compared with an empty hash.
      if (options_.adminTokenHash.empty()) return HttpResponse::error(404, "not found");
      if (!admitted(r)) {
        auto res = HttpResponse::error(401, "a valid admin token is required");
        res.headers.emplace_back("WWW-Authenticate", "Bearer");
        return res;
      }
      // The actor names the caller's address; routes that change something pass it on to storage.
      return handler(r, p, Actor{"admin " + clientAddress(r)});
    };
  };
  // Gives a value only for a JSON object, which is why the routes use dictionary() without testing
  // for null.
  auto jsonBody = [](const HttpRequest& r) -> std::optional<Value> {
    auto v = platform::JSONSerialization::read(r.body, nullptr, 32);
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
  };
  auto appOr404 = [this](const std::string& bundleId) { return storage_.findApp(bundleId); };

  router_.add("GET", "/admin/v1/apps", guarded([this](auto&, auto&, const Actor&) {
                Array apps;
                for (const App& a : storage_.listApps())
                  apps.push_back(appToValue(a));
                return ok(Dictionary{{"apps", apps}});
              }));
  router_.add("POST", "/admin/v1/apps", guarded([this, jsonBody](auto& r, auto&, const Actor& a) {
                auto body = jsonBody(r);
                if (!body) return HttpResponse::error(400, "a JSON object is expected");
                const std::string bundleId = text(body->dictionary(), "bundle_id");
                const std::string name = text(body->dictionary(), "name");
                if (!isValidBundleId(bundleId))
                  return HttpResponse::error(
                      422, "bundle_id: 1 to 255 characters of A-Z, a-z, 0-9, '.', '-', '_'");
                if (!isValidText(name, 200))
                  return HttpResponse::error(422, "name: UTF-8 text of at most 200 bytes");
                // The plain key appears only in this response, as storage receives just its hash.
                // A lost key can therefore be replaced through the key route but not read back.
                const std::string key = newDeveloperKey();
                App app =
                    storage_.createApp(bundleId, name.empty() ? bundleId : name, sha256Hex(key), a);
                Value v = appToValue(app);
                (*v.mutableDictionary())["developer_key"] = key;
                return ok(v, 201);
              }));
  router_.add("DELETE", "/admin/v1/apps/:bundle",
              guarded([this](auto&, const RouteParams& p, const Actor& a) {
                // dispatch fills in bundle from the :bundle segment before it calls the handler,
                // so the name used here and the one in the pattern have to change together.
                if (!storage_.removeApp(p.at("bundle"), a))
                  return HttpResponse::error(404, "no such app");
                return HttpResponse::json(200, "{}");
              }));
  router_.add("POST", "/admin/v1/apps/:bundle/key",
              guarded([this](auto&, const RouteParams& p, const Actor& a) {
                // Created before it is known whether the app exists; on a 404 the new key is
                // dropped without being shown.
                const std::string key = newDeveloperKey();
                if (!storage_.setKeyHash(p.at("bundle"), sha256Hex(key), a))
                  return HttpResponse::error(404, "no such app");
                return ok(Dictionary{{"developer_key", key}});
              }));
  router_.add("GET", "/admin/v1/apps/:bundle/rules",
              guarded([this, appOr404](auto&, const RouteParams& p, const Actor&) {
                auto app = appOr404(p.at("bundle"));
                if (!app) return HttpResponse::error(404, "no such app");
                Array rules;
                for (const Rule& rule : storage_.listRules(app->id))
                  rules.push_back(ruleToValue(rule));
                return ok(Dictionary{{"rules", rules}});
              }));
  router_.add(
      "POST", "/admin/v1/apps/:bundle/rules",
      guarded([this, jsonBody, appOr404](auto& r, const RouteParams& p, const Actor& a) {
        auto app = appOr404(p.at("bundle"));
        if (!app) return HttpResponse::error(404, "no such app");
        auto body = jsonBody(r);
        if (!body) return HttpResponse::error(400, "a JSON object is expected");
        const Dictionary* d = body->dictionary();
        RuleInput input;
        // Problems with single fields and those from makeRuleDefinition are joined, so the
        // operator gets them in one 422 answer.
        std::vector<std::string> problems;
        // A value that is not text becomes empty instead of leaving the default "*", so a mistyped
        // range does not quietly count as one left out.
        if (const Value* v = platform::find(d, "versions"))
          input.versions = v->string() ? *v->string() : "";
        if (const Value* v = platform::find(d, "builds"))
          input.builds = v->string() ? *v->string() : "";
        if (const Value* v = platform::find(d, "starts_at")) {
          if (v->string()) input.startsAt = parseTime(*v->string());
          // Reached only when starts_at is present, so an absent start stays allowed while a wrong
          // type or an unreadable time is reported.
          if (!input.startsAt) problems.push_back("starts_at: a time such as 2026-12-24T10:00:00Z");
        }
        std::int64_t position = 0;
        // Without a position, 0 goes to storage. A value that is not an integer becomes -1 and is
        // reported together with the negative ones.
        if (const Value* v = platform::find(d, "position"))
          position = v->integer() ? *v->integer() : -1;
        if (position < 0) problems.push_back("position: a number from 1");
        if (const Value* v = platform::find(d, "configuration")) input.configuration = *v;
        std::vector<std::string> fontNames;
        auto fonts = storage_.latestFonts(app->id);
        if (fonts)
          if (auto list = platform::JSONSerialization::read(fonts->fonts, nullptr))
            for (const Value& f : *list->array())
              fontNames.push_back(*f.string());
        std::vector<std::string> definitionProblems;
        // With no stored list, nullptr leaves font names unchecked. A stored but empty list is
        // different: every font name then counts as missing.
        auto definition =
            makeRuleDefinition(input, fonts ? &fontNames : nullptr, &definitionProblems);
        problems.insert(problems.end(), definitionProblems.begin(), definitionProblems.end());
        if (!problems.empty()) {
          Array list(problems.begin(), problems.end());
          return ok(Dictionary{{"error", "the rule is not valid"}, {"problems", list}}, 422);
        }
        // definition holds a value here, because makeRuleDefinition adds at least one problem
        // whenever it returns nullopt, and any problem has led to the 422 above.
        Rule rule = storage_.addRule(app->id, *definition, position, a);
        return ok(Dictionary{{"rule", ruleToValue(rule)}}, 201);
      }));
  router_.add("DELETE", "/admin/v1/rules/:id",
              guarded([this](auto&, const RouteParams& p, const Actor& a) {
                const std::string& id = p.at("id");
                // Eighteen digits always fit a 64-bit integer, so stoll cannot overflow. Text that
                // cannot be an id gets the same 404 as an unused one, and an empty id does not
                // arrive, since dispatch refuses empty parameters.
                if (id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
                  return HttpResponse::error(404, "no such rule");
                if (!storage_.removeRule(std::stoll(id), a))
                  return HttpResponse::error(404, "no such rule");
                return HttpResponse::json(200, "{}");
              }));
  router_.add(
      "GET", "/admin/v1/apps/:bundle/stats",
      guarded([this, appOr404](auto&, const RouteParams& p, const Actor&) {
        auto app = appOr404(p.at("bundle"));
        if (!app) return HttpResponse::error(404, "no such app");
        // Counts still in memory are written first so that the figures include them; if that write
        // fails, they are kept for later and the answer lacks them.
        flush();
        AppStats s = storage_.stats(app->id, nowSeconds());
        Array checkIns, devices;
        for (const auto& c : s.checkIns)
          checkIns.push_back(
              Dictionary{{"version", c.version}, {"build", c.build}, {"check_ins", c.checkIns}});
        for (const auto& dv : s.devices)
          devices.push_back(Dictionary{
              {"version", dv.version}, {"last_day", dv.lastDay}, {"last_week", dv.lastWeek}});
        return ok(Dictionary{
            {"check_ins", checkIns}, {"devices", devices}, {"refused_wrong_key", s.refusedKey}});
      }));
  router_.add(
      "GET", "/admin/v1/apps/:bundle/fonts",
      guarded([this, appOr404](auto&, const RouteParams& p, const Actor&) {
        auto app = appOr404(p.at("bundle"));
        // An unknown app and an app without a list end in the same 404.
        auto fonts = app ? storage_.latestFonts(app->id) : std::nullopt;
        if (!fonts) return HttpResponse::error(404, "no font list");
        return ok(Dictionary{
            {"app_version", fonts->appVersion},
            {"received_at", formatTime(fonts->receivedAt)},
            {"fonts", platform::JSONSerialization::read(fonts->fonts, nullptr).value_or(Array{})}});
      }));
  router_.add("GET", "/admin/v1/apps/:bundle/icon",
              guarded([this, appOr404](auto&, const RouteParams& p, const Actor&) {
                auto app = appOr404(p.at("bundle"));
                auto icon = app ? storage_.latestIcon(app->id) : std::nullopt;
                if (!icon) return HttpResponse::error(404, "no icon");
                HttpResponse r;
                r.contentType = "image/png";
                r.body = std::move(icon->png);
                return r;
              }));
  router_.add(
      "GET", "/admin/v1/audit", guarded([this](auto& r, auto&, const Actor&) {
        std::size_t limit = 100;
        std::string l = r.queryParameter("limit");
        // Up to five digits are accepted, so stoul cannot overflow and the limit is at most 99999.
        // Other input leaves it at 100 without an error: "abc" and "123456" both give 100.
        if (!l.empty() && l.size() < 6 && l.find_first_not_of("0123456789") == std::string::npos)
          limit = std::stoul(l);
        Array entries;
        // The detail of an entry is JSON text and is parsed back so that it nests in the answer;
        // text that does not parse appears as an empty object.
        for (const AuditEntry& e : storage_.audit(r.queryParameter("bundle_id"), limit))
          entries.push_back(Dictionary{
              {"id", e.id},
              {"at", formatTime(e.at)},
              {"actor", e.actor},
              {"action", e.action},
              {"bundle_id", e.bundleId},
              {"detail",
               platform::JSONSerialization::read(e.detail, nullptr).value_or(Dictionary{})}});
        return ok(Dictionary{{"audit", entries}});
      }));
}

}  // namespace kestrova::server
