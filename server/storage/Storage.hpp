#pragma once
// The service's state behind one interface, with an SQLite and a PostgreSQL backend that pass
// one contract suite. Every call is thread-safe; each is one transaction. Changes an operator
// makes (apps, keys, rules) are written to the audit log in the same transaction.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova::server {

// The database cannot be read or written (gone, corrupt, unreachable). Check-ins answer 503.
struct StorageUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A change that conflicts with what is stored (an app that already exists).
struct StorageConflict : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct App {
  std::int64_t id = 0;
  std::string bundleId, name;
  std::string keyHash;                // SHA-256 of the developer key, hexadecimal
  std::optional<std::int64_t> owner;  // the account that owns the app (none yet)
  std::int64_t createdAt = 0;         // seconds since 1970
};

// What a rule says; the service validates it before it is stored.
struct RuleDefinition {
  std::string versions = "*", builds = "*";  // ranges (Versions.hpp)
  std::optional<std::int64_t> startsAt;      // matches from this time on (seconds since 1970)
  bool frozen = false;
  std::string ui;  // the "ui" dictionary as compact JSON; empty for none
  bool askFonts = false, askIcon = false;
};

struct Rule : RuleDefinition {
  std::int64_t id = 0, appId = 0;
  std::int64_t position = 0;  // 1-based; the first rule that matches wins
  std::int64_t createdAt = 0;
};

// Who made a change, for the audit log ("cli", "admin 127.0.0.1").
struct Actor {
  std::string who;
};

struct AuditEntry {
  std::int64_t id = 0, at = 0;
  std::string actor, action, bundleId;
  std::string detail;  // JSON object
};

// Everything a check-in needs, read in one transaction.
struct CheckInView {
  App app;
  std::vector<Rule> rules;
  bool hasFonts = false, hasIcon = false;
};

// Counts gathered in memory and written in batches.
struct CheckInCount {
  std::int64_t appId = 0, day = 0;  // day: days since 1970 (UTC)
  std::string version, build;
  std::int64_t count = 0;
};
struct DeviceSeen {
  std::int64_t appId = 0;
  std::string version, device;  // device: hash of the device id
  std::int64_t at = 0;
};
struct Refusal {
  std::int64_t appId = 0;  // 0: no app with that bundle id
  std::string reason;      // "unknown_app", "wrong_key", "malformed"
  std::int64_t count = 0;
};
struct StatsBatch {
  std::vector<CheckInCount> checkIns;
  std::vector<DeviceSeen> devices;
  std::vector<Refusal> refusals;
  bool empty() const { return checkIns.empty() && devices.empty() && refusals.empty(); }
};

struct VersionCount {
  std::string version, build;
  std::int64_t checkIns = 0;
};
struct DeviceCount {
  std::string version;
  std::int64_t lastDay = 0, lastWeek = 0;
};
struct AppStats {
  std::vector<VersionCount> checkIns;  // by version, then build
  std::vector<DeviceCount> devices;    // by version
  std::int64_t refusedKey = 0;         // check-ins with a wrong key
};

struct FontList {
  std::string appVersion;
  std::string fonts;  // JSON array of texts
  std::int64_t receivedAt = 0;
};
struct Icon {
  std::string appVersion;
  std::string png;
  std::int64_t receivedAt = 0;
};

// The dashboard's accounts and their sign-in sessions.
struct Account {
  std::int64_t id = 0;
  std::string name;          // lower case
  std::string passwordHash;  // Argon2id in libsodium's text form
  bool admin = false;
  std::int64_t createdAt = 0;
};
struct Session {
  std::string idHash;  // SHA-256 (hex) of the cookie's value; the value itself is never stored
  std::int64_t accountId = 0;
  std::string csrfToken;
  std::int64_t createdAt = 0, expiresAt = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // The schema version in the database after the migrations this build knows.
  virtual int schemaVersion() = 0;
  // Throws StorageUnavailable when the database cannot be read.
  virtual void ping() = 0;

  virtual App createApp(const std::string& bundleId, const std::string& name,
                        const std::string& keyHash, const Actor& actor,
                        std::optional<std::int64_t> owner = std::nullopt) = 0;
  virtual std::optional<App> findApp(const std::string& bundleId) = 0;
  virtual std::vector<App> listApps() = 0;
  // Removes the app with its rules, counts and uploads (the audit log keeps its history).
  virtual bool removeApp(const std::string& bundleId, const Actor& actor) = 0;
  virtual bool setKeyHash(const std::string& bundleId, const std::string& keyHash,
                          const Actor& actor) = 0;

  // position 0 appends; otherwise the rule takes that place and later ones move down.
  virtual Rule addRule(std::int64_t appId, const RuleDefinition& definition, std::int64_t position,
                       const Actor& actor) = 0;
  virtual std::vector<Rule> listRules(std::int64_t appId) = 0;
  virtual bool removeRule(std::int64_t ruleId, const Actor& actor) = 0;

  virtual std::optional<CheckInView> checkInView(const std::string& bundleId) = 0;
  // Adds the batch's counts; devices last seen more than eight days before now are dropped.
  virtual void record(const StatsBatch& batch, std::int64_t now) = 0;
  virtual AppStats stats(std::int64_t appId, std::int64_t now) = 0;
  virtual std::int64_t refusals(const std::string& reason) = 0;  // over all apps

  virtual void storeFonts(std::int64_t appId, const FontList& fonts) = 0;
  virtual void storeIcon(std::int64_t appId, const Icon& icon) = 0;
  virtual std::optional<FontList> latestFonts(std::int64_t appId) = 0;
  virtual std::optional<Icon> latestIcon(std::int64_t appId) = 0;

  // Newest first; bundleId empty: every app.
  virtual std::vector<AuditEntry> audit(const std::string& bundleId, std::size_t limit) = 0;

  // The dashboard: apps' owners, rules edited in place, accounts, sessions and failed sign-ins.
  virtual bool setOwner(const std::string& bundleId, std::optional<std::int64_t> owner,
                        const Actor& actor) = 0;
  // The rule takes that place (clamped to the list) and the ones between move by one.
  virtual bool moveRule(std::int64_t ruleId, std::int64_t position, const Actor& actor) = 0;
  // A new spec for the rule, at the same place.
  virtual bool replaceRule(std::int64_t ruleId, const RuleDefinition& definition,
                           const Actor& actor) = 0;
  // StorageConflict when the name is taken.
  virtual Account createAccount(const std::string& name, const std::string& passwordHash,
                                bool admin, const Actor& actor) = 0;
  virtual std::optional<Account> findAccount(const std::string& name) = 0;
  virtual std::optional<Account> accountById(std::int64_t id) = 0;
  virtual std::vector<Account> listAccounts() = 0;
  virtual bool setPassword(std::int64_t accountId, const std::string& passwordHash,
                           const Actor& actor) = 0;
  virtual void createSession(const Session& session) = 0;
  // The session unless it has expired by now (expired ones are dropped).
  virtual std::optional<Session> findSession(const std::string& idHash, std::int64_t now) = 0;
  virtual void removeSession(const std::string& idHash) = 0;
  virtual void removeSessions(std::int64_t accountId) = 0;
  // Failed sign-ins under a name (known or not) since a time; older ones are dropped when one
  // is noted.
  virtual std::int64_t signInFailures(const std::string& name, std::int64_t since) = 0;
  virtual void noteSignInFailure(const std::string& name, std::int64_t at) = 0;
  virtual void clearSignInFailures(const std::string& name) = 0;
};

// "postgresql://..." or "postgres://..." opens PostgreSQL; anything else is an SQLite file
// (created when missing when create is true). Migrations run before it returns. Throws
// StorageUnavailable when it cannot open the database.
std::unique_ptr<Storage> openStorage(const std::string& database, bool create = true);

std::int64_t nowSeconds();

}  // namespace kestrova::server
