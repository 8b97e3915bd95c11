/*
 * Carries out the operations on apps and rules for the front doors, with the access check in front
 * of the storage call. Most methods first pass through reach(), which finds the app and tests the
 * caller's right to it, or through rule(), which also ties a rule id to that app; new rule
 * contents then go through definition(). Expected failures come back as an Error inside the
 * Result. No app or rule is cached between calls, so each call works on what the storage answers
 * at that moment.
 */
#include "ops/Operations.hpp"

#include <map>

#include "Crypto.hpp"
#include "kestrova/base/JSON.hpp"
#include "kestrova/base/UTF8.hpp"

namespace kestrova::server::ops {
namespace {

// Both limits count bytes and are repeated as numbers in createApp's error texts, which have to
// change with them.
constexpr std::size_t kMaxBundleId = 255;
constexpr std::size_t kMaxName = 200;
// An account's audit log is read from this many of the newest entries of every app.
constexpr std::size_t kAuditScan = 5000;

bool isValidBundleId(const std::string& s) {
  if (s.empty() || s.size() > kMaxBundleId) return false;
  // Explicit ASCII ranges keep the result independent of the locale, and refuse every byte of a
  // non-ASCII character.
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == '_'))
      return false;
  return true;
}

bool isUTF8(const std::string& s) {
  return base::isValidUTF8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

bool isFontName(const base::Value& v) {
  // The order matters: string() is dereferenced only once the value is known to be a string, and
  // the length is checked before the bytes are scanned.
  return v.isString() && v.string()->size() <= kMaxFontName && isUTF8(*v.string());
}

Error notFound(const std::string& field, std::string text) {
  return {ErrorKind::NotFound, std::move(text), field, {}};
}

bool owns(const Caller& caller, const App& app) {
  // A caller without an account is an operator and passes for every app. An app without an owner
  // is therefore reachable by operators alone.
  return !caller.account || (app.owner && *app.owner == *caller.account);
}

}  // namespace

FontListCheck checkFontList(const base::Value* list) {
  // The size is tested before any name is looked at, which bounds the loop. A list of 10000 is
  // accepted, one of 10001 is NotAList, and an empty list is Ok.
  if (list == nullptr || !list->isArray() || list->array()->size() > kMaxFonts)
    return FontListCheck::NotAList;
  for (const base::Value& f : *list->array())
    if (!isFontName(f)) return FontListCheck::BadName;
  return FontListCheck::Ok;
}

// More lenient than checkFontList(): a bad name is skipped rather than failing the whole list.
std::vector<std::string> decodeFontList(const std::string& json) {
  std::vector<std::string> names;
  auto list = base::JSONSerialization::read(json, nullptr, 4);
  if (!list || !list->isArray()) return names;
  for (const base::Value& f : *list->array()) {
    // The cap counts names kept, not entries read, so 10001 entries with one bad name still give
    // 10000 names.
    if (names.size() >= kMaxFonts) break;
    if (isFontName(f)) names.push_back(*f.string());
  }
  return names;
}

Operations::Operations(Storage& storage, std::function<void()> flushCounts)
    : storage_(storage), flushCounts_(std::move(flushCounts)) {}

Result<App> Operations::reach(const Caller& caller, const std::string& bundleId) {
  auto app = storage_.findApp(bundleId);
  // A missing app and someone else's app get the same answer, so an account cannot tell from it
  // which of the two it met.
  if (!app || !owns(caller, *app)) return notFound("app", "no app " + bundleId);
  return std::move(*app);
}

std::optional<Fonts> Operations::latestFonts(std::int64_t appId) {
  auto stored = storage_.latestFonts(appId);
  if (!stored) return std::nullopt;
  return Fonts{stored->appVersion, stored->receivedAt, decodeFontList(stored->fonts)};
}

Result<NewApp> Operations::createApp(const Caller& caller, const std::string& bundleId,
                                     std::string name) {
  if (!isValidBundleId(bundleId))
    return Error{ErrorKind::Invalid,
                 "bundle_id: 1 to 255 characters of A-Z, a-z, 0-9, '.', '-', '_'",
                 "bundle_id",
                 {}};
  if (name.size() > kMaxName || !isUTF8(name))
    return Error{ErrorKind::Invalid, "name: UTF-8 text of at most 200 bytes", "name", {}};
  // The fallback needs no check of its own: a valid bundle id is plain ASCII. It may be longer
  // than kMaxName, as that limit is applied only to a name the caller gave.
  if (name.empty()) name = bundleId;
  // The storage receives only the hash; the key itself leaves through the returned NewApp and
  // cannot be read back later.
  std::string key = newDeveloperKey();
  try {
    App app = storage_.createApp(bundleId, name, sha256Hex(key), caller.actor, caller.account);
    return NewApp{std::move(app), std::move(key)};
  } catch (const StorageConflict&) {
    return Error{ErrorKind::Conflict, "an app " + bundleId + " exists already", "bundle_id", {}};
  }
}

std::vector<App> Operations::listApps(const Caller& caller) {
  std::vector<App> out;
  for (App& a : storage_.listApps())
    if (owns(caller, a)) out.push_back(std::move(a));
  return out;
}

Result<App> Operations::app(const Caller& caller, const std::string& bundleId) {
  return reach(caller, bundleId);
}

Result<Done> Operations::removeApp(const Caller& caller, const std::string& bundleId) {
  auto app = reach(caller, bundleId);
  if (!app) return app.error();
  // The app can disappear between reach() and this call; a false from the storage is then reported
  // like any missing app.
  if (!storage_.removeApp(bundleId, caller.actor)) return notFound("app", "no app " + bundleId);
  return Done{};
}

Result<std::string> Operations::rotateKey(const Caller& caller, const std::string& bundleId) {
  auto app = reach(caller, bundleId);
  if (!app) return app.error();
  std::string key = newDeveloperKey();
  // The new hash is stored before the key is handed out, so a caller never receives a key whose
  // storing was reported as failed.
  if (!storage_.setKeyHash(bundleId, sha256Hex(key), caller.actor))
    return notFound("app", "no app " + bundleId);
  return key;
}

Result<Done> Operations::setOwner(const Caller& caller, const std::string& bundleId,
                                  std::optional<std::int64_t> owner) {
  // An account caller is turned away before the storage is touched, with the same answer as for a
  // missing app. Operators need no reach(), since they may change every app.
  if (caller.account || !storage_.setOwner(bundleId, owner, caller.actor))
    return notFound("app", "no app " + bundleId);
  return Done{};
}

Result<std::vector<Rule>> Operations::rules(const Caller& caller, const std::string& bundleId) {
  auto app = reach(caller, bundleId);
  if (!app) return app.error();
  return storage_.listRules(app->id);
}

Result<Rule> Operations::rule(const Caller& caller, const std::string& bundleId,
                              std::int64_t ruleId) {
  auto app = reach(caller, bundleId);
  if (!app) return app.error();
  // Searching only this app's rules means that the id of another app's rule is not found, even
  // though it exists. The methods that change a rule by its id rely on this.
  for (Rule& r : storage_.listRules(app->id))
    if (r.id == ruleId) return std::move(r);
  return notFound("rule", "no rule " + std::to_string(ruleId));
}

Result<RuleDefinition> Operations::definition(const App& app, const RuleChange& change) {
  // Problems are gathered rather than stopping at the first, so a form can show them together: the
  // front door's, then the position, then those from makeRuleDefinition().
  std::vector<std::string> problems = change.problems;
  if (change.position < 0) problems.push_back("position: a number from 1");
  auto fonts = latestFonts(app.id);
  std::vector<std::string> found;
  // Without a stored font list a null pointer is passed, which keeps "no list yet" distinct from a
  // list with no names.
  auto definition = makeRuleDefinition(change.input, fonts ? &fonts->names : nullptr, &found);
  problems.insert(problems.end(), found.begin(), found.end());
  if (!problems.empty() || !definition)
    return Error{ErrorKind::Invalid, "the rule is not valid", "rule", std::move(problems)};
  return std::move(*definition);
}

Result<Rule> Operations::addRule(const Caller& caller, const std::string& bundleId,
                                 const RuleChange& change) {
  auto app = reach(caller, bundleId);
  if (!app) return app.error();
  // The local variable hides the method of the same name, hence the this->.
  auto definition = this->definition(*app, change);
  if (!definition) return definition.error();
  return storage_.addRule(app->id, *definition, change.position, caller.actor);
}

Result<Rule> Operations::replaceRule(const Caller& caller, const std::string& bundleId,
                                     std::int64_t ruleId, const RuleChange& change) {
  // The storage call below takes only the rule id, so this lookup is what confines the change to a
  // rule of an app the caller may reach.
  auto existing = rule(caller, bundleId, ruleId);
  if (!existing) return existing.error();
  auto app = reach(caller, bundleId);
  if (!app) return app.error();
  auto definition = this->definition(*app, change);
  if (!definition) return definition.error();
  if (!storage_.replaceRule(ruleId, *definition, caller.actor))
    return notFound("rule", "no rule " + std::to_string(ruleId));
  Rule replaced = *existing;
  // Assigns just the RuleDefinition part, so what Rule adds to it, such as the id and the
  // position, keeps the values read before the change.
  static_cast<RuleDefinition&>(replaced) = *definition;
  return replaced;
}

Result<Done> Operations::moveRule(const Caller& caller, const std::string& bundleId,
                                  std::int64_t ruleId, std::int64_t position) {
  auto existing = rule(caller, bundleId, ruleId);
  if (!existing) return existing.error();
  if (!storage_.moveRule(ruleId, position, caller.actor))
    return notFound("rule", "no rule " + std::to_string(ruleId));
  return Done{};
}

Result<Done> Operations::removeRule(const Caller& caller, std::int64_t ruleId,
                                    const std::string& bundleId) {
  // With a bundle id the rule must belong to that reachable app. Without one there is nothing to
  // check an account's ownership against, so accounts are refused and operators go straight to the
  // storage.
  if (!bundleId.empty()) {
    auto existing = rule(caller, bundleId, ruleId);
    if (!existing) return existing.error();
  } else if (caller.account) {
    return notFound("rule", "no rule " + std::to_string(ruleId));
  }
  if (!storage_.removeRule(ruleId, caller.actor))
    return notFound("rule", "no rule " + std::to_string(ruleId));
  return Done{};
}

Result<AppReport> Operations::report(const Caller& caller, const std::string& bundleId) {
  auto app = reach(caller, bundleId);
  if (!app) return app.error();
  // Has to run before stats() reads the storage, or check-ins still held in memory would be absent
  // from the report. The callback may be empty, in which case nothing is flushed.
  if (flushCounts_) flushCounts_();
  AppReport r;
  r.stats = storage_.stats(app->id, nowSeconds());
  r.fonts = latestFonts(app->id);
  r.icon = storage_.latestIcon(app->id);
  r.rules = storage_.listRules(app->id);
  // Moved last, because the calls above still use the app's id.
  r.app = std::move(*app);
  return r;
}

Result<Fonts> Operations::fonts(const Caller& caller, const std::string& bundleId) {
  auto app = reach(caller, bundleId);
  if (!app) return app.error();
  auto fonts = latestFonts(app->id);
  // The field "fonts" lets a front door tell an app that has sent no list from an app that was not
  // found, whose field is "app".
  if (!fonts) return notFound("fonts", "no font list from " + bundleId + " yet");
  return std::move(*fonts);
}

Result<Icon> Operations::icon(const Caller& caller, const std::string& bundleId) {
  auto app = reach(caller, bundleId);
  if (!app) return app.error();
  auto icon = storage_.latestIcon(app->id);
  if (!icon) return notFound("icon", "no icon from " + bundleId + " yet");
  return std::move(*icon);
}

Result<std::vector<AuditEntry>> Operations::audit(const Caller& caller, const std::string& bundleId,
                                                  std::size_t limit) {
  if (!caller.account) return storage_.audit(bundleId, limit);
  std::vector<AuditEntry> entries;
  if (!bundleId.empty()) {
    auto app = reach(caller, bundleId);
    if (!app) return app.error();
    // The limit applies before the filter by creation time. As entries come newest first, those
    // dropped are at the old end and no wanted entry is lost.
    for (auto& e : storage_.audit(app->bundleId, limit))
      if (e.at >= app->createdAt) entries.push_back(std::move(e));
    return entries;
  }
  // Maps each of the caller's present apps to its creation time. Entries of an app no longer
  // listed find no match below and stay out.
  std::map<std::string, std::int64_t> mine;
  for (const App& a : listApps(caller))
    mine[a.bundleId] = a.createdAt;
  // Entries of all apps are read and filtered here, so more than limit must be fetched: a limit of
  // 50 scans 5000, a limit of 8000 scans 8000. The result can hold fewer than limit entries
  // although older ones exist beyond the scan.
  for (auto& e : storage_.audit("", std::max(limit, kAuditScan))) {
    if (entries.size() >= limit) break;
    auto it = mine.find(e.bundleId);
    const bool own = it != mine.end() && e.at >= it->second;
    // Entries without a bundle id belong to no app; only administrator accounts get them.
    if (own || (caller.admin && e.bundleId.empty())) entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace kestrova::server::ops
