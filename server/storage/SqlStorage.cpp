// The storage, written once over sql::Database: the schema and its migrations, the queries,
// the transactions and the audit log.

#include <algorithm>
#include <mutex>
#include <vector>

#include "storage/Audit.hpp"
#include "storage/Sql.hpp"

namespace kestrova::server::sql {

// Copies the text character by character and replaces the marks found outside single quotes. In
// SQLite's spelling "id = $1 {for update}" becomes "id = ?1 ", as its word for the lock is empty.
// A braced word that is not in the table is copied unchanged.
std::string spell(std::string_view portable, const Spelling& spelling) {
  struct Word {
    std::string_view name;
    const char* Spelling::*text;
  };
  static constexpr Word kWords[] = {
      {"{id}", &Spelling::id},
      {"{int}", &Spelling::integer},
      {"{bool}", &Spelling::boolean},
      {"{bytes}", &Spelling::bytes},
      {"{bytewise}", &Spelling::bytewise},
      {"{for update}", &Spelling::forUpdate},
      {"{greatest}", &Spelling::greatest},
  };
  std::string out;
  out.reserve(portable.size() + 16);
  bool quoted = false;
  for (std::size_t i = 0; i < portable.size(); ++i) {
    const char c = portable[i];
    // A doubled quote inside a quoted text flips this twice, so the text is still quoted after it.
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '$' && i + 1 < portable.size() && portable[i + 1] >= '0' &&
        portable[i + 1] <= '9') {
      // Only the mark is replaced; the digits are copied by the next rounds, so $10 becomes ?10.
      out += spelling.parameter;
      continue;
    }
    if (!quoted && c == '{') {
      const Word* word = nullptr;
      // The closing brace is part of each name, so no name begins another and at most one matches.
      for (const Word& w : kWords)
        if (portable.substr(i, w.name.size()) == w.name) word = &w;
      if (word) {
        out += spelling.*(word->text);
        // The loop's own ++i takes the last step: for {id} this adds 3 and the loop 1.
        i += word->name.size() - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

namespace {

// Each entry is one schema version; a database holds the versions it has run.
const char* const kSchemaTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
    "applied_at {int} NOT NULL)";
// Entry v takes a database from version v to v + 1, so new steps go at the end. An entry changed
// in place would not run again on a database that has already recorded its version.
const char* const kMigrations[] = {
    R"(CREATE TABLE apps (
         id {id},
         bundle_id TEXT NOT NULL UNIQUE,
         name TEXT NOT NULL,
         key_hash TEXT NOT NULL,
         owner_id {int},
         created_at {int} NOT NULL);
       CREATE TABLE rules (
         id {id},
         app_id {int} NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
         position {int} NOT NULL,
         versions TEXT NOT NULL,
         builds TEXT NOT NULL,
         starts_at {int},
         frozen {bool} NOT NULL,
         ui TEXT NOT NULL,
         ask_fonts {bool} NOT NULL,
         ask_icon {bool} NOT NULL,
         created_at {int} NOT NULL);
       CREATE INDEX rules_by_app ON rules(app_id, position);
       CREATE TABLE audit (
         id {id},
         at {int} NOT NULL,
         actor TEXT NOT NULL,
         action TEXT NOT NULL,
         bundle_id TEXT NOT NULL,
         detail TEXT NOT NULL);
       CREATE INDEX audit_by_bundle ON audit(bundle_id, id);
       CREATE TABLE checkins (
         app_id {int} NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
         day {int} NOT NULL,
         version TEXT NOT NULL,
         build TEXT NOT NULL,
         count {int} NOT NULL,
         PRIMARY KEY (app_id, day, version, build));
       CREATE TABLE devices (
         app_id {int} NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
         version TEXT NOT NULL,
         device TEXT NOT NULL,
         last_seen {int} NOT NULL,
         PRIMARY KEY (app_id, version, device));
       CREATE INDEX devices_by_time ON devices(last_seen);
       CREATE TABLE refusals (
         app_id {int} NOT NULL,
         reason TEXT NOT NULL,
         count {int} NOT NULL,
         PRIMARY KEY (app_id, reason));
       CREATE TABLE fonts (
         app_id {int} PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE,
         app_version TEXT NOT NULL,
         fonts TEXT NOT NULL,
         received_at {int} NOT NULL);
       CREATE TABLE icons (
         app_id {int} PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE,
         app_version TEXT NOT NULL,
         png {bytes} NOT NULL,
         received_at {int} NOT NULL);)",
    // 2: the dashboard's accounts, sessions and failed sign-ins.
    R"(CREATE TABLE accounts (
         id {id},
         name TEXT NOT NULL UNIQUE,
         password_hash TEXT NOT NULL,
         admin {bool} NOT NULL,
         created_at {int} NOT NULL);
       CREATE TABLE sessions (
         id_hash TEXT PRIMARY KEY,
         account_id {int} NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
         csrf_token TEXT NOT NULL,
         created_at {int} NOT NULL,
         expires_at {int} NOT NULL);
       CREATE INDEX sessions_by_account ON sessions(account_id);
       CREATE TABLE sign_in_failures (
         name TEXT NOT NULL,
         at {int} NOT NULL);
       CREATE INDEX sign_in_failures_by_name ON sign_in_failures(name, at);
       CREATE INDEX apps_by_owner ON apps(owner_id);)",
};
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// The read functions below take columns by number, so a column added or moved in one of these
// lists must be matched there. checkInView writes out the app's and the rule's columns itself, in
// the same order.
#define KESTROVA_APP_COLUMNS "id, bundle_id, name, key_hash, owner_id, created_at"
#define KESTROVA_RULE_COLUMNS \
  "id, app_id, position, versions, builds, starts_at, frozen, ui, ask_fonts, ask_icon, created_at"
#define KESTROVA_ACCOUNT_COLUMNS "id, name, password_hash, admin, created_at"

// Expects the app's columns at 0 to 5; whatever follows them, as in checkInView's rows, is
// ignored.
App readApp(const Row& r) {
  App a;
  a.id = r.integer(0);
  a.bundleId = r.text(1);
  a.name = r.text(2);
  a.keyHash = r.text(3);
  a.owner = r.optionalInteger(4);
  a.createdAt = r.integer(5);
  return a;
}

// The rule's columns from `from` on, in KESTROVA_RULE_COLUMNS' order.
Rule readRule(const Row& r, int from = 0) {
  Rule rule;
  rule.id = r.integer(from);
  rule.appId = r.integer(from + 1);
  rule.position = r.integer(from + 2);
  rule.versions = r.text(from + 3);
  rule.builds = r.text(from + 4);
  rule.startsAt = r.optionalInteger(from + 5);
  rule.frozen = r.boolean(from + 6);
  rule.ui = r.text(from + 7);
  rule.askFonts = r.boolean(from + 8);
  rule.askIcon = r.boolean(from + 9);
  rule.createdAt = r.integer(from + 10);
  return rule;
}

Account readAccount(const Row& r) {
  return Account{r.integer(0), r.text(1), r.text(2), r.boolean(3), r.integer(4)};
}

// The statement's first row, read, if it gave one.
template <typename F>
auto first(Connection& c, const Statement& statement, Params params, F&& read)
    -> std::optional<decltype(read(std::declval<const Row&>()))> {
  // Takes its type from what read returns, so readInteger gives an optional number. The statement
  // runs to its end, but rows after the first are dropped; no row leaves this empty.
  std::optional<decltype(read(std::declval<const Row&>()))> out;
  auto each = [&](const Row& r) {
    if (!out) out.emplace(read(r));
  };
  // The handler only borrows the lambda, which therefore has a name and outlives run().
  RowHandler handler(each);
  c.run(statement, params, &handler);
  return out;
}

// Calls f with each row while the statement is still running, so f should copy what it needs and
// not keep the row.
template <typename F>
void each(Connection& c, const Statement& statement, Params params, F&& f) {
  RowHandler handler(f);
  c.run(statement, params, &handler);
}

// Gives the number of rows changed, by which the update methods tell a missing row (0) from a
// change.
std::int64_t exec(Connection& c, const Statement& statement, Params params) {
  return c.run(statement, params, nullptr);
}

std::int64_t readInteger(const Row& r) {
  return r.integer(0);
}

// BEGIN ... COMMIT; rolled back when left without commit().
class Transaction {
 public:
  // Declare it after the Lease: locals are destroyed in reverse order, so the rollback happens
  // before the connection goes back to the pool.
  Transaction(Connection& c, bool write) : c_(c) { c_.begin(write); }
  ~Transaction() {
    if (!done_) c_.rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    c_.commit();
    // Set only once the commit has succeeded; if it throws, the destructor still rolls back.
    done_ = true;
  }

 private:
  Connection& c_;
  bool done_ = false;
};

// Each public method takes one Lease, and the private static helpers take the Connection, so they
// work inside the caller's transaction instead of borrowing a second connection. Methods given an
// Actor write their audit entry in the same transaction as the change: both are kept or neither.
// Returning early, as for a missing row, leaves the transaction uncommitted and so rolls it back.
class SqlStorage final : public Storage {
 public:
  SqlStorage(std::unique_ptr<Database> database, std::unique_ptr<Connection> first)
      : db_(std::move(database)) {
    // Pooled before the Lease is taken, so the migrations run on the connection already made
    // instead of opening another.
    if (first) free_.push_back(std::move(first));
    Lease c(*this);
    migrate(*c);
  }

  // MAX over an empty table gives one row holding NULL, which COALESCE turns into version 0.
  int schemaVersion() override {
    Lease c(*this);
    return static_cast<int>(
        first(*c, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {}, readInteger)
            .value_or(0));
  }

  // Reads a real table, so it fails when the schema cannot be read, not just when the connection
  // is down. The count is dropped; trouble shows as an exception.
  void ping() override {
    Lease c(*this);
    first(*c, "SELECT COUNT(*) FROM apps", {}, readInteger);
  }

  // A bundle id already in use breaks the UNIQUE constraint and comes out as StorageConflict,
  // before anything is audited. The row and its audit entry carry the same time.
  App createApp(const std::string& bundleId, const std::string& name, const std::string& keyHash,
                const Actor& actor, std::optional<std::int64_t> owner) override {
    Lease c(*this);
    Transaction t(*c, true);
    const std::int64_t now = nowSeconds();
    auto id = first(*c,
                    "INSERT INTO apps (bundle_id, name, key_hash, owner_id, created_at) "
                    "VALUES ($1, $2, $3, $4, $5) RETURNING id",
                    {bundleId, name, keyHash, owner, now}, readInteger);
    App app{id.value_or(0), bundleId, name, keyHash, owner, now};
    audit(*c, actor, "app.add", bundleId, auditDetail({{"name", name}}), now);
    t.commit();
    return app;
  }

  std::optional<App> findApp(const std::string& bundleId) override {
    Lease c(*this);
    return findApp(*c, bundleId);
  }

  std::vector<App> listApps() override {
    Lease c(*this);
    std::vector<App> apps;
    // Byte order makes the list the same on every database, whatever its collation: "B" comes
    // before "a".
    each(*c, "SELECT " KESTROVA_APP_COLUMNS " FROM apps ORDER BY bundle_id {bytewise}", {},
         [&](const Row& r) { apps.push_back(readApp(r)); });
    return apps;
  }

  bool removeApp(const std::string& bundleId, const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    auto app = findApp(*c, bundleId);
    if (!app) return false;
    // refusals has no foreign key, so its rows must be deleted by hand. Deleting the app's row
    // takes its rules, check-ins, devices, fonts and icon along by cascade. Audit entries name the
    // bundle as text and stay.
    exec(*c, "DELETE FROM refusals WHERE app_id = $1", {app->id});
    exec(*c, "DELETE FROM apps WHERE id = $1", {app->id});
    audit(*c, actor, "app.remove", bundleId, "{}", nowSeconds());
    t.commit();
    return true;
  }

  bool setKeyHash(const std::string& bundleId, const std::string& keyHash,
                  const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    // A matched row counts as changed even when the new value equals the old, so 0 means there is
    // no such app.
    if (exec(*c, "UPDATE apps SET key_hash = $1 WHERE bundle_id = $2", {keyHash, bundleId}) == 0)
      return false;
    audit(*c, actor, "app.key", bundleId, "{}", nowSeconds());
    t.commit();
    return true;
  }

  Rule addRule(std::int64_t appId, const RuleDefinition& definition, std::int64_t position,
               const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    // The lock on the app's row makes a second addition wait, so two of them cannot count the same
    // rules and take the same position. The bundle id is read here for the audit entry.
    auto bundle = first(*c, "SELECT bundle_id FROM apps WHERE id = $1 {for update}", {appId},
                        [](const Row& r) { return r.text(0); });
    if (!bundle) throw StorageConflict("no such app");
    const std::int64_t n = countRules(*c, appId);
    // Positions run from 1 without gaps, and anything outside 1 to n + 1 means the end. With 3
    // rules, 0 and 9 both become 4, while 2 stays 2.
    if (position <= 0 || position > n + 1) position = n + 1;
    // Makes room before the insert; done afterwards, it would push the new rule along as well.
    // Adding at 2 among 3 rules turns 2 and 3 into 3 and 4.
    exec(*c, "UPDATE rules SET position = position + 1 WHERE app_id = $1 AND position >= $2",
         {appId, position});
    const std::int64_t now = nowSeconds();
    auto id =
        first(*c,
              "INSERT INTO rules (app_id, position, versions, builds, starts_at, frozen, ui, "
              "ask_fonts, ask_icon, created_at) "
              "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
              {appId, position, definition.versions, definition.builds, definition.startsAt,
               definition.frozen, definition.ui, definition.askFonts, definition.askIcon, now},
              readInteger);
    Rule rule;
    // Copies just the definition's part of the rule; the fields the storage decides are filled in
    // below.
    static_cast<RuleDefinition&>(rule) = definition;
    rule.id = id.value_or(0);
    rule.appId = appId;
    rule.position = position;
    rule.createdAt = now;
    audit(*c, actor, "rule.add", *bundle, ruleDetail(rule), now);
    t.commit();
    return rule;
  }

  std::vector<Rule> listRules(std::int64_t appId) override {
    Lease c(*this);
    return rules(*c, appId);
  }

  bool removeRule(std::int64_t ruleId, const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    // Read before the delete, because the shift needs its position and the audit entry its
    // content.
    auto rule = lockRule(*c, ruleId);
    if (!rule) return false;
    exec(*c, "DELETE FROM rules WHERE id = $1", {ruleId});
    // Closes the gap: when rule 2 of 4 goes, 3 and 4 become 2 and 3.
    exec(*c, "UPDATE rules SET position = position - 1 WHERE app_id = $1 AND position > $2",
         {rule->appId, rule->position});
    audit(*c, actor, "rule.remove", bundleOf(*c, rule->appId), ruleDetail(*rule), nowSeconds());
    t.commit();
    return true;
  }

  // The hot path: one statement, consistent by itself (no BEGIN/COMMIT).
  std::optional<CheckInView> checkInView(const std::string& bundleId) override {
    // Marked hot, so PostgreSQL prepares it once per connection. Columns 0 to 5 are the app, 6 and
    // 7 tell whether fonts and an icon are stored, and 8 to 18 are one rule. The LEFT JOIN keeps
    // an app that has no rules, as a single row with null rule columns.
    static const Statement kView(
        "SELECT a.id, a.bundle_id, a.name, a.key_hash, a.owner_id, a.created_at, "
        "EXISTS (SELECT 1 FROM fonts WHERE app_id = a.id), "
        "EXISTS (SELECT 1 FROM icons WHERE app_id = a.id), "
        "r.id, r.app_id, r.position, r.versions, r.builds, r.starts_at, r.frozen, r.ui, "
        "r.ask_fonts, r.ask_icon, r.created_at "
        "FROM apps a LEFT JOIN rules r ON r.app_id = a.id WHERE a.bundle_id = $1 "
        "ORDER BY r.position",
        true);
    Lease c(*this);
    std::optional<CheckInView> view;
    each(*c, kView, {bundleId}, [&](const Row& r) {
      // Three rules give three rows that repeat the app, so it is read from the first one only.
      // With no row at all the bundle id is unknown and the view stays empty.
      if (!view) {
        view.emplace();
        view->app = readApp(r);
        view->hasFonts = r.boolean(6);
        view->hasIcon = r.boolean(7);
      }
      if (!r.isNull(8)) view->rules.push_back(readRule(r, 8));  // null: no rules
    });
    return view;
  }

  void record(const StatsBatch& batch, std::int64_t now) override {
    Lease c(*this);
    // One transaction for the whole batch, so a failure part of the way leaves none of its counts
    // behind.
    Transaction t(*c, true);
    // An app may have been removed since its check-ins were counted. WHERE EXISTS then inserts
    // nothing, where a plain insert would break the foreign key and lose the whole batch. For a
    // row already there the counts add up: 5 stored and 3 new give 8.
    for (const auto& r : batch.checkIns)
      exec(*c,
           "INSERT INTO checkins (app_id, day, version, build, count) "
           "SELECT $1, $2, $3, $4, $5 WHERE EXISTS (SELECT 1 FROM apps WHERE id = $1) "
           "ON CONFLICT (app_id, day, version, build) DO UPDATE SET "
           "count = checkins.count + excluded.count",
           {r.appId, r.day, r.version, r.build, r.count});
    // Keeps the later of the two times, so a batch that arrives late cannot move a device's
    // last_seen back.
    for (const auto& d : batch.devices)
      exec(*c,
           "INSERT INTO devices (app_id, version, device, last_seen) "
           "SELECT $1, $2, $3, $4 WHERE EXISTS (SELECT 1 FROM apps WHERE id = $1) "
           "ON CONFLICT (app_id, version, device) DO UPDATE SET "
           "last_seen = {greatest}(devices.last_seen, excluded.last_seen)",
           {d.appId, d.version, d.device, d.at});
    // This table has no foreign key, so a count is stored without asking whether the app exists.
    for (const auto& r : batch.refusals)
      exec(*c,
           "INSERT INTO refusals (app_id, reason, count) VALUES ($1, $2, $3) "
           "ON CONFLICT (app_id, reason) DO UPDATE SET count = refusals.count + excluded.count",
           {r.appId, r.reason, r.count});
    // Devices are kept for 8 days (691200 s), one more than the 7 that stats() looks back, so a
    // device is not dropped while it still counts there.
    exec(*c, "DELETE FROM devices WHERE last_seen < $1", {now - 8 * 86400});
    t.commit();
  }

  AppStats stats(std::int64_t appId, std::int64_t now) override {
    Lease c(*this);
    // Nothing is written, so the transaction is simply left to roll back.
    Transaction t(*c, false);
    AppStats out;
    // The table holds one row per day; the days are summed for each version and build.
    each(*c,
         "SELECT version, build, SUM(count) FROM checkins WHERE app_id = $1 "
         "GROUP BY version, build ORDER BY version {bytewise}, build {bytewise}",
         {appId}, [&](const Row& r) {
           out.checkIns.push_back({r.text(0), r.text(1), r.integer(2)});
         });
    // The two counts are the devices seen in the last day and in the last 7 days. One seen two
    // days ago is in the second only. A version whose remaining devices are all older than 7 days
    // gives 0 in the second and is left out.
    each(*c,
         "SELECT version, COUNT(*) FILTER (WHERE last_seen >= $2), "
         "COUNT(*) FILTER (WHERE last_seen >= $3) FROM devices WHERE app_id = $1 "
         "GROUP BY version ORDER BY version {bytewise}",
         {appId, now - 86400, now - 7 * 86400}, [&](const Row& r) {
           if (r.integer(2) > 0) out.devices.push_back({r.text(0), r.integer(1), r.integer(2)});
         });
    // There is no row until the first such refusal is recorded, which reads as 0.
    out.refusedKey =
        first(*c, "SELECT count FROM refusals WHERE app_id = $1 AND reason = 'wrong_key'", {appId},
              readInteger)
            .value_or(0);
    return out;
  }

  // Adds up all apps' counts for the reason; SUM over no rows is NULL, hence the COALESCE.
  std::int64_t refusals(const std::string& reason) override {
    Lease c(*this);
    return first(*c, "SELECT COALESCE(SUM(count), 0) FROM refusals WHERE reason = $1", {reason},
                 readInteger)
        .value_or(0);
  }

  // One row per app: a newer list replaces the older. For an app that is gone nothing is stored
  // and no error is raised. A single statement needs no transaction.
  void storeFonts(std::int64_t appId, const FontList& fonts) override {
    Lease c(*this);
    exec(*c,
         "INSERT INTO fonts (app_id, app_version, fonts, received_at) "
         "SELECT $1, $2, $3, $4 WHERE EXISTS (SELECT 1 FROM apps WHERE id = $1) "
         "ON CONFLICT (app_id) DO UPDATE SET app_version = excluded.app_version, "
         "fonts = excluded.fonts, received_at = excluded.received_at",
         {appId, fonts.appVersion, fonts.fonts, fonts.receivedAt});
  }

  // Works as storeFonts does, but the image goes through Param::bytes: a plain std::string would
  // be sent as text, which cannot carry arbitrary bytes to PostgreSQL.
  void storeIcon(std::int64_t appId, const Icon& icon) override {
    Lease c(*this);
    exec(*c,
         "INSERT INTO icons (app_id, app_version, png, received_at) "
         "SELECT $1, $2, $3, $4 WHERE EXISTS (SELECT 1 FROM apps WHERE id = $1) "
         "ON CONFLICT (app_id) DO UPDATE SET app_version = excluded.app_version, "
         "png = excluded.png, received_at = excluded.received_at",
         {appId, icon.appVersion, Param::bytes(icon.png), icon.receivedAt});
  }

  std::optional<FontList> latestFonts(std::int64_t appId) override {
    Lease c(*this);
    return first(*c, "SELECT app_version, fonts, received_at FROM fonts WHERE app_id = $1", {appId},
                 [](const Row& r) {
                   return FontList{r.text(0), r.text(1), r.integer(2)};
                 });
  }

  std::optional<Icon> latestIcon(std::int64_t appId) override {
    Lease c(*this);
    return first(*c, "SELECT app_version, png, received_at FROM icons WHERE app_id = $1", {appId},
                 [](const Row& r) {
                   return Icon{r.text(0), r.bytes(1), r.integer(2)};
                 });
  }

  // Ids grow as entries are added, so ordering by id downwards puts the newest first and the limit
  // cuts off the oldest.
  std::vector<AuditEntry> audit(const std::string& bundleId, std::size_t limit) override {
    Lease c(*this);
    std::vector<AuditEntry> out;
    each(*c,
         "SELECT id, at, actor, action, bundle_id, detail FROM audit "
         "WHERE $1 = '' OR bundle_id = $1 ORDER BY id DESC LIMIT $2",
         {bundleId, static_cast<std::int64_t>(limit)}, [&](const Row& r) {
           out.push_back({r.integer(0), r.integer(1), r.text(2), r.text(3), r.text(4), r.text(5)});
         });
    return out;
  }

  // Without an owner the column is set to NULL. The audit entry holds the account's name, not its
  // id, so it can be read without looking the account up.
  bool setOwner(const std::string& bundleId, std::optional<std::int64_t> owner,
                const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    if (exec(*c, "UPDATE apps SET owner_id = $1 WHERE bundle_id = $2", {owner, bundleId}) == 0)
      return false;
    audit(*c, actor, "app.owner", bundleId,
          auditDetail({{"owner", owner ? accountName(*c, *owner) : std::string()}}), nowSeconds());
    t.commit();
    return true;
  }

  bool moveRule(std::int64_t ruleId, std::int64_t position, const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    // Read without a lock, only to learn which app's row to lock next.
    auto appId = first(*c, "SELECT app_id FROM rules WHERE id = $1", {ruleId}, readInteger);
    if (!appId) return false;
    // The app's row first: moves and additions of one app's rules take turns.
    exec(*c, "SELECT id FROM apps WHERE id = $1 {for update}", {*appId});
    // Read again under the lock: while waiting for the app's row, the rule may have been moved or
    // removed.
    auto rule = lockRule(*c, ruleId);
    if (!rule) return false;
    // Out of range positions go to the nearest end: among 4 rules, 0 becomes 1 and 9 becomes 4.
    // The locked rule itself is counted, so the upper bound is at least 1, as clamp requires.
    const std::int64_t to = std::clamp<std::int64_t>(position, 1, countRules(*c, rule->appId));
    const std::int64_t from = rule->position;
    // Only the rules between the two places shift, by one, towards the place left empty. In A B C
    // D, moving D from 4 to 2 sends B and C to 3 and 4, giving A D B C. Moving A from 1 to 3 sends
    // B and C to 1 and 2, giving B C A D.
    if (to < from)
      exec(*c,
           "UPDATE rules SET position = position + 1 WHERE app_id = $1 AND position >= $2 AND "
           "position < $3",
           {rule->appId, to, from});
    else if (to > from)
      exec(*c,
           "UPDATE rules SET position = position - 1 WHERE app_id = $1 AND position > $2 AND "
           "position <= $3",
           {rule->appId, from, to});
    // When the rule is already in place nothing has shifted; the same position is written again
    // and the move is still audited.
    exec(*c, "UPDATE rules SET position = $1 WHERE id = $2", {to, ruleId});
    audit(*c, actor, "rule.move", bundleOf(*c, rule->appId),
          auditDetail({{"rule", std::to_string(ruleId)},
                       {"from", std::to_string(from)},
                       {"to", std::to_string(to)}}),
          nowSeconds());
    t.commit();
    return true;
  }

  // Id, app, position and creation time stay as they were. A field added to RuleDefinition must
  // also be added to this UPDATE, to addRule's INSERT and to the rule's column lists.
  bool replaceRule(std::int64_t ruleId, const RuleDefinition& definition,
                   const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    auto rule = lockRule(*c, ruleId);
    if (!rule) return false;
    exec(*c,
         "UPDATE rules SET versions = $1, builds = $2, starts_at = $3, frozen = $4, ui = $5, "
         "ask_fonts = $6, ask_icon = $7 WHERE id = $8",
         {definition.versions, definition.builds, definition.startsAt, definition.frozen,
          definition.ui, definition.askFonts, definition.askIcon, ruleId});
    // Brings the copy read earlier up to date, so the audit entry describes the rule as it is
    // after the change.
    static_cast<RuleDefinition&>(*rule) = definition;
    audit(*c, actor, "rule.change", bundleOf(*c, rule->appId), ruleDetail(*rule), nowSeconds());
    t.commit();
    return true;
  }

  // A name already taken comes out as StorageConflict. The audit entry records the name and the
  // admin flag, not the password hash.
  Account createAccount(const std::string& name, const std::string& passwordHash, bool admin,
                        const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    const std::int64_t now = nowSeconds();
    auto id = first(*c,
                    "INSERT INTO accounts (name, password_hash, admin, created_at) "
                    "VALUES ($1, $2, $3, $4) RETURNING id",
                    {name, passwordHash, admin, now}, readInteger);
    Account account{id.value_or(0), name, passwordHash, admin, now};
    audit(*c, actor, "account.add", "",
          auditDetail({{"account", name}, {"admin", admin ? "yes" : "no"}}), now);
    t.commit();
    return account;
  }

  std::optional<Account> findAccount(const std::string& name) override {
    Lease c(*this);
    return first(*c, "SELECT " KESTROVA_ACCOUNT_COLUMNS " FROM accounts WHERE name = $1", {name},
                 readAccount);
  }

  std::optional<Account> accountById(std::int64_t id) override {
    Lease c(*this);
    return first(*c, "SELECT " KESTROVA_ACCOUNT_COLUMNS " FROM accounts WHERE id = $1", {id},
                 readAccount);
  }

  std::vector<Account> listAccounts() override {
    Lease c(*this);
    std::vector<Account> out;
    each(*c, "SELECT " KESTROVA_ACCOUNT_COLUMNS " FROM accounts ORDER BY name {bytewise}", {},
         [&](const Row& r) { out.push_back(readAccount(r)); });
    return out;
  }

  // Changes the hash only: the account's sessions last until they expire or removeSessions ends
  // them.
  bool setPassword(std::int64_t accountId, const std::string& passwordHash,
                   const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    if (exec(*c, "UPDATE accounts SET password_hash = $1 WHERE id = $2",
             {passwordHash, accountId}) == 0)
      return false;
    audit(*c, actor, "account.password", "", auditDetail({{"account", accountName(*c, accountId)}}),
          nowSeconds());
    t.commit();
    return true;
  }

  void createSession(const Session& session) override {
    Lease c(*this);
    Transaction t(*c, true);
    // The new session's creation time serves as the present, so expired sessions of all accounts
    // are cleared whenever one is created.
    exec(*c, "DELETE FROM sessions WHERE expires_at <= $1", {session.createdAt});
    exec(*c,
         "INSERT INTO sessions (id_hash, account_id, csrf_token, created_at, expires_at) "
         "VALUES ($1, $2, $3, $4, $5)",
         {session.idHash, session.accountId, session.csrfToken, session.createdAt,
          session.expiresAt});
    t.commit();
  }

  // A session ends at expires_at itself: one expiring at 1000 is found at 999 but not at 1000.
  // createSession's clean-up draws the line at the same place.
  std::optional<Session> findSession(const std::string& idHash, std::int64_t now) override {
    Lease c(*this);
    return first(*c,
                 "SELECT id_hash, account_id, csrf_token, created_at, expires_at FROM sessions "
                 "WHERE id_hash = $1 AND expires_at > $2",
                 {idHash, now}, [](const Row& r) {
                   return Session{r.text(0), r.integer(1), r.text(2), r.integer(3), r.integer(4)};
                 });
  }

  void removeSession(const std::string& idHash) override {
    Lease c(*this);
    exec(*c, "DELETE FROM sessions WHERE id_hash = $1", {idHash});
  }

  void removeSessions(std::int64_t accountId) override {
    Lease c(*this);
    exec(*c, "DELETE FROM sessions WHERE account_id = $1", {accountId});
  }

  // Counts from since on, that second included. noteSignInFailure drops older entries, so looking
  // back more than a day can miss some.
  std::int64_t signInFailures(const std::string& name, std::int64_t since) override {
    Lease c(*this);
    return first(*c, "SELECT COUNT(*) FROM sign_in_failures WHERE name = $1 AND at >= $2",
                 {name, since}, readInteger)
        .value_or(0);
  }

  void noteSignInFailure(const std::string& name, std::int64_t at) override {
    Lease c(*this);
    Transaction t(*c, true);
    // Clears failures more than a day (86400 s) older than this one, whatever their name, which
    // keeps the table small.
    exec(*c, "DELETE FROM sign_in_failures WHERE at < $1", {at - 86400});
    exec(*c, "INSERT INTO sign_in_failures (name, at) VALUES ($1, $2)", {name, at});
    t.commit();
  }

  void clearSignInFailures(const std::string& name) override {
    Lease c(*this);
    exec(*c, "DELETE FROM sign_in_failures WHERE name = $1", {name});
  }

 private:
  // A pooled connection for one call; one that cannot be lent again is dropped, and a later
  // call makes a new one.
  class Lease {
   public:
    explicit Lease(SqlStorage& s) : s_(s) {
      // Runs before any connection is lent, so pooled connections are not used once the database
      // says it is no longer the one opened.
      s_.db_->check();
      {
        std::lock_guard lock(s_.mutex_);
        // Takes the connection returned last and goes on until one is fit for use; those that are
        // broken or not idle are closed on the way.
        while (!s_.free_.empty() && !c_) {
          c_ = std::move(s_.free_.back());
          s_.free_.pop_back();
          if (c_->broken() || !c_->idle()) c_.reset();
        }
      }
      // Connecting may take seconds, so it happens after the lock is released and other callers
      // can still use the pool.
      if (!c_) c_ = s_.db_->connect();
    }
    ~Lease() {
      // A broken connection is not returned: it closes when c_ is destroyed.
      if (c_->broken()) return;
      std::lock_guard lock(s_.mutex_);
      // At most 64 free connections are kept, and one beyond that is closed. This does not limit
      // how many are on loan at once.
      if (s_.free_.size() < 64) s_.free_.push_back(std::move(c_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection* operator->() { return c_.get(); }
    Connection& operator*() { return *c_; }

   private:
    SqlStorage& s_;
    std::unique_ptr<Connection> c_;
  };

  // Runs as one transaction: if any step fails, the tables and version records of all steps are
  // undone together. An up-to-date database runs no step.
  void migrate(Connection& c) {
    Transaction t(c, true);
    c.script(kSchemaTable);
    // Must come before the version is read: a second process waits here and then sees the versions
    // the first one recorded, instead of running the same steps again.
    db_->lockSchema(c);
    const int have = static_cast<int>(
        first(c, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {}, readInteger)
            .value_or(0));
    // A database already migrated by a newer service is refused before anything in it is used.
    if (have > kSchemaVersion)
      throw StorageUnavailable("the database has schema version " + std::to_string(have) +
                               "; this kestrova-service knows up to " +
                               std::to_string(kSchemaVersion));
    // At version 1 this starts with kMigrations[1] and records version 2.
    for (int v = have; v < kSchemaVersion; ++v) {
      c.script(kMigrations[v]);
      exec(c, "INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
           {v + 1, nowSeconds()});
    }
    t.commit();
  }

  static std::optional<App> findApp(Connection& c, const std::string& bundleId) {
    return first(c, "SELECT " KESTROVA_APP_COLUMNS " FROM apps WHERE bundle_id = $1", {bundleId},
                 [](const Row& r) { return readApp(r); });
  }

  // The rule, its row locked until the transaction ends.
  static std::optional<Rule> lockRule(Connection& c, std::int64_t ruleId) {
    return first(c, "SELECT " KESTROVA_RULE_COLUMNS " FROM rules WHERE id = $1 {for update}",
                 {ruleId}, [](const Row& r) { return readRule(r); });
  }

  static std::int64_t countRules(Connection& c, std::int64_t appId) {
    return first(c, "SELECT COUNT(*) FROM rules WHERE app_id = $1", {appId}, readInteger)
        .value_or(0);
  }

  // Gives an empty name when there is no such account, so an audit entry can still be written.
  static std::string accountName(Connection& c, std::int64_t accountId) {
    return first(c, "SELECT name FROM accounts WHERE id = $1", {accountId},
                 [](const Row& r) { return r.text(0); })
        .value_or("");
  }

  static std::string bundleOf(Connection& c, std::int64_t appId) {
    return first(c, "SELECT bundle_id FROM apps WHERE id = $1", {appId},
                 [](const Row& r) { return r.text(0); })
        .value_or("");
  }

  static std::vector<Rule> rules(Connection& c, std::int64_t appId) {
    std::vector<Rule> out;
    each(c, "SELECT " KESTROVA_RULE_COLUMNS " FROM rules WHERE app_id = $1 ORDER BY position",
         {appId}, [&](const Row& r) { out.push_back(readRule(r)); });
    return out;
  }

  // Writes on the caller's connection, so the entry is committed or rolled back with the change it
  // describes. The caller passes the time, which lets a new row and its entry share it.
  static void audit(Connection& c, const Actor& actor, const char* action,
                    const std::string& bundleId, const std::string& detail, std::int64_t now) {
    exec(c, "INSERT INTO audit (at, actor, action, bundle_id, detail) VALUES ($1, $2, $3, $4, $5)",
         {now, actor.who, action, bundleId, detail});
  }

  std::unique_ptr<Database> db_;
  // Guards free_ only; a connection on loan belongs to its Lease and is used without the lock.
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> free_;
};

}  // namespace

// The constructor migrates, so a storage that is returned has the current schema; if that fails,
// the exception reaches the caller.
std::unique_ptr<Storage> makeSqlStorage(std::unique_ptr<Database> database,
                                        std::unique_ptr<Connection> first) {
  return std::make_unique<SqlStorage>(std::move(database), std::move(first));
}

}  // namespace kestrova::server::sql
