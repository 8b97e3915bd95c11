/*
 * Keeps apps, rules, statistics, uploads, accounts, sessions and the audit trail in PostgreSQL.
 * Each public method passes a body to run, which takes a connection from the pool or opens one,
 * wraps the body in a transaction, commits, gives the connection back and turns database errors
 * into StorageConflict or StorageUnavailable. The audited changes write their entry in the same
 * transaction, so neither is stored without the other. The constructor brings the schema up to
 * date before any other method can run. The pool is shared between threads under a mutex;
 * statements run outside it.
 */
#include "storage/PostgresStorage.hpp"

#include <poll.h>

#include <pqxx/pqxx>

#include <algorithm>
#include <mutex>
#include <vector>

#include "storage/Audit.hpp"

namespace kestrova::server {
namespace {

// Entry i takes the schema from version i to i + 1. A database that has applied an entry never
// runs it again, so a schema change belongs in a new entry at the end. Rule positions have no
// unique constraint, which lets the shifting updates below pass through duplicates.
// refusals.app_id has no foreign key, so its rows do not go away with their app by themselves.
const char* const kMigrations[] = {
    R"(CREATE TABLE apps (
         id BIGSERIAL PRIMARY KEY,
         bundle_id TEXT NOT NULL UNIQUE,
         name TEXT NOT NULL,
         key_hash TEXT NOT NULL,
         owner_id BIGINT,
         created_at BIGINT NOT NULL);
       CREATE TABLE rules (
         id BIGSERIAL PRIMARY KEY,
         app_id BIGINT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
         position BIGINT NOT NULL,
         versions TEXT NOT NULL,
         builds TEXT NOT NULL,
         starts_at BIGINT,
         frozen BOOLEAN NOT NULL,
         ui TEXT NOT NULL,
         ask_fonts BOOLEAN NOT NULL,
         ask_icon BOOLEAN NOT NULL,
         created_at BIGINT NOT NULL);
       CREATE INDEX rules_by_app ON rules(app_id, position);
       CREATE TABLE audit (
         id BIGSERIAL PRIMARY KEY,
         at BIGINT NOT NULL,
         actor TEXT NOT NULL,
         action TEXT NOT NULL,
         bundle_id TEXT NOT NULL,
         detail TEXT NOT NULL);
       CREATE INDEX audit_by_bundle ON audit(bundle_id, id);
       CREATE TABLE checkins (
         app_id BIGINT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
         day BIGINT NOT NULL,
         version TEXT NOT NULL,
         build TEXT NOT NULL,
         count BIGINT NOT NULL,
         PRIMARY KEY (app_id, day, version, build));
       CREATE TABLE devices (
         app_id BIGINT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
         version TEXT NOT NULL,
         device TEXT NOT NULL,
         last_seen BIGINT NOT NULL,
         PRIMARY KEY (app_id, version, device));
       CREATE INDEX devices_by_time ON devices(last_seen);
       CREATE TABLE refusals (
         app_id BIGINT NOT NULL,
         reason TEXT NOT NULL,
         count BIGINT NOT NULL,
         PRIMARY KEY (app_id, reason));
       CREATE TABLE fonts (
         app_id BIGINT PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE,
         app_version TEXT NOT NULL,
         fonts TEXT NOT NULL,
         received_at BIGINT NOT NULL);
       CREATE TABLE icons (
         app_id BIGINT PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE,
         app_version TEXT NOT NULL,
         png BYTEA NOT NULL,
         received_at BIGINT NOT NULL);)",
    // 2: the dashboard's accounts, sessions and failed sign-ins.
    R"(CREATE TABLE accounts (
         id BIGSERIAL PRIMARY KEY,
         name TEXT NOT NULL UNIQUE,
         password_hash TEXT NOT NULL,
         admin BOOLEAN NOT NULL,
         created_at BIGINT NOT NULL);
       CREATE TABLE sessions (
         id_hash TEXT PRIMARY KEY,
         account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
         csrf_token TEXT NOT NULL,
         created_at BIGINT NOT NULL,
         expires_at BIGINT NOT NULL);
       CREATE INDEX sessions_by_account ON sessions(account_id);
       CREATE TABLE sign_in_failures (
         name TEXT NOT NULL,
         at BIGINT NOT NULL);
       CREATE INDEX sign_in_failures_by_name ON sign_in_failures(name, at);
       CREATE INDEX apps_by_owner ON apps(owner_id);)",
};
// Follows the array's length: two entries make version 2.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));
constexpr long kMigrationLock = 0x4b45535452;  // one migrating process at a time

// readApp reads these by index, so the order here and there must change together. check_in_view
// lists the same six columns first for the same reason.
constexpr const char* kAppColumns = "id, bundle_id, name, key_hash, owner_id, created_at";
// The order is that of the indexes in readRule.
constexpr const char* kRuleColumns =
    "id, app_id, position, versions, builds, starts_at, frozen, ui, ask_fonts, ask_icon, "
    "created_at";

App readApp(const pqxx::row& r) {
  App a;
  a.id = r[0].as<std::int64_t>();
  a.bundleId = r[1].as<std::string>();
  a.name = r[2].as<std::string>();
  a.keyHash = r[3].as<std::string>();
  // A NULL owner leaves the optional empty; converting NULL to an integer would throw.
  if (!r[4].is_null()) a.owner = r[4].as<std::int64_t>();
  a.createdAt = r[5].as<std::int64_t>();
  return a;
}

// The order is that of the fields readAccount fills.
constexpr const char* kAccountColumns = "id, name, password_hash, admin, created_at";

Account readAccount(const pqxx::row& r) {
  return Account{r[0].as<std::int64_t>(), r[1].as<std::string>(), r[2].as<std::string>(),
                 r[3].as<bool>(), r[4].as<std::int64_t>()};
}

// Expects a row selected with kRuleColumns. checkInView has its own copy of this mapping, shifted
// by eight columns and without app_id, so a new rule column has to be added in both.
Rule readRule(const pqxx::row& r) {
  Rule rule;
  rule.id = r[0].as<std::int64_t>();
  rule.appId = r[1].as<std::int64_t>();
  rule.position = r[2].as<std::int64_t>();
  rule.versions = r[3].as<std::string>();
  rule.builds = r[4].as<std::string>();
  // NULL means the rule has no start time, which differs from a start at 0.
  if (!r[5].is_null()) rule.startsAt = r[5].as<std::int64_t>();
  rule.frozen = r[6].as<bool>();
  rule.ui = r[7].as<std::string>();
  rule.askFonts = r[8].as<bool>();
  rule.askIcon = r[9].as<bool>();
  rule.createdAt = r[10].as<std::int64_t>();
  return rule;
}

// Holds no data of its own besides the connection pool, so several processes can work on one
// database. Where the order of changes matters, row locks in the database decide it, not the mutex
// here.
class PostgresStorage final : public Storage {
 public:
  // Connects and migrates in a single transaction, so a failing migration leaves the schema as it
  // was and the object is not constructed.
  explicit PostgresStorage(std::string url) : url_(std::move(url)) {
    run([](pqxx::work& w) {
      w.exec(
          "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
          "applied_at BIGINT NOT NULL)");
      // Held until the transaction ends. A second process starting at the same time waits here,
      // then reads the version the first one committed and finds nothing left to apply.
      w.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
      const int have =
          w.exec("SELECT COALESCE(MAX(version), 0) FROM schema_migrations")[0][0].as<int>();
      // Refuses to work on tables laid out by a newer program, rather than misreading them.
      if (have > kSchemaVersion)
        throw StorageUnavailable("the database has schema version " + std::to_string(have) +
                                 "; this kestrova-service knows up to " +
                                 std::to_string(kSchemaVersion));
      // With have = 1 the loop runs once, for v = 1: it applies kMigrations[1] and records version
      // 2. A new database starts at 0 and runs every entry.
      for (int v = have; v < kSchemaVersion; ++v) {
        w.exec(kMigrations[v]);
        w.exec_params("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)", v + 1,
                      nowSeconds());
      }
    });
  }

  int schemaVersion() override {
    return run([](pqxx::work& w) {
      return w.exec("SELECT COALESCE(MAX(version), 0) FROM schema_migrations")[0][0].as<int>();
    });
  }

  // Reads a real table, so it fails when the schema is absent as well as when the server is.
  void ping() override {
    run([](pqxx::work& w) { w.exec("SELECT COUNT(*) FROM apps"); });
  }

  // A bundle id already in use violates the UNIQUE constraint, which run reports as
  // StorageConflict; nothing is audited then.
  App createApp(const std::string& bundleId, const std::string& name, const std::string& keyHash,
                const Actor& actor, std::optional<std::int64_t> owner) override {
    return run([&](pqxx::work& w) {
      const std::int64_t now = nowSeconds();
      auto r = w.exec_params(
          "INSERT INTO apps (bundle_id, name, key_hash, owner_id, created_at) "
          "VALUES ($1, $2, $3, $4, $5) RETURNING id",
          bundleId, name, keyHash, owner, now);
      App app{r[0][0].as<std::int64_t>(), bundleId, name, keyHash, owner, now};
      audit(w, actor, "app.add", bundleId, auditDetail({{"name", name}}), now);
      return app;
    });
  }

  std::optional<App> findApp(const std::string& bundleId) override {
    return run([&](pqxx::work& w) { return findApp(w, bundleId); });
  }

  // COLLATE "C" sorts by bytes, so the order does not depend on the database's locale.
  std::vector<App> listApps() override {
    return run([](pqxx::work& w) {
      std::vector<App> apps;
      for (const auto& row : w.exec(std::string("SELECT ") + kAppColumns +
                                    " FROM apps ORDER BY bundle_id COLLATE \"C\""))
        apps.push_back(readApp(row));
      return apps;
    });
  }

  // Rules, check-ins, devices, fonts and the icon go through ON DELETE CASCADE. Audit entries
  // stay, as they hold the bundle id as text and do not refer to the app's row.
  bool removeApp(const std::string& bundleId, const Actor& actor) override {
    return run([&](pqxx::work& w) {
      auto app = findApp(w, bundleId);
      if (!app) return false;
      // Has to be done by hand, because this table has no foreign key to cascade through.
      w.exec_params("DELETE FROM refusals WHERE app_id = $1", app->id);
      w.exec_params("DELETE FROM apps WHERE id = $1", app->id);
      audit(w, actor, "app.remove", bundleId, "{}", nowSeconds());
      return true;
    });
  }

  bool setKeyHash(const std::string& bundleId, const std::string& keyHash,
                  const Actor& actor) override {
    return run([&](pqxx::work& w) {
      auto r =
          w.exec_params("UPDATE apps SET key_hash = $1 WHERE bundle_id = $2", keyHash, bundleId);
      // No row changed means no such app; returning before the audit keeps the trail free of
      // changes that did not happen.
      if (r.affected_rows() == 0) return false;
      audit(w, actor, "app.key", bundleId, "{}", nowSeconds());
      return true;
    });
  }

  // Inserts at a 1-based position and moves the later rules down by one. The returned rule carries
  // the position it really got.
  Rule addRule(std::int64_t appId, const RuleDefinition& definition, std::int64_t position,
               const Actor& actor) override {
    return run([&](pqxx::work& w) {
      // Locks the app's row until commit, so two additions to one app cannot both count the same n
      // and take the same place.
      auto bundle = w.exec_params("SELECT bundle_id FROM apps WHERE id = $1 FOR UPDATE", appId);
      if (bundle.empty()) throw StorageConflict("no such app");
      const std::int64_t n =
          w.exec_params("SELECT COUNT(*) FROM rules WHERE app_id = $1", appId)[0][0]
              .as<std::int64_t>();
      // Zero, negative and too large positions all mean the end. With n = 3, both 0 and 9 become
      // 4, while 2 stays 2 and the old rules 2 and 3 move to 3 and 4.
      std::int64_t at = position <= 0 || position > n + 1 ? n + 1 : position;
      w.exec_params("UPDATE rules SET position = position + 1 WHERE app_id = $1 AND position >= $2",
                    appId, at);
      const std::int64_t now = nowSeconds();
      auto r = w.exec_params(
          "INSERT INTO rules (app_id, position, versions, builds, starts_at, frozen, ui, "
          "ask_fonts, ask_icon, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
          "RETURNING id",
          appId, at, definition.versions, definition.builds, definition.startsAt, definition.frozen,
          definition.ui, definition.askFonts, definition.askIcon, now);
      Rule rule;
      // Assigns only the base part; the fields of Rule itself are filled in below.
      static_cast<RuleDefinition&>(rule) = definition;
      rule.id = r[0][0].as<std::int64_t>();
      rule.appId = appId;
      rule.position = at;
      rule.createdAt = now;
      audit(w, actor, "rule.add", bundle[0][0].as<std::string>(), ruleDetail(rule), now);
      return rule;
    });
  }

  std::vector<Rule> listRules(std::int64_t appId) override {
    return run([&](pqxx::work& w) { return rules(w, appId); });
  }

  // Returns false for an unknown id. The rule is read before it is deleted, because closing the
  // gap and writing the audit detail both need its old values.
  bool removeRule(std::int64_t ruleId, const Actor& actor) override {
    return run([&](pqxx::work& w) {
      auto r = w.exec_params(
          std::string("SELECT ") + kRuleColumns + " FROM rules WHERE id = $1 FOR UPDATE", ruleId);
      if (r.empty()) return false;
      Rule rule = readRule(r[0]);
      w.exec_params("DELETE FROM rules WHERE id = $1", ruleId);
      // Closes the gap: of positions 1 to 4, removing 2 turns 3 into 2 and 4 into 3.
      w.exec_params("UPDATE rules SET position = position - 1 WHERE app_id = $1 AND position > $2",
                    rule.appId, rule.position);
      auto bundle = w.exec_params("SELECT bundle_id FROM apps WHERE id = $1", rule.appId);
      audit(w, actor, "rule.remove", bundle.empty() ? "" : bundle[0][0].as<std::string>(),
            ruleDetail(rule), nowSeconds());
      return true;
    });
  }

  // The hot path: one statement (one round trip, no BEGIN/COMMIT), consistent by itself.
  std::optional<CheckInView> checkInView(const std::string& bundleId) override {
    // nontransaction sends the statement without a surrounding BEGIN and COMMIT; run's call of
    // commit then costs no round trip. A single statement sees one snapshot, so app, flags and
    // rules agree with each other.
    return run<pqxx::nontransaction>([&](pqxx::nontransaction& w) -> std::optional<CheckInView> {
      auto r = w.exec_prepared("check_in_view", bundleId);
      // The LEFT JOIN gives at least one row for a known app, so an empty result means the bundle
      // id is unknown.
      if (r.empty()) return std::nullopt;
      CheckInView view;
      view.app = readApp(r[0]);
      view.hasFonts = r[0][6].as<bool>();
      view.hasIcon = r[0][7].as<bool>();
      // There is one row per rule, each repeating the app's columns 0 to 7. An app without rules
      // has a single row whose rule columns are NULL.
      for (const auto& row : r) {
        if (row[8].is_null()) break;  // no rules
        Rule rule;
        rule.id = row[8].as<std::int64_t>();
        rule.appId = view.app.id;
        rule.position = row[9].as<std::int64_t>();
        rule.versions = row[10].as<std::string>();
        rule.builds = row[11].as<std::string>();
        if (!row[12].is_null()) rule.startsAt = row[12].as<std::int64_t>();
        rule.frozen = row[13].as<bool>();
        rule.ui = row[14].as<std::string>();
        rule.askFonts = row[15].as<bool>();
        rule.askIcon = row[16].as<bool>();
        rule.createdAt = row[17].as<std::int64_t>();
        view.rules.push_back(std::move(rule));
      }
      return view;
    });
  }

  // Adds a batch to the stored statistics in one transaction: either all of it counts or none.
  // Existing rows are updated in place, so a stored count of 10 and a batch count of 3 give 13.
  void record(const StatsBatch& batch, std::int64_t now) override {
    run([&](pqxx::work& w) {
      // The app may have been removed since the batch was gathered. WHERE EXISTS then skips the
      // row, where a plain INSERT would break the foreign key and lose the rest of the batch.
      for (const auto& c : batch.checkIns)
        w.exec_params(
            "INSERT INTO checkins (app_id, day, version, build, count) "
            "SELECT $1, $2, $3, $4, $5 WHERE EXISTS (SELECT 1 FROM apps WHERE id = $1) "
            "ON CONFLICT (app_id, day, version, build) DO UPDATE SET "
            "count = checkins.count + excluded.count",
            c.appId, c.day, c.version, c.build, c.count);
      // One row per app, version and device. GREATEST keeps the later time when batches arrive out
      // of order.
      for (const auto& d : batch.devices)
        w.exec_params(
            "INSERT INTO devices (app_id, version, device, last_seen) "
            "SELECT $1, $2, $3, $4 WHERE EXISTS (SELECT 1 FROM apps WHERE id = $1) "
            "ON CONFLICT (app_id, version, device) DO UPDATE SET "
            "last_seen = GREATEST(devices.last_seen, excluded.last_seen)",
            d.appId, d.version, d.device, d.at);
      // Needs no check that the app exists, because refusals.app_id refers to no table.
      for (const auto& r : batch.refusals)
        w.exec_params(
            "INSERT INTO refusals (app_id, reason, count) VALUES ($1, $2, $3) "
            "ON CONFLICT (app_id, reason) DO UPDATE SET count = refusals.count + excluded.count",
            r.appId, r.reason, r.count);
      // Eight days, one more than the longest window stats looks at, so the clean-up cannot change
      // its numbers for the same now.
      w.exec_params("DELETE FROM devices WHERE last_seen < $1", now - 8 * 86400);
    });
  }

  AppStats stats(std::int64_t appId, std::int64_t now) override {
    return run([&](pqxx::work& w) {
      AppStats out;
      // Sums over all days. SUM of BIGINT is NUMERIC in PostgreSQL, but a whole number here, so
      // its text still reads as an integer.
      for (const auto& row : w.exec_params(
               "SELECT version, build, SUM(count) FROM checkins WHERE app_id = $1 "
               "GROUP BY version, build ORDER BY version COLLATE \"C\", build COLLATE \"C\"",
               appId))
        out.checkIns.push_back(
            {row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::int64_t>()});
      // Counts each version's devices twice: seen in the last 86400 seconds, and in the last seven
      // days. A version whose devices were all last seen before that still forms a group with 0
      // and 0, which the test below leaves out.
      for (const auto& row :
           w.exec_params("SELECT version, COUNT(*) FILTER (WHERE last_seen >= $2), "
                         "COUNT(*) FILTER (WHERE last_seen >= $3) FROM devices WHERE app_id = $1 "
                         "GROUP BY version ORDER BY version COLLATE \"C\"",
                         appId, now - 86400, now - 7 * 86400))
        if (row[2].as<std::int64_t>() > 0)
          out.devices.push_back(
              {row[0].as<std::string>(), row[1].as<std::int64_t>(), row[2].as<std::int64_t>()});
      auto r = w.exec_params(
          "SELECT count FROM refusals WHERE app_id = $1 AND reason = 'wrong_key'", appId);
      // Without a row for this reason the field keeps its initial value.
      if (!r.empty()) out.refusedKey = r[0][0].as<std::int64_t>();
      return out;
    });
  }

  // Adds up one reason over all apps. SUM over no rows is NULL, which COALESCE turns into 0.
  std::int64_t refusals(const std::string& reason) override {
    return run([&](pqxx::work& w) {
      return w
          .exec_params("SELECT COALESCE(SUM(count), 0) FROM refusals WHERE reason = $1",
                       reason)[0][0]
          .as<std::int64_t>();
    });
  }

  // Keeps one list per app: a new one replaces the old whatever its receivedAt says. For an app
  // that no longer exists nothing is stored and no error is raised.
  void storeFonts(std::int64_t appId, const FontList& fonts) override {
    run([&](pqxx::work& w) {
      w.exec_params(
          "INSERT INTO fonts (app_id, app_version, fonts, received_at) "
          "SELECT $1, $2, $3, $4 WHERE EXISTS (SELECT 1 FROM apps WHERE id = $1) "
          "ON CONFLICT (app_id) DO UPDATE SET app_version = excluded.app_version, "
          "fonts = excluded.fonts, received_at = excluded.received_at",
          appId, fonts.appVersion, fonts.fonts, fonts.receivedAt);
    });
  }

  // Follows the same rule as storeFonts. binarystring passes the bytes as BYTEA, since a picture
  // may contain zero bytes, which a text parameter cannot carry.
  void storeIcon(std::int64_t appId, const Icon& icon) override {
    run([&](pqxx::work& w) {
      w.exec_params(
          "INSERT INTO icons (app_id, app_version, png, received_at) "
          "SELECT $1, $2, $3, $4 WHERE EXISTS (SELECT 1 FROM apps WHERE id = $1) "
          "ON CONFLICT (app_id) DO UPDATE SET app_version = excluded.app_version, "
          "png = excluded.png, received_at = excluded.received_at",
          appId, icon.appVersion, pqxx::binarystring(icon.png.data(), icon.png.size()),
          icon.receivedAt);
    });
  }

  std::optional<FontList> latestFonts(std::int64_t appId) override {
    return run([&](pqxx::work& w) -> std::optional<FontList> {
      auto r = w.exec_params("SELECT app_version, fonts, received_at FROM fonts WHERE app_id = $1",
                             appId);
      if (r.empty()) return std::nullopt;
      return FontList{r[0][0].as<std::string>(), r[0][1].as<std::string>(),
                      r[0][2].as<std::int64_t>()};
    });
  }

  // binarystring decodes the BYTEA column back into the bytes storeIcon was given.
  std::optional<Icon> latestIcon(std::int64_t appId) override {
    return run([&](pqxx::work& w) -> std::optional<Icon> {
      auto r =
          w.exec_params("SELECT app_version, png, received_at FROM icons WHERE app_id = $1", appId);
      if (r.empty()) return std::nullopt;
      return Icon{r[0][0].as<std::string>(), pqxx::binarystring(r[0][1]).str(),
                  r[0][2].as<std::int64_t>()};
    });
  }

  // Newest first, as ids grow with each entry. An empty bundleId switches the filter off, which is
  // also how the account entries, written without a bundle id, come to be listed.
  std::vector<AuditEntry> audit(const std::string& bundleId, std::size_t limit) override {
    return run([&](pqxx::work& w) {
      std::vector<AuditEntry> out;
      for (const auto& row :
           w.exec_params("SELECT id, at, actor, action, bundle_id, detail FROM audit "
                         "WHERE $1 = '' OR bundle_id = $1 ORDER BY id DESC LIMIT $2",
                         bundleId, static_cast<std::int64_t>(limit)))
        out.push_back({row[0].as<std::int64_t>(), row[1].as<std::int64_t>(),
                       row[2].as<std::string>(), row[3].as<std::string>(), row[4].as<std::string>(),
                       row[5].as<std::string>()});
      return out;
    });
  }

  // An empty owner writes NULL, leaving the app without one. The audit entry records the account's
  // name rather than its id, so it can be read without looking the account up.
  bool setOwner(const std::string& bundleId, std::optional<std::int64_t> owner,
                const Actor& actor) override {
    return run([&](pqxx::work& w) {
      auto r = w.exec_params("UPDATE apps SET owner_id = $1 WHERE bundle_id = $2", owner, bundleId);
      if (r.affected_rows() == 0) return false;
      audit(w, actor, "app.owner", bundleId,
            auditDetail({{"owner", owner ? accountName(w, *owner) : std::string()}}), nowSeconds());
      return true;
    });
  }

  // Moves a rule to a 1-based position and shifts those in between by one. Returns false when the
  // rule does not exist.
  bool moveRule(std::int64_t ruleId, std::int64_t position, const Actor& actor) override {
    return run([&](pqxx::work& w) {
      // Read without a lock, only to learn which app's row to lock.
      auto found = w.exec_params("SELECT app_id FROM rules WHERE id = $1", ruleId);
      if (found.empty()) return false;
      const auto appId = found[0][0].as<std::int64_t>();
      // The app's row first: moves and additions of one app's rules take turns.
      w.exec_params("SELECT id FROM apps WHERE id = $1 FOR UPDATE", appId);
      // Read again under the lock: while this call waited, another may have moved the rule or
      // removed it.
      auto r = w.exec_params(
          std::string("SELECT ") + kRuleColumns + " FROM rules WHERE id = $1 FOR UPDATE", ruleId);
      if (r.empty()) return false;
      Rule rule = readRule(r[0]);
      const std::int64_t n =
          w.exec_params("SELECT COUNT(*) FROM rules WHERE app_id = $1", rule.appId)[0][0]
              .as<std::int64_t>();
      // n counts the rule itself, so it is at least 1 and the range is valid. With n = 4, position
      // 0 becomes 1 and 9 becomes 4.
      const std::int64_t to = std::clamp<std::int64_t>(position, 1, n);
      const std::int64_t from = rule.position;
      // From 4 to 2, the rules at 2 and 3 go to 3 and 4; from 2 to 4, those at 3 and 4 go to 2 and
      // 3. The ranges leave out the moved rule, which is placed afterwards. When both are equal
      // nothing shifts, but the move is still audited.
      if (to < from)
        w.exec_params(
            "UPDATE rules SET position = position + 1 WHERE app_id = $1 AND position >= $2 AND "
            "position < $3",
            rule.appId, to, from);
      else if (to > from)
        w.exec_params(
            "UPDATE rules SET position = position - 1 WHERE app_id = $1 AND position > $2 AND "
            "position <= $3",
            rule.appId, from, to);
      w.exec_params("UPDATE rules SET position = $1 WHERE id = $2", to, ruleId);
      audit(w, actor, "rule.move", bundleOf(w, rule.appId),
            auditDetail({{"rule", std::to_string(ruleId)},
                         {"from", std::to_string(from)},
                         {"to", std::to_string(to)}}),
            nowSeconds());
      return true;
    });
  }

  // Replaces what the rule says and keeps its id, app, position and creation time.
  bool replaceRule(std::int64_t ruleId, const RuleDefinition& definition,
                   const Actor& actor) override {
    return run([&](pqxx::work& w) {
      auto r = w.exec_params(
          std::string("SELECT ") + kRuleColumns + " FROM rules WHERE id = $1 FOR UPDATE", ruleId);
      if (r.empty()) return false;
      Rule rule = readRule(r[0]);
      w.exec_params(
          "UPDATE rules SET versions = $1, builds = $2, starts_at = $3, frozen = $4, ui = $5, "
          "ask_fonts = $6, ask_icon = $7 WHERE id = $8",
          definition.versions, definition.builds, definition.startsAt, definition.frozen,
          definition.ui, definition.askFonts, definition.askIcon, ruleId);
      // Makes the audited rule the new definition under the old identity.
      static_cast<RuleDefinition&>(rule) = definition;
      audit(w, actor, "rule.change", bundleOf(w, rule.appId), ruleDetail(rule), nowSeconds());
      return true;
    });
  }

  // A name already taken comes back from run as StorageConflict. The entry's bundle id is empty
  // because an account belongs to no app.
  Account createAccount(const std::string& name, const std::string& passwordHash, bool admin,
                        const Actor& actor) override {
    return run([&](pqxx::work& w) {
      const std::int64_t now = nowSeconds();
      auto r = w.exec_params(
          "INSERT INTO accounts (name, password_hash, admin, created_at) VALUES ($1, $2, $3, $4) "
          "RETURNING id",
          name, passwordHash, admin, now);
      Account account{r[0][0].as<std::int64_t>(), name, passwordHash, admin, now};
      audit(w, actor, "account.add", "",
            auditDetail({{"account", name}, {"admin", admin ? "yes" : "no"}}), now);
      return account;
    });
  }

  // The name has to match exactly, including its case.
  std::optional<Account> findAccount(const std::string& name) override {
    return run([&](pqxx::work& w) -> std::optional<Account> {
      auto r = w.exec_params(
          std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE name = $1", name);
      if (r.empty()) return std::nullopt;
      return readAccount(r[0]);
    });
  }

  std::optional<Account> accountById(std::int64_t id) override {
    return run([&](pqxx::work& w) -> std::optional<Account> {
      auto r = w.exec_params(
          std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = $1", id);
      if (r.empty()) return std::nullopt;
      return readAccount(r[0]);
    });
  }

  std::vector<Account> listAccounts() override {
    return run([](pqxx::work& w) {
      std::vector<Account> out;
      for (const auto& row : w.exec(std::string("SELECT ") + kAccountColumns +
                                    " FROM accounts ORDER BY name COLLATE \"C\""))
        out.push_back(readAccount(row));
      return out;
    });
  }

  // Changes the hash alone. Open sessions of the account stay valid until they expire or
  // removeSessions ends them.
  bool setPassword(std::int64_t accountId, const std::string& passwordHash,
                   const Actor& actor) override {
    return run([&](pqxx::work& w) {
      auto r = w.exec_params("UPDATE accounts SET password_hash = $1 WHERE id = $2", passwordHash,
                             accountId);
      if (r.affected_rows() == 0) return false;
      audit(w, actor, "account.password", "", auditDetail({{"account", accountName(w, accountId)}}),
            nowSeconds());
      return true;
    });
  }

  // Clears out expired sessions of all accounts first, taking the new session's creation time as
  // now, so the table needs no separate clean-up.
  void createSession(const Session& session) override {
    run([&](pqxx::work& w) {
      w.exec_params("DELETE FROM sessions WHERE expires_at <= $1", session.createdAt);
      w.exec_params(
          "INSERT INTO sessions (id_hash, account_id, csrf_token, created_at, expires_at) "
          "VALUES ($1, $2, $3, $4, $5)",
          session.idHash, session.accountId, session.csrfToken, session.createdAt,
          session.expiresAt);
    });
  }

  // A session ends at the very second of expires_at: the comparison is strict, matching the <=
  // with which createSession deletes.
  std::optional<Session> findSession(const std::string& idHash, std::int64_t now) override {
    return run([&](pqxx::work& w) -> std::optional<Session> {
      auto r = w.exec_params(
          "SELECT id_hash, account_id, csrf_token, created_at, expires_at FROM sessions "
          "WHERE id_hash = $1 AND expires_at > $2",
          idHash, now);
      if (r.empty()) return std::nullopt;
      return Session{r[0][0].as<std::string>(), r[0][1].as<std::int64_t>(),
                     r[0][2].as<std::string>(), r[0][3].as<std::int64_t>(),
                     r[0][4].as<std::int64_t>()};
    });
  }

  // Removing a session that is already gone is no error.
  void removeSession(const std::string& idHash) override {
    run([&](pqxx::work& w) { w.exec_params("DELETE FROM sessions WHERE id_hash = $1", idHash); });
  }

  void removeSessions(std::int64_t accountId) override {
    run([&](pqxx::work& w) {
      w.exec_params("DELETE FROM sessions WHERE account_id = $1", accountId);
    });
  }

  // Counts from since onwards, that second included. noteSignInFailure drops entries more than a
  // day older than its own, so an earlier since may find less than really happened.
  std::int64_t signInFailures(const std::string& name, std::int64_t since) override {
    return run([&](pqxx::work& w) {
      return w
          .exec_params("SELECT COUNT(*) FROM sign_in_failures WHERE name = $1 AND at >= $2", name,
                       since)[0][0]
          .as<std::int64_t>();
    });
  }

  // The clean-up covers all names, so names tried once do not pile up.
  void noteSignInFailure(const std::string& name, std::int64_t at) override {
    run([&](pqxx::work& w) {
      w.exec_params("DELETE FROM sign_in_failures WHERE at < $1", at - 86400);
      w.exec_params("INSERT INTO sign_in_failures (name, at) VALUES ($1, $2)", name, at);
    });
  }

  void clearSignInFailures(const std::string& name) override {
    run([&](pqxx::work& w) {
      w.exec_params("DELETE FROM sign_in_failures WHERE name = $1", name);
    });
  }

 private:
  // One transaction on a pooled connection; a broken connection is dropped, never reused.
  template <class Txn = pqxx::work, class F>
  auto run(F&& body) -> decltype(body(std::declval<Txn&>())) {
    // Stays null until a usable connection is found. The pointer owns the connection while the
    // body runs, so no other thread can use it.
    std::unique_ptr<pqxx::connection> c;
    {
      std::lock_guard lock(mutex_);
      // Takes the connection returned last and discards those that have died while idle. The lock
      // covers only this search, so bodies run in parallel.
      while (!free_.empty() && !c) {
        c = std::move(free_.back());
        free_.pop_back();
        if (!idleAndOpen(*c)) c.reset();
      }
    }
    try {
      if (!c) {
        c = std::make_unique<pqxx::connection>(url_);
        // A prepared statement belongs to its connection, so it is made once when connecting;
        // pooled connections already have it when checkInView runs.
        c->prepare("check_in_view",
                   "SELECT a.id, a.bundle_id, a.name, a.key_hash, a.owner_id, a.created_at, "
                   "EXISTS (SELECT 1 FROM fonts WHERE app_id = a.id), "
                   "EXISTS (SELECT 1 FROM icons WHERE app_id = a.id), "
                   "r.id, r.position, r.versions, r.builds, r.starts_at, r.frozen, r.ui, "
                   "r.ask_fonts, r.ask_icon, r.created_at "
                   "FROM apps a LEFT JOIN rules r ON r.app_id = a.id WHERE a.bundle_id = $1 "
                   "ORDER BY r.position");
      }
      // When the body throws, w is destroyed on the way to the handlers below and rolls back, so a
      // connection they give back has no transaction open.
      Txn w(*c);
      using Result = decltype(body(w));
      // Separate because a void result cannot be held in a variable. Both branches give the
      // connection back only after the commit.
      if constexpr (std::is_void_v<Result>) {
        body(w);
        w.commit();
        giveBack(std::move(c));
      } else {
        Result result = body(w);
        w.commit();
        giveBack(std::move(c));
        return result;
      }
    } catch (const pqxx::unique_violation& e) {
      // The two violations must be caught before pqxx::sql_error, their base class, or a duplicate
      // would be reported as an unavailable database.
      giveBack(std::move(c));
      throw StorageConflict(e.what());
    } catch (const pqxx::foreign_key_violation& e) {
      giveBack(std::move(c));
      throw StorageConflict(e.what());
    } catch (const StorageUnavailable&) {
      // Thrown by a body itself, as for a schema that is too new. The connection is closed rather
      // than kept.
      throw;
    } catch (const StorageConflict&) {
      // Also from a body, such as addRule for an unknown app; the connection is still good.
      giveBack(std::move(c));
      throw;
    } catch (const pqxx::sql_error& e) {
      // The statement failed on a connection that still works.
      giveBack(std::move(c));
      throw StorageUnavailable(std::string("PostgreSQL: ") + e.what());
    } catch (const std::exception& e) {
      // What remains includes failed or lost connections and commits whose outcome is unknown. c
      // is not given back, so its destructor closes it.
      throw StorageUnavailable(std::string("PostgreSQL: ") + e.what());
    }
  }

  // An idle connection has nothing to read; something readable there is the server's goodbye
  // (or the end of the stream): the connection is not worth a statement.
  static bool idleAndOpen(pqxx::connection& c) {
    // poll with a timeout of 0 returns at once: 0 means nothing is waiting. Both a readable socket
    // and a poll error make the connection count as unusable.
    if (!c.is_open() || c.sock() < 0) return false;
    pollfd p{c.sock(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  void giveBack(std::unique_ptr<pqxx::connection> c) {
    // A null or closed connection is ignored, so the handlers in run need not check.
    if (!c || !c->is_open()) return;
    std::lock_guard lock(mutex_);
    // Limits the idle connections, not those in use: with 64 waiting already, this one is closed
    // when c goes out of scope.
    if (free_.size() < 64) free_.push_back(std::move(c));
  }

  // Runs in the caller's transaction, so it sees that transaction's own changes and takes no
  // second connection.
  static std::optional<App> findApp(pqxx::work& w, const std::string& bundleId) {
    auto r = w.exec_params(std::string("SELECT ") + kAppColumns + " FROM apps WHERE bundle_id = $1",
                           bundleId);
    if (r.empty()) return std::nullopt;
    return readApp(r[0]);
  }

  // Gives an empty text for a missing app, since it only supplies the audit entry's label.
  static std::string bundleOf(pqxx::work& w, std::int64_t appId) {
    auto r = w.exec_params("SELECT bundle_id FROM apps WHERE id = $1", appId);
    return r.empty() ? std::string() : r[0][0].as<std::string>();
  }

  static std::string accountName(pqxx::work& w, std::int64_t accountId) {
    auto r = w.exec_params("SELECT name FROM accounts WHERE id = $1", accountId);
    return r.empty() ? std::string() : r[0][0].as<std::string>();
  }

  // The order by position is the order in which callers receive the rules.
  static std::vector<Rule> rules(pqxx::work& w, std::int64_t appId) {
    std::vector<Rule> out;
    for (const auto& row : w.exec_params(std::string("SELECT ") + kRuleColumns +
                                             " FROM rules WHERE app_id = $1 ORDER BY position",
                                         appId))
      out.push_back(readRule(row));
    return out;
  }

  // Must get the transaction that makes the change, so that a rollback takes the entry with it.
  static void audit(pqxx::work& w, const Actor& actor, const char* action,
                    const std::string& bundleId, const std::string& detail, std::int64_t now) {
    w.exec_params(
        "INSERT INTO audit (at, actor, action, bundle_id, detail) VALUES ($1, $2, $3, $4, $5)", now,
        actor.who, std::string(action), bundleId, detail);
  }

  std::string url_;
  // Guards free_ only, and is not recursive: giveBack locks it itself and must be called without
  // it.
  std::mutex mutex_;
  // Idle connections, used from the back. One in use is owned by the run call that took it.
  std::vector<std::unique_ptr<pqxx::connection>> free_;
};

}  // namespace

std::unique_ptr<Storage> openPostgresStorage(const std::string& url) {
  // A database host that does not answer must not hold a server thread for the system's TCP
  // time-out (minutes): connecting gives up after 5 s unless the URL says otherwise.
  std::string withTimeout = url;
  // Expects the URL form: one ending in "/dash" gets "?connect_timeout=5", one that already has
  // "?sslmode=require" gets "&connect_timeout=5".
  if (url.find("connect_timeout=") == std::string::npos)
    withTimeout +=
        (url.find('?') == std::string::npos ? "?" : "&") + std::string("connect_timeout=5");
  // The constructor connects and migrates, so an unreachable or too new database makes this call
  // throw StorageUnavailable.
  return std::make_unique<PostgresStorage>(withTimeout);
}

}  // namespace kestrova::server
