/*
 * Keeps apps, rules, accounts, sessions, statistics and an audit trail in one SQLite file. A
 * storage call takes a Lease, which checks that the file on disk is still the one opened and
 * borrows a Connection from a shared pool; the Connection hands out cached prepared statements
 * wrapped in Statement, and results are copied into plain structs before the Lease ends. Calls
 * that must change or read several things as one also open a Transaction, which rolls back unless
 * commit() is reached, so a change and its audit row land together or not at all. Opening the
 * storage runs outstanding migrations before the first connection enters the pool.
 */
#include "storage/SQLiteStorage.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "storage/Audit.hpp"

namespace kestrova::server {
namespace {

// Each entry is one schema version; a database holds the versions it has run.
const char* const kMigrations[] = {
    R"(CREATE TABLE apps (
         id INTEGER PRIMARY KEY,
         bundle_id TEXT NOT NULL UNIQUE,
         name TEXT NOT NULL,
         key_hash TEXT NOT NULL,
         owner_id INTEGER,
         created_at INTEGER NOT NULL);
       CREATE TABLE rules (
         id INTEGER PRIMARY KEY,
         app_id INTEGER NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
         position INTEGER NOT NULL,
         versions TEXT NOT NULL,
         builds TEXT NOT NULL,
         starts_at INTEGER,
         frozen INTEGER NOT NULL,
         ui TEXT NOT NULL,
         ask_fonts INTEGER NOT NULL,
         ask_icon INTEGER NOT NULL,
         created_at INTEGER NOT NULL);
       CREATE INDEX rules_by_app ON rules(app_id, position);
       CREATE TABLE audit (
         id INTEGER PRIMARY KEY,
         at INTEGER NOT NULL,
         actor TEXT NOT NULL,
         action TEXT NOT NULL,
         bundle_id TEXT NOT NULL,
         detail TEXT NOT NULL);
       CREATE INDEX audit_by_bundle ON audit(bundle_id, id);
       CREATE TABLE checkins (
         app_id INTEGER NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
         day INTEGER NOT NULL,
         version TEXT NOT NULL,
         build TEXT NOT NULL,
         count INTEGER NOT NULL,
         PRIMARY KEY (app_id, day, version, build));
       CREATE TABLE devices (
         app_id INTEGER NOT NULL REFERENCES apps(id) ON DELETE CASCADE,
         version TEXT NOT NULL,
         device TEXT NOT NULL,
         last_seen INTEGER NOT NULL,
         PRIMARY KEY (app_id, version, device));
       CREATE INDEX devices_by_time ON devices(last_seen);
       CREATE TABLE refusals (
         app_id INTEGER NOT NULL,
         reason TEXT NOT NULL,
         count INTEGER NOT NULL,
         PRIMARY KEY (app_id, reason));
       CREATE TABLE fonts (
         app_id INTEGER PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE,
         app_version TEXT NOT NULL,
         fonts TEXT NOT NULL,
         received_at INTEGER NOT NULL);
       CREATE TABLE icons (
         app_id INTEGER PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE,
         app_version TEXT NOT NULL,
         png BLOB NOT NULL,
         received_at INTEGER NOT NULL);)",
    // 2: the dashboard's accounts, sessions and failed sign-ins.
    R"(CREATE TABLE accounts (
         id INTEGER PRIMARY KEY,
         name TEXT NOT NULL UNIQUE,
         password_hash TEXT NOT NULL,
         admin INTEGER NOT NULL,
         created_at INTEGER NOT NULL);
       CREATE TABLE sessions (
         id_hash TEXT PRIMARY KEY,
         account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
         csrf_token TEXT NOT NULL,
         created_at INTEGER NOT NULL,
         expires_at INTEGER NOT NULL);
       CREATE INDEX sessions_by_account ON sessions(account_id);
       CREATE TABLE sign_in_failures (
         name TEXT NOT NULL,
         at INTEGER NOT NULL);
       CREATE INDEX sign_in_failures_by_name ON sign_in_failures(name, at);
       CREATE INDEX apps_by_owner ON apps(owner_id);)",
};
// Derived from the array, so appending an entry raises the version by itself. Databases record
// only version numbers: an edit to an entry they have already run never reaches them, and
// reordering entries would make the numbers mean something else.
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));

// Must be called before another SQLite call on the same connection, because sqlite3_errmsg reports
// on the most recent one.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw StorageUnavailable("SQLite: " + what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// One use of a prepared statement that the Connection owns. It resets the statement but never
// finalizes it, so it must not outlive the Connection, and two Statements for the same cached SQL
// must not be in use at once: they would share one cursor and one set of bindings.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  ~Statement() {
    // The statement goes back to the cache, so it must be ready for its next user: SQLite refuses
    // to bind to a statement that is still mid-run, and an unfinished SELECT would keep its read
    // snapshot open. Clearing the bindings also frees the copied values.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  // A copy would reset the shared statement while the other object was still reading rows.
  // Returning one from prepare() still works because no copy is made there.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(s_, i, v));
    return *this;
  }
  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may be gone by the
    // time step() runs. The length is passed explicitly, so a zero byte inside the text doesn't
    // cut it short.
    check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bindBlob(int i, const std::string& v) {
    check(sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int i, std::optional<std::int64_t> v) {
    // An empty optional is stored as NULL, which optionalInteger() turns back into an empty
    // optional.
    check(v ? sqlite3_bind_int64(s_, i, *v) : sqlite3_bind_null(s_, i));
    return *this;
  }
  // Binds the values to ?1, ?2, ... in order.
  template <typename... Values>
  Statement& bindAll(const Values&... values) {
    // SQLite numbers parameters from 1, hence the increment before use. The comma fold runs left
    // to right, so the arguments must be listed in the order of the placeholders.
    int i = 0;
    (bind(++i, values), ...);
    return *this;
  }
  // true while there is a row; throws on errors (StorageConflict for a constraint).
  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The low byte of a result code is the primary code and the higher bits carry detail. A unique
    // violation may arrive as 2067, which is 8 * 256 + 19; masking leaves 19, SQLITE_CONSTRAINT,
    // so each kind of constraint failure becomes a StorageConflict.
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) throw StorageConflict(sqlite3_errmsg(db_));
    fail(db_, "step");
  }
  // For statements whose rows don't matter. Errors still leave as exceptions from step().
  void run() {
    while (step()) {
    }
  }
  std::int64_t integer(int c) const { return sqlite3_column_int64(s_, c); }
  std::optional<std::int64_t> optionalInteger(int c) const {
    // The type has to be checked first, because sqlite3_column_int64 returns 0 for NULL and the
    // two would look alike.
    if (sqlite3_column_type(s_, c) == SQLITE_NULL) return std::nullopt;
    return integer(c);
  }
  std::string text(int c) const {
    // Reading as a blob gives the stored bytes without a conversion, so this serves both text
    // columns and the icon's PNG. The pointer is null for NULL and for a zero-length value, and
    // both become an empty string. The bytes are copied because SQLite's pointer dies at the next
    // step or reset.
    const void* p = sqlite3_column_blob(s_, c);
    int n = sqlite3_column_bytes(s_, c);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : "";
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* s_;
};

// Owns one SQLite handle and the statements prepared on it. It does no locking, so one thread at a
// time may use it; a Lease provides that by taking it out of the pool.
class Connection {
 public:
  explicit Connection(const std::string& path, bool create) {
    // NOMUTEX turns off SQLite's own per-connection lock. Without the CREATE flag a missing file
    // is an error instead of a new empty database.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      // SQLite usually supplies a handle even when opening fails, and the error text belongs to
      // it. The text is therefore copied before the handle is closed; closing a null handle does
      // nothing.
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw StorageUnavailable("SQLite: cannot open " + path + ": " + why);
    }
    try {
      // Waits up to 5000 ms for another connection's lock before giving up. It is set first so
      // that the statements below can wait too.
      sqlite3_busy_timeout(db_, 5000);
      // Opening is lazy, so this is the first statement that makes SQLite read the file, and a
      // file that isn't a database is found out here.
      exec("PRAGMA journal_mode=WAL");
      // Changes are on disk before they are acknowledged.
      exec("PRAGMA synchronous=FULL");
      // SQLite keeps this setting per connection. Without it the ON DELETE CASCADE clauses would
      // do nothing and removing an app would leave its rules and statistics behind.
      exec("PRAGMA foreign_keys=ON");
    } catch (...) {  // not a database: the handle is not kept
      // A destructor doesn't run for an object whose constructor throws, so the handle has to be
      // closed by hand.
      sqlite3_close(db_);
      throw;
    }
  }
  ~Connection() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto& [sql, s] : statements_)
      sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs SQL without parameters, possibly several statements in one string, as the migrations
  // need. Unlike Statement::step(), it reports a constraint failure as StorageUnavailable too.
  void exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      // SQLite allocates the message, so it is copied before being freed; the throw comes last so
      // that nothing leaks.
      std::string why = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw StorageUnavailable(std::string("SQLite: ") + why);
    }
  }
  // A prepared statement, kept for the connection's life.
  Statement prepare(const char* sql) {
    // The key is the pointer, not the text. The SQL must therefore sit at one address for as long
    // as the connection lives: a string literal or a static std::string. A temporary string's
    // address could be reused for different SQL, and the lookup would then return the wrong
    // statement.
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        fail(db_, "prepare");
      it = statements_.emplace(sql, s).first;
    }
    return Statement(db_, it->second);
  }
  std::int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }

 private:
  sqlite3* db_ = nullptr;
  // Finalized only by the destructor, so the map holds at most one entry for each distinct SQL
  // pointer used.
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// BEGIN (IMMEDIATE for writes) ... COMMIT; rolled back when left without commit().
class Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, where the busy timeout applies. A plain BEGIN
  // that reads first and writes later can fail at once if another writer got in between. If BEGIN
  // throws, the destructor doesn't run, so no stray ROLLBACK follows.
  Transaction(Connection& c, bool write) : c_(c) { c_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  ~Transaction() {
    if (!done_) {
      // A destructor must not throw, least of all while another exception is unwinding, and
      // ROLLBACK can fail when SQLite has already rolled back by itself.
      try {
        c_.exec("ROLLBACK");
      } catch (...) {
      }
    }
  }
  void commit() {
    c_.exec("COMMIT");
    // Set only after COMMIT succeeds; if it throws, the destructor still rolls back and the
    // connection doesn't return to the pool inside a transaction.
    done_ = true;
  }

 private:
  Connection& c_;
  bool done_ = false;
};

// Device and inode together identify a file whatever its path, so a different file moved to the
// same path compares unequal. An inode number alone is unique only within one device.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// Returns nothing for any failure of stat, not just for a missing file. Symbolic links are
// followed, so the target is what gets compared.
std::optional<FileId> fileId(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Reads columns by number, so the indexes must follow the order of kAppColumns. A column added to
// one has to be added to the other at the same place.
App readApp(const Statement& s) {
  App a;
  a.id = s.integer(0);
  a.bundleId = s.text(1);
  a.name = s.text(2);
  a.keyHash = s.text(3);
  a.owner = s.optionalInteger(4);
  a.createdAt = s.integer(5);
  return a;
}

// Tied to the order of kRuleColumns in the same way. SQLite has no boolean type, so the flags are
// stored as integers and any nonzero value reads as true.
Rule readRule(const Statement& s) {
  Rule r;
  r.id = s.integer(0);
  r.appId = s.integer(1);
  r.position = s.integer(2);
  r.versions = s.text(3);
  r.builds = s.text(4);
  r.startsAt = s.optionalInteger(5);
  r.frozen = s.integer(6) != 0;
  r.ui = s.text(7);
  r.askFonts = s.integer(8) != 0;
  r.askIcon = s.integer(9) != 0;
  r.createdAt = s.integer(10);
  return r;
}

constexpr const char* kAppColumns = "id, bundle_id, name, key_hash, owner_id, created_at";
constexpr const char* kRuleColumns =
    "id, app_id, position, versions, builds, starts_at, frozen, ui, ask_fonts, ask_icon, "
    "created_at";

class SQLiteStorage final : public Storage {
 public:
  SQLiteStorage(std::string path, bool create) : path_(std::move(path)) {
    auto c = std::make_unique<Connection>(path_, create);
    // Migrating comes before the pool is filled, so no call can meet an old schema. By then the
    // file exists on disk, which lets the next step record its identity for later Leases.
    migrate(*c);
    auto id = fileId(path_);
    if (!id) throw StorageUnavailable("SQLite: " + path_ + " vanished while it was opened");
    id_ = *id;
    free_.push_back(std::move(c));
  }

  int schemaVersion() override {
    Lease c(*this);
    auto s = c->prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    // An aggregate without GROUP BY yields exactly one row even from an empty table, so the result
    // of step() needn't be checked. COALESCE turns the NULL maximum of an empty table into 0.
    s.step();
    return static_cast<int>(s.integer(0));
  }

  // Reads a real table, so it exercises the file and the schema as well as the Lease's checks.
  // Success is simply returning; any failure throws.
  void ping() override {
    Lease c(*this);
    auto s = c->prepare("SELECT COUNT(*) FROM apps");
    s.step();
  }

  App createApp(const std::string& bundleId, const std::string& name, const std::string& keyHash,
                const Actor& actor, std::optional<std::int64_t> owner) override {
    // The order of declaration matters here and in the other methods: destruction runs backwards,
    // so statements are reset first, then an uncommitted transaction is rolled back, and only then
    // does the connection go back to the pool for another thread.
    Lease c(*this);
    Transaction t(*c, true);
    const std::int64_t now = nowSeconds();
    // A bundle_id already in use breaks the UNIQUE constraint and leaves as StorageConflict, with
    // the transaction rolled back.
    c->prepare(
         "INSERT INTO apps (bundle_id, name, key_hash, owner_id, created_at) VALUES (?, ?, ?, "
         "?, ?)")
        .bindAll(bundleId, name, keyHash, owner, now)
        .run();
    // The id must be read before audit() runs, because that inserts a row of its own and would
    // change the last insert id.
    App app{c->lastInsertId(), bundleId, name, keyHash, owner, now};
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
    // Built once and static, so that c_str() stays a stable key for the statement cache.
    static const std::string sql =
        std::string("SELECT ") + kAppColumns + " FROM apps ORDER BY bundle_id";
    auto s = c->prepare(sql.c_str());
    std::vector<App> apps;
    while (s.step())
      apps.push_back(readApp(s));
    return apps;
  }

  bool removeApp(const std::string& bundleId, const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    auto app = findApp(*c, bundleId);
    if (!app) return false;
    // refusals has no foreign key to apps, so its rows need deleting by hand. The app's rules,
    // check-ins, devices, fonts and icon go by cascade with the next statement. The audit table
    // has no reference either, so the app's history survives it.
    c->prepare("DELETE FROM refusals WHERE app_id = ?").bind(1, app->id).run();
    c->prepare("DELETE FROM apps WHERE id = ?").bind(1, app->id).run();
    audit(*c, actor, "app.remove", bundleId, "{}", nowSeconds());
    t.commit();
    return true;
  }

  bool setKeyHash(const std::string& bundleId, const std::string& keyHash,
                  const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    c->prepare("UPDATE apps SET key_hash = ? WHERE bundle_id = ?").bindAll(keyHash, bundleId).run();
    // changes() describes the latest write, so it is asked before audit() inserts. It counts
    // matched rows, even when the new value equals the old one; 0 therefore means that no such app
    // exists, and returning here leaves no audit entry.
    if (c->changes() == 0) return false;
    audit(*c, actor, "app.key", bundleId, "{}", nowSeconds());
    t.commit();
    return true;
  }

  Rule addRule(std::int64_t appId, const RuleDefinition& definition, std::int64_t position,
               const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    // Checked inside the write transaction, so the app can't be removed between this test and the
    // insert.
    auto bundle = bundleOf(*c, appId);
    if (!bundle) throw StorageConflict("no such app");
    auto count = c->prepare("SELECT COUNT(*) FROM rules WHERE app_id = ?");
    count.bind(1, appId).step();
    const std::int64_t n = count.integer(0);
    // Positions run from 1 to n without gaps, and anything outside 1 to n + 1 means append. With 3
    // rules, 0 and 9 both become 4 and shift nothing; 2 moves the rules at 2 and 3 to 3 and 4 and
    // takes the free place. The index on position isn't unique, so passing duplicates during the
    // shift are allowed.
    if (position <= 0 || position > n + 1) position = n + 1;
    c->prepare("UPDATE rules SET position = position + 1 WHERE app_id = ? AND position >= ?")
        .bindAll(appId, position)
        .run();
    const std::int64_t now = nowSeconds();
    c->prepare(
         "INSERT INTO rules (app_id, position, versions, builds, starts_at, frozen, ui, "
         "ask_fonts, ask_icon, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bindAll(appId, position, definition.versions, definition.builds, definition.startsAt,
                 std::int64_t{definition.frozen}, definition.ui, std::int64_t{definition.askFonts},
                 std::int64_t{definition.askIcon}, now)
        .run();
    Rule rule;
    // Assigns just the definition part of the rule; the id, app, position and time are filled in
    // separately below.
    static_cast<RuleDefinition&>(rule) = definition;
    rule.id = c->lastInsertId();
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
    static const std::string sql =
        std::string("SELECT ") + kRuleColumns + " FROM rules WHERE id = ?";
    auto s = c->prepare(sql.c_str());
    s.bind(1, ruleId);
    if (!s.step()) return false;
    // Read before the delete, because closing the gap needs the old app and position and the audit
    // entry needs the old contents.
    Rule rule = readRule(s);
    c->prepare("DELETE FROM rules WHERE id = ?").bind(1, ruleId).run();
    // Closes the gap so positions stay contiguous: removing position 2 of 4 turns 3 and 4 into 2
    // and 3.
    c->prepare("UPDATE rules SET position = position - 1 WHERE app_id = ? AND position > ?")
        .bindAll(rule.appId, rule.position)
        .run();
    audit(*c, actor, "rule.remove", bundleOf(*c, rule.appId).value_or(""), ruleDetail(rule),
          nowSeconds());
    t.commit();
    return true;
  }

  std::optional<CheckInView> checkInView(const std::string& bundleId) override {
    Lease c(*this);
    // A read transaction gives the queries one snapshot, so the app, its rules and the two flags
    // agree even if a writer commits in between. It is never committed; rolling back a read loses
    // nothing.
    Transaction t(*c, false);
    auto app = findApp(*c, bundleId);
    if (!app) return std::nullopt;
    CheckInView view;
    view.app = std::move(*app);
    view.rules = rules(*c, view.app.id);
    // Tests only for existence, so the font list and the PNG aren't loaded. The repeated ?1 lets
    // one bind serve both subqueries.
    auto s = c->prepare(
        "SELECT EXISTS (SELECT 1 FROM fonts WHERE app_id = ?1), "
        "EXISTS (SELECT 1 FROM icons WHERE app_id = ?1)");
    s.bind(1, view.app.id).step();
    view.hasFonts = s.integer(0) != 0;
    view.hasIcon = s.integer(1) != 0;
    return view;
  }

  void record(const StatsBatch& batch, std::int64_t now) override {
    Lease c(*this);
    // One transaction covers the batch, so it is counted wholly or not at all, and there is one
    // synchronous commit instead of one for each row.
    Transaction t(*c, true);
    // Counts are added to the row for the same day, version and build: 5 stored plus 3 in the
    // batch gives 8. The EXISTS test skips apps that have been removed since the counts were
    // collected; otherwise the foreign key would fail and roll back the whole batch.
    for (const auto& r : batch.checkIns)
      c->prepare(
           "INSERT INTO checkins (app_id, day, version, build, count) "
           "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM apps WHERE id = ?1) "
           "ON CONFLICT (app_id, day, version, build) DO UPDATE SET count = count + excluded.count")
          .bindAll(r.appId, r.day, r.version, r.build, r.count)
          .run();
    // MAX keeps the later time, so a batch that arrives late can't move a device's last sighting
    // backwards.
    for (const auto& d : batch.devices)
      c->prepare(
           "INSERT INTO devices (app_id, version, device, last_seen) "
           "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM apps WHERE id = ?1) "
           "ON CONFLICT (app_id, version, device) DO UPDATE SET "
           "last_seen = MAX(last_seen, excluded.last_seen)")
          .bindAll(d.appId, d.version, d.device, d.at)
          .run();
    // No test for the app here: the table has no foreign key, so a refusal is counted whether or
    // not its app_id belongs to an app.
    for (const auto& r : batch.refusals)
      c->prepare(
           "INSERT INTO refusals (app_id, reason, count) VALUES (?, ?, ?) "
           "ON CONFLICT (app_id, reason) DO UPDATE SET count = count + excluded.count")
          .bindAll(r.appId, r.reason, r.count)
          .run();
    // The longest window stats() looks at is 7 days, so keeping 8 leaves a day to spare.
    // Shortening this below 7 days would lower the weekly figures.
    c->prepare("DELETE FROM devices WHERE last_seen < ?").bind(1, now - 8 * 86400).run();
    t.commit();
  }

  AppStats stats(std::int64_t appId, std::int64_t now) override {
    Lease c(*this);
    Transaction t(*c, false);
    AppStats out;
    auto s = c->prepare(
        "SELECT version, build, SUM(count) FROM checkins WHERE app_id = ? "
        "GROUP BY version, build ORDER BY version, build");
    s.bind(1, appId);
    while (s.step())
      out.checkIns.push_back({s.text(0), s.text(1), s.integer(2)});
    // A comparison yields 1 or 0, so SUM counts the devices seen since each limit. A device last
    // seen two days ago adds 0 to the one-day count and 1 to the seven-day count. A version whose
    // devices were all last seen before the seven-day limit is left out below.
    auto d = c->prepare(
        "SELECT version, SUM(last_seen >= ?2), SUM(last_seen >= ?3) FROM devices "
        "WHERE app_id = ?1 GROUP BY version ORDER BY version");
    d.bind(1, appId).bind(2, now - 86400).bind(3, now - 7 * 86400);
    while (d.step())
      if (d.integer(2) > 0) out.devices.push_back({d.text(0), d.integer(1), d.integer(2)});
    auto r = c->prepare("SELECT count FROM refusals WHERE app_id = ? AND reason = 'wrong_key'");
    r.bind(1, appId);
    // Without a row, refusedKey keeps the value that AppStats starts with.
    if (r.step()) out.refusedKey = r.integer(0);
    return out;
  }

  std::int64_t refusals(const std::string& reason) override {
    Lease c(*this);
    // Adds the counts over all app ids. SUM over no rows is NULL, which COALESCE makes 0.
    auto s = c->prepare("SELECT COALESCE(SUM(count), 0) FROM refusals WHERE reason = ?");
    s.bind(1, reason).step();
    return s.integer(0);
  }

  void storeFonts(std::int64_t appId, const FontList& fonts) override {
    Lease c(*this);
    // Keeps one row per app: a new list overwrites the previous one, whatever version it came
    // from. If the app doesn't exist, nothing is inserted and no error is raised. A single
    // statement is atomic by itself, so no Transaction is needed.
    c->prepare(
         "INSERT INTO fonts (app_id, app_version, fonts, received_at) "
         "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM apps WHERE id = ?1) "
         "ON CONFLICT (app_id) DO UPDATE SET app_version = excluded.app_version, "
         "fonts = excluded.fonts, received_at = excluded.received_at")
        .bindAll(appId, fonts.appVersion, fonts.fonts, fonts.receivedAt)
        .run();
  }

  void storeIcon(std::int64_t appId, const Icon& icon) override {
    Lease c(*this);
    c->prepare(
         "INSERT INTO icons (app_id, app_version, png, received_at) "
         "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM apps WHERE id = ?1) "
         "ON CONFLICT (app_id) DO UPDATE SET app_version = excluded.app_version, "
         "png = excluded.png, received_at = excluded.received_at")
        .bind(1, appId)
        .bind(2, icon.appVersion)
        .bindBlob(3, icon.png)
        .bind(4, icon.receivedAt)
        .run();
  }

  std::optional<FontList> latestFonts(std::int64_t appId) override {
    Lease c(*this);
    auto s = c->prepare("SELECT app_version, fonts, received_at FROM fonts WHERE app_id = ?");
    s.bind(1, appId);
    if (!s.step()) return std::nullopt;
    return FontList{s.text(0), s.text(1), s.integer(2)};
  }

  std::optional<Icon> latestIcon(std::int64_t appId) override {
    Lease c(*this);
    auto s = c->prepare("SELECT app_version, png, received_at FROM icons WHERE app_id = ?");
    s.bind(1, appId);
    if (!s.step()) return std::nullopt;
    return Icon{s.text(0), s.text(1), s.integer(2)};
  }

  std::vector<AuditEntry> audit(const std::string& bundleId, std::size_t limit) override {
    Lease c(*this);
    // Ids grow with each insert, so descending order puts the newest entries first and the limit
    // drops the oldest. A limit too large for a signed integer turns negative, which SQLite takes
    // as no limit.
    auto s = c->prepare(
        "SELECT id, at, actor, action, bundle_id, detail FROM audit "
        "WHERE ?1 = '' OR bundle_id = ?1 ORDER BY id DESC LIMIT ?2");
    s.bind(1, bundleId).bind(2, static_cast<std::int64_t>(limit));
    std::vector<AuditEntry> out;
    while (s.step())
      out.push_back({s.integer(0), s.integer(1), s.text(2), s.text(3), s.text(4), s.text(5)});
    return out;
  }

  bool setOwner(const std::string& bundleId, std::optional<std::int64_t> owner,
                const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    // An empty owner binds NULL and so clears the ownership.
    c->prepare("UPDATE apps SET owner_id = ? WHERE bundle_id = ?").bindAll(owner, bundleId).run();
    if (c->changes() == 0) return false;
    audit(*c, actor, "app.owner", bundleId,
          auditDetail({{"owner", owner ? accountName(*c, *owner) : std::string()}}), nowSeconds());
    t.commit();
    return true;
  }

  bool moveRule(std::int64_t ruleId, std::int64_t position, const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    auto rule = findRule(*c, ruleId);
    if (!rule) return false;
    auto count = c->prepare("SELECT COUNT(*) FROM rules WHERE app_id = ?");
    count.bind(1, rule->appId).step();
    // Out-of-range positions go to the nearest end: with 5 rules, 0 becomes 1 and 9 becomes 5. The
    // count is at least 1, since the rule itself was just found, so the bounds given to clamp are
    // in order.
    const std::int64_t to = std::clamp<std::int64_t>(position, 1, count.integer(0));
    const std::int64_t from = rule->position;
    // Only the rules between the two places shift, by one towards the gap. Moving 4 to 2 turns 2
    // and 3 into 3 and 4; moving 1 to 3 turns 2 and 3 into 1 and 2. The moved rule is outside both
    // ranges and gets its place afterwards. An unchanged position shifts nothing but is still
    // audited.
    if (to < from)
      c->prepare(
           "UPDATE rules SET position = position + 1 WHERE app_id = ? AND position >= ? AND "
           "position < ?")
          .bindAll(rule->appId, to, from)
          .run();
    else if (to > from)
      c->prepare(
           "UPDATE rules SET position = position - 1 WHERE app_id = ? AND position > ? AND "
           "position <= ?")
          .bindAll(rule->appId, from, to)
          .run();
    c->prepare("UPDATE rules SET position = ? WHERE id = ?").bind(1, to).bind(2, ruleId).run();
    audit(*c, actor, "rule.move", bundleOf(*c, rule->appId).value_or(""),
          auditDetail({{"rule", std::to_string(ruleId)},
                       {"from", std::to_string(from)},
                       {"to", std::to_string(to)}}),
          nowSeconds());
    t.commit();
    return true;
  }

  bool replaceRule(std::int64_t ruleId, const RuleDefinition& definition,
                   const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    auto rule = findRule(*c, ruleId);
    if (!rule) return false;
    c->prepare(
         "UPDATE rules SET versions = ?, builds = ?, starts_at = ?, frozen = ?, ui = ?, "
         "ask_fonts = ?, ask_icon = ? WHERE id = ?")
        .bindAll(definition.versions, definition.builds, definition.startsAt,
                 std::int64_t{definition.frozen}, definition.ui, std::int64_t{definition.askFonts},
                 std::int64_t{definition.askIcon}, ruleId)
        .run();
    // Puts the new definition over the loaded rule, so the audit entry shows the new contents with
    // the id, position and creation time that the update leaves alone.
    static_cast<RuleDefinition&>(*rule) = definition;
    audit(*c, actor, "rule.change", bundleOf(*c, rule->appId).value_or(""), ruleDetail(*rule),
          nowSeconds());
    t.commit();
    return true;
  }

  Account createAccount(const std::string& name, const std::string& passwordHash, bool admin,
                        const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    const std::int64_t now = nowSeconds();
    c->prepare("INSERT INTO accounts (name, password_hash, admin, created_at) VALUES (?, ?, ?, ?)")
        .bindAll(name, passwordHash, std::int64_t{admin}, now)
        .run();
    // As in createApp, the new id is taken before the audit insert replaces it.
    Account account{c->lastInsertId(), name, passwordHash, admin, now};
    audit(*c, actor, "account.add", "",
          auditDetail({{"account", name}, {"admin", admin ? "yes" : "no"}}), now);
    t.commit();
    return account;
  }

  std::optional<Account> findAccount(const std::string& name) override {
    Lease c(*this);
    auto s = c->prepare(
        "SELECT id, name, password_hash, admin, created_at FROM accounts WHERE name = ?");
    s.bind(1, name);
    if (!s.step()) return std::nullopt;
    return Account{s.integer(0), s.text(1), s.text(2), s.integer(3) != 0, s.integer(4)};
  }

  std::optional<Account> accountById(std::int64_t id) override {
    Lease c(*this);
    auto s =
        c->prepare("SELECT id, name, password_hash, admin, created_at FROM accounts WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return Account{s.integer(0), s.text(1), s.text(2), s.integer(3) != 0, s.integer(4)};
  }

  std::vector<Account> listAccounts() override {
    Lease c(*this);
    auto s =
        c->prepare("SELECT id, name, password_hash, admin, created_at FROM accounts ORDER BY name");
    std::vector<Account> out;
    while (s.step())
      out.push_back({s.integer(0), s.text(1), s.text(2), s.integer(3) != 0, s.integer(4)});
    return out;
  }

  bool setPassword(std::int64_t accountId, const std::string& passwordHash,
                   const Actor& actor) override {
    Lease c(*this);
    Transaction t(*c, true);
    // Changes the hash alone. Existing sessions stay valid until they expire or removeSessions()
    // is called.
    c->prepare("UPDATE accounts SET password_hash = ? WHERE id = ?")
        .bindAll(passwordHash, accountId)
        .run();
    if (c->changes() == 0) return false;
    audit(*c, actor, "account.password", "", auditDetail({{"account", accountName(*c, accountId)}}),
          nowSeconds());
    t.commit();
    return true;
  }

  void createSession(const Session& session) override {
    Lease c(*this);
    Transaction t(*c, true);
    // Expired sessions are cleared whenever a new one is made, with its creation time serving as
    // the current time, so no separate cleanup job is needed.
    c->prepare("DELETE FROM sessions WHERE expires_at <= ?").bind(1, session.createdAt).run();
    c->prepare(
         "INSERT INTO sessions (id_hash, account_id, csrf_token, created_at, expires_at) "
         "VALUES (?, ?, ?, ?, ?)")
        .bindAll(session.idHash, session.accountId, session.csrfToken, session.createdAt,
                 session.expiresAt)
        .run();
    t.commit();
  }

  std::optional<Session> findSession(const std::string& idHash, std::int64_t now) override {
    Lease c(*this);
    // Expiry is tested in the query, because an expired row stays until the next createSession().
    // The limit is exclusive, matching the delete there: a session with expires_at 1000 is found
    // at 999 but not at 1000.
    auto s = c->prepare(
        "SELECT id_hash, account_id, csrf_token, created_at, expires_at FROM sessions "
        "WHERE id_hash = ? AND expires_at > ?");
    s.bind(1, idHash).bind(2, now);
    if (!s.step()) return std::nullopt;
    return Session{s.text(0), s.integer(1), s.text(2), s.integer(3), s.integer(4)};
  }

  void removeSession(const std::string& idHash) override {
    Lease c(*this);
    c->prepare("DELETE FROM sessions WHERE id_hash = ?").bind(1, idHash).run();
  }

  void removeSessions(std::int64_t accountId) override {
    Lease c(*this);
    c->prepare("DELETE FROM sessions WHERE account_id = ?").bind(1, accountId).run();
  }

  std::int64_t signInFailures(const std::string& name, std::int64_t since) override {
    Lease c(*this);
    // The since limit is inclusive. Entries more than a day older than the latest recorded failure
    // have been deleted by noteSignInFailure(), so reaching further back than that finds no more.
    auto s = c->prepare("SELECT COUNT(*) FROM sign_in_failures WHERE name = ? AND at >= ?");
    s.bind(1, name).bind(2, since).step();
    return s.integer(0);
  }

  void noteSignInFailure(const std::string& name, std::int64_t at) override {
    Lease c(*this);
    Transaction t(*c, true);
    // Drops failures older than a day for all names, not just this one, which keeps the table
    // small even when a name is never tried again.
    c->prepare("DELETE FROM sign_in_failures WHERE at < ?").bind(1, at - 86400).run();
    c->prepare("INSERT INTO sign_in_failures (name, at) VALUES (?, ?)").bindAll(name, at).run();
    t.commit();
  }

  void clearSignInFailures(const std::string& name) override {
    Lease c(*this);
    c->prepare("DELETE FROM sign_in_failures WHERE name = ?").bind(1, name).run();
  }

 private:
  // A pooled connection for one call. The database file must still be the one opened: a
  // removed file is unavailable (never silently recreated empty, which would unfreeze every
  // app), and so is a file put in its place (its connections and write-ahead log belong to the
  // old one): the service is restarted to use it.
  class Lease {
   public:
    explicit Lease(SQLiteStorage& s) : s_(s) {
      // Checked on each call, before a pooled connection is used: an open handle goes on working
      // on a deleted or replaced file, so SQLite alone wouldn't notice.
      auto id = fileId(s_.path_);
      if (!id) throw StorageUnavailable("SQLite: " + s_.path_ + " is gone");
      if (*id != s_.id_)
        throw StorageUnavailable("SQLite: " + s_.path_ +
                                 " was replaced; restart the service to use the new file");
      {
        // The lock covers just the pool. Opening a connection can wait on the disk or on another
        // writer, so it happens after the lock is released.
        std::lock_guard lock(s_.mutex_);
        if (!s_.free_.empty()) {
          c_ = std::move(s_.free_.back());
          s_.free_.pop_back();
        }
      }
      // An empty pool means a new connection, not a wait, so the number in use isn't capped here.
      // Passing false keeps a file that vanished after the check from being created anew.
      if (!c_) c_ = std::make_unique<Connection>(s_.path_, false);
    }
    ~Lease() {
      std::lock_guard lock(s_.mutex_);
      // At most 64 idle connections are kept. One that doesn't fit stays in c_ and is closed when
      // the member is destroyed, after the lock has been released.
      if (s_.free_.size() < 64) s_.free_.push_back(std::move(c_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection* operator->() { return c_.get(); }
    Connection& operator*() { return *c_; }

   private:
    SQLiteStorage& s_;
    std::unique_ptr<Connection> c_;
  };

  static void migrate(Connection& c) {
    c.exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
        "applied_at INTEGER NOT NULL)");
    // Taking the write lock before reading the version makes two processes starting together go in
    // turn: the second sees what the first recorded and has nothing left to run. SQLite can roll
    // back table changes, so a failing migration leaves the old schema intact.
    Transaction t(c, true);
    auto s = c.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    s.step();
    const int have = static_cast<int>(s.integer(0));
    // A newer schema may hold things this code doesn't understand, so it refuses to open it
    // instead of guessing.
    if (have > kSchemaVersion)
      throw StorageUnavailable("the database has schema version " + std::to_string(have) +
                               "; this kestrova-service knows up to " +
                               std::to_string(kSchemaVersion));
    // Entry v brings the database to version v + 1. A database at version 1 runs kMigrations[1]
    // and records 2; a new one starts at 0 and runs both; one at 2 skips the loop.
    for (int v = have; v < kSchemaVersion; ++v) {
      c.exec(kMigrations[v]);
      c.prepare("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)")
          .bindAll(std::int64_t{v + 1}, nowSeconds())
          .run();
    }
    t.commit();
  }

  // Takes an open connection instead of a Lease, so that it joins the caller's transaction. A
  // second Lease would use another connection, which couldn't see the caller's uncommitted
  // changes. The other static helpers follow the same pattern.
  static std::optional<App> findApp(Connection& c, const std::string& bundleId) {
    static const std::string sql =
        std::string("SELECT ") + kAppColumns + " FROM apps WHERE bundle_id = ?";
    auto s = c.prepare(sql.c_str());
    s.bind(1, bundleId);
    if (!s.step()) return std::nullopt;
    return readApp(s);
  }

  static std::optional<Rule> findRule(Connection& c, std::int64_t ruleId) {
    static const std::string sql =
        std::string("SELECT ") + kRuleColumns + " FROM rules WHERE id = ?";
    auto s = c.prepare(sql.c_str());
    s.bind(1, ruleId);
    if (!s.step()) return std::nullopt;
    return readRule(s);
  }

  // Gives an empty string when the account doesn't exist; it only supplies a readable name for
  // audit details.
  static std::string accountName(Connection& c, std::int64_t accountId) {
    auto s = c.prepare("SELECT name FROM accounts WHERE id = ?");
    s.bind(1, accountId);
    return s.step() ? s.text(0) : std::string();
  }

  static std::optional<std::string> bundleOf(Connection& c, std::int64_t appId) {
    auto s = c.prepare("SELECT bundle_id FROM apps WHERE id = ?");
    s.bind(1, appId);
    if (!s.step()) return std::nullopt;
    return s.text(0);
  }

  static std::vector<Rule> rules(Connection& c, std::int64_t appId) {
    static const std::string sql =
        std::string("SELECT ") + kRuleColumns + " FROM rules WHERE app_id = ? ORDER BY position";
    auto s = c.prepare(sql.c_str());
    s.bind(1, appId);
    std::vector<Rule> out;
    while (s.step())
      out.push_back(readRule(s));
    return out;
  }

  // Must run inside the caller's transaction and before its commit, so that the entry exists
  // exactly when the change does. It alters what lastInsertId() and changes() report, so callers
  // read those first.
  static void audit(Connection& c, const Actor& actor, const char* action,
                    const std::string& bundleId, const std::string& detail, std::int64_t now) {
    c.prepare("INSERT INTO audit (at, actor, action, bundle_id, detail) VALUES (?, ?, ?, ?, ?)")
        .bindAll(now, actor.who, std::string(action), bundleId, detail)
        .run();
  }

  std::string path_;
  std::mutex mutex_;
  // Set once in the constructor, as path_ is, and then only read, so Leases compare it without the
  // lock. Only free_ needs mutex_.
  FileId id_;
  std::vector<std::unique_ptr<Connection>> free_;
};

}  // namespace

std::unique_ptr<Storage> openSQLiteStorage(const std::string& path, bool create) {
  // Checked here to give a clear message; the connection would refuse to create the file anyway.
  if (!create && !std::filesystem::exists(path))
    throw StorageUnavailable("SQLite: " + path + " does not exist");
  if (auto parent = std::filesystem::path(path).parent_path(); create && !parent.empty()) {
    std::error_code ec;
    // The error code is deliberately left unread: if the directory can't be made, opening the file
    // below fails and throws StorageUnavailable. A bare file name has an empty parent and skips
    // this step.
    std::filesystem::create_directories(parent, ec);
  }
  return std::make_unique<SQLiteStorage>(path, create);
}

}  // namespace kestrova::server
