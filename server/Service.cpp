/*
 * Answers the devices' requests, the health check and the admin API. A device request passes the
 * address limit, the parsing of its body, the key limit and the key check before it reaches
 * storage; an admin request passes the token check and then goes to ops_. Check-ins and refusals
 * are counted in stats_, which a background thread hands to storage in batches, so that a check-in
 * need not wait for a write. handle turns exceptions from either side into answers.
 */
#include "Service.hpp"

#include <cctype>

#include "Crypto.hpp"
#include "Multipart.hpp"
#include "Rules.hpp"
#include "kestrova/base/JSON.hpp"
#include "ops/Operations.hpp"

namespace kestrova::server {
namespace {

using base::Array;
using base::Dictionary;
using base::Value;

constexpr std::size_t kMaxStatsText = 64;  // longer versions and builds are counted cut
constexpr std::size_t kMaxField = 1024;

std::string write(const Value& v) {
  return base::JSONSerialization::write(v, nullptr).value_or("{}");
}

HttpResponse ok(const Value& v, int status = 200) {
  return HttpResponse::json(status, write(v));
}
// Unknown apps and wrong keys get this too. It is the same text answerFor gives when no rule
// matches, so a device cannot tell these cases apart; the difference shows only in the statistics.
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

// An absent key and an empty text look alike to callers, who treat both as nothing given.
std::string text(const Dictionary* d, const char* key) {
  const std::string* s = base::findString(d, key);
  return s ? *s : std::string();
}

std::string clip(const std::string& s) {
  return s.size() <= kMaxStatsText ? s : s.substr(0, kMaxStatsText);
}

// An operation's refusal as the admin API answers it.
HttpResponse refused(const ops::Error& e) {
  // Only Invalid leaves the switch; the lines below it are the 422 answers.
  switch (e.kind) {
    case ops::ErrorKind::NotFound:
      return HttpResponse::error(404, e.field == "rule" ? "no such rule" : "no such app");
    case ops::ErrorKind::Conflict:
      return HttpResponse::error(409, e.text);
    case ops::ErrorKind::Invalid:
      break;
  }
  // A refused rule can have several problems, so it gets the list beside the summary; other fields
  // get the text alone.
  if (e.field != "rule") return HttpResponse::error(422, e.text);
  Array list(e.problems.begin(), e.problems.end());
  return ok(Dictionary{{"error", e.text}, {"problems", list}}, 422);
}

// keyHash is left out on purpose: what is built here goes to the client.
Value appToValue(const App& app) {
  return Dictionary{
      {"bundle_id", app.bundleId}, {"name", app.name}, {"created_at", formatTime(app.createdAt)}};
}

}  // namespace

Service::Service(Storage& storage, ServiceOptions options)
    : storage_(storage),
      options_(std::move(options)),
      ops_(storage, [this] { flush(); }),
      perAddress_(options_.perAddressRate, options_.perAddressBurst),
      perKey_(options_.perKeyRate, options_.perKeyBurst) {
  router_.add("POST", "/api/devices/log", [this](auto& r, auto&) { return checkIn(r); });
  router_.add("POST", "/api/apps/fonts", [this](auto& r, auto&) { return fonts(r); });
  router_.add("POST", "/api/apps/icons", [this](auto& r, auto&) { return icon(r); });
  router_.add("GET", "/health", [this](auto&, auto&) { return health(); });
  installAdmin();
  // Started at the end of the constructor, when the members flush uses exist and the routes are in
  // place.
  flusher_ = std::thread([this] {
    std::unique_lock lock(stopMutex_);
    while (!stopping_) {
      // There is no predicate: an early wake-up only means an early flush, and the loop tests
      // stopping_ again under the lock.
      stopCondition_.wait_for(lock, options_.flushInterval);
      // The lock is released while the database is written, so the destructor can set stopping_
      // without waiting for that write.
      lock.unlock();
      flush();
      lock.lock();
    }
  });
}

Service::~Service() {
  {
    // Setting the flag under the mutex keeps the flusher from missing the notification between its
    // test and its wait, which would delay the join by up to a whole flushInterval.
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopCondition_.notify_all();
  flusher_.join();
  // Written after the join, so it also covers what was counted since the thread's last round.
  flush();
}

void Service::flush() {
  // The flusher and the callback given to ops_ can call at the same time; the mutex has one batch
  // taken and written, or put back, before the next is taken.
  std::lock_guard lock(flushMutex_);
  StatsBatch batch = stats_.take();
  if (batch.empty()) return;
  try {
    storage_.record(batch, nowSeconds());
  } catch (const std::exception&) {
    stats_.restore(batch);  // written with the next batch once the database is back
  }
}

// A GET gets 0. The two upload paths have limits of their own; other paths with a POST, PUT or
// DELETE share the JSON limit.
std::size_t Service::bodyLimit(std::string_view method, std::string_view path) {
  if (method != "POST" && method != "PUT" && method != "DELETE") return 0;
  if (path == "/api/apps/icons") return kMaxIconBody;
  if (path == "/api/apps/fonts") return kMaxFontsBody;
  return kMaxJSONBody;
}

HttpResponse Service::handle(const HttpRequest& request) {
  // Handlers may let storage errors through: an unavailable database becomes a 503 with
  // Retry-After and a conflict a 409 with its text. Other exceptions become a plain 500 that keeps
  // their message from the client.
  try {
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

// True means refuse, the reverse of allow(). The address follows trustForwardedFor: behind a proxy
// without that option, all clients would share the proxy's one bucket.
bool Service::overAddressLimit(const HttpRequest& request) {
  return !perAddress_.allow(clientAddress(request));
}

bool Service::overKeyLimit(const std::string& key) {
  return !perKey_.allow(key);
}

// For the uploads; checkIn does the same steps itself because it needs the rules along with the
// app. nullopt has already been counted as a refusal, so callers only answer.
std::optional<App> Service::authenticate(const std::string& bundleId, const std::string& key) {
  // Hashed before the lookup, so that an unknown app costs the hash as well.
  const std::string presented = sha256Hex(key);
  auto app = storage_.findApp(bundleId);
  if (!app) {
    // The id 0 stands for no app; a wrong key is counted under the app it was tried on.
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
  // The address limit comes before the body is parsed, so a flood costs little work.
  if (overAddressLimit(request)) return tooMany();
  std::string error;
  auto body = base::JSONSerialization::read(request.body, &error, 8);
  if (!body || !body->isDictionary()) {
    stats_.refusal(0, "malformed");
    return HttpResponse::error(400, "a check-in is a JSON object");
  }
  const Dictionary* d = body->dictionary();
  const std::string key = text(d, "developer_key");
  // Requests without a key skip this limit, or they would all share the bucket of the empty key.
  // The address limit still holds for them.
  if (!key.empty() && overKeyLimit(key)) return tooMany();
  const std::string presented = sha256Hex(key);
  // One lookup brings the app, its rules and whether fonts and an icon are stored.
  auto view = storage_.checkInView(text(d, "app_bundle_id"));
  if (!view) {
    stats_.refusal(0, "unknown_app");
    return empty();
  }
  if (!constantTimeEqual(presented, view->app.keyHash)) {
    stats_.refusal(view->app.id, "wrong_key");
    return empty();
  }
  const std::string version = text(d, "app_version"), build = text(d, "app_build_version");
  const std::string device = text(d, "device_id");
  const std::int64_t now = nowSeconds();
  // rule points into view->rules, so view has to live until the answer is written. The match uses
  // the full version and build; only the statistics get the clipped ones.
  const Rule* rule = firstMatch(view->rules, version, build, now);
  // The device id is counted only as a hash with the app's id in front: device "abc" of app 7 is
  // hashed as "7:abc", so the same device has unrelated values in two apps. Without an id an empty
  // text is passed.
  stats_.checkIn(view->app.id, clip(version), clip(build),
                 device.empty() ? "" : sha256Hex(std::to_string(view->app.id) + ":" + device), now);
  return HttpResponse::json(200, answerFor(rule, view->hasFonts, view->hasIcon));
}

HttpResponse Service::fonts(const HttpRequest& request) {
  if (overAddressLimit(request)) return tooMany();
  auto body = base::JSONSerialization::read(request.body, nullptr, 4);
  const Dictionary* d = body ? body->dictionary() : nullptr;
  const Value* list = base::find(d, "fonts");
  // The form of the list is judged before the key: a malformed list gets a 400 whoever sends it,
  // while a wrong key gets the silent "{}". list is dereferenced only after Ok.
  switch (ops::checkFontList(list)) {
    case ops::FontListCheck::NotAList:
      return HttpResponse::error(400,
                                 "a font list is a JSON object with \"fonts\", a list of texts");
    case ops::FontListCheck::BadName:
      return HttpResponse::error(400, "font names are texts of at most 256 bytes");
    case ops::FontListCheck::Ok:
      break;
  }
  const std::string key = text(d, "developer_key");
  if (!key.empty() && overKeyLimit(key)) return tooMany();
  auto app = authenticate(text(d, "app_bundle_id"), key);
  if (!app) return empty();
  // The list is stored as JSON text, written anew from the parsed value and not copied from the
  // request.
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
      // Only a view into request.body; the bytes are copied once, when the icon is stored, after
      // the checks and limits have passed.
      png = p.body;
    } else {
      // The image is exempt from this limit and bounded by the body limit alone.
      if (p.body.size() > kMaxField) return HttpResponse::error(400, "a form field is too long");
      fields[p.name] = std::string(p.body);
    }
  }
  // The eight-byte signature that opens a PNG file. The image is not decoded here; a part shorter
  // than this compares unequal and is refused as well.
  static constexpr std::string_view kPNG("\x89PNG\r\n\x1a\n", 8);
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

// Catches for itself, so a failed ping gives the status object and not handle's error text. There
// is no rate limit or token on this route.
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
  // The space must stand at index 6, and something must follow it: "Bearer x" is 8 characters and
  // passes on, "Bearer " is 7 and does not.
  if (auth.size() <= kScheme || auth[kScheme - 1] != ' ') return false;
  std::string scheme(auth.substr(0, kScheme - 1));
  // Only the scheme ignores case; the token is hashed exactly as sent, further spaces included.
  // The cast matters because tolower is undefined for negative values.
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer") return false;
  // Both sides hashed first: equal lengths, so the comparison's time says nothing.
  return constantTimeEqual(sha256Hex(auth.substr(kScheme)), options_.adminTokenHash);
}

void Service::installAdmin() {
  // Every admin route: the token first, then a JSON body where one is expected.
  auto guarded = [this](auto handler) {
    // The returned closure outlives this method, so it copies handler; a reference would dangle
    // once installAdmin returns. Wrap new admin routes in guarded too, as the handlers make no
    // token check of their own.
    return [this, handler](const HttpRequest& r, const RouteParams& p) -> HttpResponse {
      // Without a configured token hash the admin routes answer with the router's own text for an
      // unknown path.
      if (options_.adminTokenHash.empty()) return HttpResponse::error(404, "not found");
      if (!admitted(r)) {
        auto res = HttpResponse::error(401, "a valid admin token is required");
        res.headers.emplace_back("WWW-Authenticate", "Bearer");
        return res;
      }
      return handler(r, p, ops::Caller::operatorNamed("admin " + clientAddress(r)));
    };
  };
  auto jsonBody = [](const HttpRequest& r) -> std::optional<Value> {
    // Body errors are not told apart: unreadable JSON and JSON that is no object both give nullopt
    // and so a 400.
    auto v = base::JSONSerialization::read(r.body, nullptr, 32);
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
  };
  using ops::Caller;

  router_.add("GET", "/admin/v1/apps", guarded([this](auto&, auto&, const Caller& c) {
                Array apps;
                for (const App& a : ops_.listApps(c))
                  apps.push_back(appToValue(a));
                return ok(Dictionary{{"apps", apps}});
              }));
  router_.add("POST", "/admin/v1/apps", guarded([this, jsonBody](auto& r, auto&, const Caller& c) {
                auto body = jsonBody(r);
                if (!body) return HttpResponse::error(400, "a JSON object is expected");
                // Missing or non-text fields arrive as "", and judging them is left to createApp.
                auto added = ops_.createApp(c, text(body->dictionary(), "bundle_id"),
                                            text(body->dictionary(), "name"));
                if (!added) return refused(added.error());
                // The plain key goes out in this answer and in that of the key route; the App
                // itself carries only the hash.
                Value v = appToValue(added->app);
                (*v.mutableDictionary())["developer_key"] = added->key;
                return ok(v, 201);
              }));
  router_.add("DELETE", "/admin/v1/apps/:bundle",
              guarded([this](auto&, const RouteParams& p, const Caller& c) {
                // at() cannot throw here: dispatch fills every ":" parameter of the pattern before
                // it calls the handler.
                auto removed = ops_.removeApp(c, p.at("bundle"));
                if (!removed) return refused(removed.error());
                return HttpResponse::json(200, "{}");
              }));
  router_.add("POST", "/admin/v1/apps/:bundle/key",
              guarded([this](auto&, const RouteParams& p, const Caller& c) {
                auto key = ops_.rotateKey(c, p.at("bundle"));
                if (!key) return refused(key.error());
                return ok(Dictionary{{"developer_key", *key}});
              }));
  router_.add("GET", "/admin/v1/apps/:bundle/rules",
              guarded([this](auto&, const RouteParams& p, const Caller& c) {
                auto found = ops_.rules(c, p.at("bundle"));
                if (!found) return refused(found.error());
                Array rules;
                for (const Rule& rule : *found)
                  rules.push_back(ruleToValue(rule));
                return ok(Dictionary{{"rules", rules}});
              }));
  router_.add("POST", "/admin/v1/apps/:bundle/rules",
              guarded([this, jsonBody](auto& r, const RouteParams& p, const Caller& c) {
                // Looked up first so that an unknown app gives a 404 even when the body is bad
                // too. addRule takes the bundle again and can still refuse.
                if (auto app = ops_.app(c, p.at("bundle")); !app) return refused(app.error());
                auto body = jsonBody(r);
                if (!body) return HttpResponse::error(400, "a JSON object is expected");
                const Dictionary* d = body->dictionary();
                ops::RuleChange change;
                // An absent key keeps the default "*". A value of the wrong type becomes "" and
                // not the default, so a mistake is not taken for "every version".
                if (const Value* v = base::find(d, "versions"))
                  change.input.versions = v->string() ? *v->string() : "";
                if (const Value* v = base::find(d, "builds"))
                  change.input.builds = v->string() ? *v->string() : "";
                if (const Value* v = base::find(d, "starts_at")) {
                  // Only texts are read: "1798106400" is accepted, the JSON number 1798106400 is
                  // reported as a problem. The problem is kept in change, so addRule can list it
                  // with the others.
                  if (v->string()) change.input.startsAt = parseTime(*v->string());
                  if (!change.input.startsAt)
                    change.problems.push_back("starts_at: a time such as 2026-12-24T10:00:00Z");
                }
                // -1 marks a position that is not an integer; without the key the default of
                // RuleChange stays.
                if (const Value* v = base::find(d, "position"))
                  change.position = v->integer() ? *v->integer() : -1;
                if (const Value* v = base::find(d, "configuration"))
                  change.input.configuration = *v;
                auto rule = ops_.addRule(c, p.at("bundle"), change);
                if (!rule) return refused(rule.error());
                return ok(Dictionary{{"rule", ruleToValue(*rule)}}, 201);
              }));
  router_.add(
      "DELETE", "/admin/v1/rules/:id",
      guarded([this](auto&, const RouteParams& p, const Caller& c) {
        const std::string& id = p.at("id");
        // 18 digits always fit the 64 bits of stoll, so it cannot throw. An id that cannot exist
        // gets the same answer as one that does not.
        if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
          return HttpResponse::error(404, "no such rule");
        auto removed = ops_.removeRule(c, std::stoll(id));
        if (!removed) return refused(removed.error());
        return HttpResponse::json(200, "{}");
      }));
  router_.add(
      "GET", "/admin/v1/apps/:bundle/stats",
      guarded([this](auto&, const RouteParams& p, const Caller& c) {
        auto report = ops_.report(c, p.at("bundle"));
        if (!report) return refused(report.error());
        // A reference into report, which lives to the end of the handler.
        const AppStats& s = report->stats;
        Array checkIns, devices;
        for (const auto& ci : s.checkIns)
          checkIns.push_back(
              Dictionary{{"version", ci.version}, {"build", ci.build}, {"check_ins", ci.checkIns}});
        for (const auto& dv : s.devices)
          devices.push_back(Dictionary{
              {"version", dv.version}, {"last_day", dv.lastDay}, {"last_week", dv.lastWeek}});
        return ok(Dictionary{
            {"check_ins", checkIns}, {"devices", devices}, {"refused_wrong_key", s.refusedKey}});
      }));
  router_.add("GET", "/admin/v1/apps/:bundle/fonts",
              guarded([this](auto&, const RouteParams& p, const Caller& c) {
                auto fonts = ops_.fonts(c, p.at("bundle"));
                // Any failure gives this 404, an unknown app as well as an app without a list.
                if (!fonts) return HttpResponse::error(404, "no font list");
                return ok(Dictionary{{"app_version", fonts->appVersion},
                                     {"received_at", formatTime(fonts->receivedAt)},
                                     {"fonts", Array(fonts->names.begin(), fonts->names.end())}});
              }));
  router_.add("GET", "/admin/v1/apps/:bundle/icon",
              guarded([this](auto&, const RouteParams& p, const Caller& c) {
                auto icon = ops_.icon(c, p.at("bundle"));
                if (!icon) return HttpResponse::error(404, "no icon");
                // Built by hand because the body is the image itself and not JSON.
                HttpResponse r;
                r.contentType = "image/png";
                r.body = std::move(icon->png);
                return r;
              }));
  router_.add(
      "GET", "/admin/v1/audit", guarded([this](auto& r, auto&, const Caller& c) {
        std::size_t limit = 100;
        std::string l = r.queryParameter("limit");
        // Fewer than 6 digits keep stoul in range, so the largest limit is 99999. Anything else,
        // such as "abc" or "100000", is ignored and leaves 100.
        if (!l.empty() && l.size() < 6 && l.find_first_not_of("0123456789") == std::string::npos)
          limit = std::stoul(l);
        // Without bundle_id in the query, audit is given "".
        auto found = ops_.audit(c, r.queryParameter("bundle_id"), limit);
        if (!found) return refused(found.error());
        Array entries;
        // detail is stored as JSON text and parsed here, so that it nests as a value instead of a
        // quoted string; text that cannot be read becomes {} and does not spoil the rest of the
        // list.
        for (const AuditEntry& e : *found)
          entries.push_back(Dictionary{
              {"id", e.id},
              {"at", formatTime(e.at)},
              {"actor", e.actor},
              {"action", e.action},
              {"bundle_id", e.bundleId},
              {"detail", base::JSONSerialization::read(e.detail, nullptr).value_or(Dictionary{})}});
        return ok(Dictionary{{"audit", entries}});
      }));
}

}  // namespace kestrova::server
