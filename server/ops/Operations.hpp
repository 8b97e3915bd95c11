#pragma once
// The operations on apps and rules that the command line, the admin API and the dashboard
// offer, in one place: each validates its input, checks the caller's rights, has the change
// audited (the storage writes the entry in the change's transaction) and answers with the
// result or an error of a kind each front door maps to its exit code, status or page.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Rules.hpp"
#include "kestrova/base/Value.hpp"
#include "storage/Storage.hpp"

namespace kestrova::server::ops {

enum class ErrorKind {
  Invalid,   // the input is refused (text, field, problems say why)
  NotFound,  // no such app, rule, font list or icon, or none the caller may reach
  Conflict,  // it exists already
};

struct Error {
  ErrorKind kind = ErrorKind::Invalid;
  std::string text;
  // What it concerns: "bundle_id", "name", "rule" (an Invalid rule: see problems), or for
  // NotFound "app", "rule", "fonts", "icon".
  std::string field;
  std::vector<std::string> problems;  // a refused rule's, each on its own
};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit, as a return value
  Result(Error error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

struct Done {};

// Who asks. An operator (the command line, the admin API) reaches every app; an account of the
// dashboard reaches the apps it owns alone and finds every other one missing, and an
// administrator account also reads the accounts' own audit entries.
struct Caller {
  Actor actor;
  std::optional<std::int64_t> account;
  bool admin = false;

  static Caller operatorNamed(std::string who) { return {Actor{std::move(who)}, {}, false}; }
  static Caller accountOf(const Account& a) { return {Actor{"account " + a.name}, a.id, a.admin}; }
};

struct NewApp {
  App app;
  std::string key;  // the developer key, shown once: only its hash is kept
};

struct Fonts {
  std::string appVersion;
  std::int64_t receivedAt = 0;
  std::vector<std::string> names;
};

// What an app's page and `stats` show.
struct AppReport {
  App app;
  AppStats stats;
  std::optional<Fonts> fonts;
  std::optional<Icon> icon;
  std::vector<Rule> rules;
};

// A rule to add or to put in a rule's place.
struct RuleChange {
  RuleInput input;
  std::int64_t position = 0;  // add: 0 appends, from 1 that place; below 0 is refused
  // Problems the front door found reading its input: they refuse the rule too, listed first.
  std::vector<std::string> problems;
};

// The limits of a font list as devices upload it and as it is read back.
constexpr std::size_t kMaxFonts = 10000;
constexpr std::size_t kMaxFontName = 256;

enum class FontListCheck { Ok, NotAList, BadName };
// A list of at most kMaxFonts texts of UTF-8, each of at most kMaxFontName bytes.
FontListCheck checkFontList(const base::Value* list);
// The names of a stored list (its JSON text); a name past the limits is left out, a list that
// is no list gives none.
std::vector<std::string> decodeFontList(const std::string& json);

class Operations {
 public:
  // flushCounts writes the check-in counts gathered in memory, so that stats show them all.
  explicit Operations(Storage& storage, std::function<void()> flushCounts = {});

  // An empty name is the bundle id. An account caller becomes the app's owner.
  Result<NewApp> createApp(const Caller& caller, const std::string& bundleId, std::string name);
  std::vector<App> listApps(const Caller& caller);
  Result<App> app(const Caller& caller, const std::string& bundleId);
  Result<Done> removeApp(const Caller& caller, const std::string& bundleId);
  // The new developer key; the old one stops at once.
  Result<std::string> rotateKey(const Caller& caller, const std::string& bundleId);
  // Operators alone (the command line's `account assign`).
  Result<Done> setOwner(const Caller& caller, const std::string& bundleId,
                        std::optional<std::int64_t> owner);

  Result<std::vector<Rule>> rules(const Caller& caller, const std::string& bundleId);
  Result<Rule> rule(const Caller& caller, const std::string& bundleId, std::int64_t ruleId);
  Result<Rule> addRule(const Caller& caller, const std::string& bundleId, const RuleChange& change);
  // The rule gets the change's definition at its own place (the change's position is unused).
  Result<Rule> replaceRule(const Caller& caller, const std::string& bundleId, std::int64_t ruleId,
                           const RuleChange& change);
  // To that place (clamped to the list).
  Result<Done> moveRule(const Caller& caller, const std::string& bundleId, std::int64_t ruleId,
                        std::int64_t position);
  // bundleId empty: any app's rule, for operators alone.
  Result<Done> removeRule(const Caller& caller, std::int64_t ruleId,
                          const std::string& bundleId = {});

  Result<AppReport> report(const Caller& caller, const std::string& bundleId);
  Result<Fonts> fonts(const Caller& caller, const std::string& bundleId);
  Result<Icon> icon(const Caller& caller, const std::string& bundleId);

  // Newest first. An account reads its apps' entries since each app was made (an earlier app
  // of the same bundle id, someone else's perhaps, stays out); bundleId empty: all it may read.
  Result<std::vector<AuditEntry>> audit(const Caller& caller, const std::string& bundleId,
                                        std::size_t limit);

 private:
  Result<App> reach(const Caller& caller, const std::string& bundleId);
  std::optional<Fonts> latestFonts(std::int64_t appId);
  Result<RuleDefinition> definition(const App& app, const RuleChange& change);

  Storage& storage_;
  std::function<void()> flushCounts_;
};

}  // namespace kestrova::server::ops
