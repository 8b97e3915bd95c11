// The keychain database: one SQLite file in the state folder. Every operation is one statement
// (so one transaction); the write-ahead log and full syncs keep items whole across a crash, and
// the busy timeout lets processes of one app share the file. A database that cannot be opened
// for writing (a read-only mount, a folder where its log cannot be made) is still read.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/security/KeychainBackend.hpp"

namespace platform {
namespace {

// Another process holds the lock for one short statement; the bound is generous so that a
// loaded machine (or a sanitizer build) does not turn contention into a lost write.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS genp ("
    " rowid INTEGER PRIMARY KEY,"
    " svce TEXT NOT NULL, acct BLOB NOT NULL, gena BLOB NOT NULL,"
    " pdmn TEXT NOT NULL, agrp TEXT NOT NULL, data BLOB NOT NULL,"
    " UNIQUE (svce, acct, agrp))";

#define KEYCHAIN_MATCH                                                                     \
  " (?1 IS NULL OR svce = ?1) AND (?2 IS NULL OR acct = ?2) AND (?3 IS NULL OR gena = ?3)" \
  " AND (?4 IS NULL OR pdmn = ?4) AND (?5 IS NULL OR agrp = ?5)"

constexpr const char* kInsert =
    "INSERT INTO genp (svce, acct, gena, pdmn, agrp, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kSelect =
    "SELECT svce, acct, gena, pdmn, agrp, data FROM genp WHERE" KEYCHAIN_MATCH
    " ORDER BY rowid LIMIT 1";
constexpr const char* kUpdate =
    "UPDATE genp SET svce = coalesce(?6, svce), acct = coalesce(?7, acct),"
    " gena = coalesce(?8, gena), pdmn = coalesce(?9, pdmn), data = coalesce(?10, data)"
    " WHERE" KEYCHAIN_MATCH;

#undef KEYCHAIN_MATCH

// Bound without a copy: every operation clears its bindings (Use, below) before the values it
// was given go.
int bindText(sqlite3_stmt* st, int i, const std::string& s) {
  return sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
}
// Empty data must stay an empty blob, not NULL.
int bindData(sqlite3_stmt* st, int i, const Data& d) {
  if (d.empty()) return sqlite3_bind_zeroblob(st, i, 0);
  return sqlite3_bind_blob64(st, i, d.data(), d.size(), SQLITE_STATIC);
}
template <class T>
int bindOptional(sqlite3_stmt* st, int i, const std::optional<T>& v) {
  if (!v) return sqlite3_bind_null(st, i);
  if constexpr (std::is_same_v<T, std::string>)
    return bindText(st, i, *v);
  else
    return bindData(st, i, *v);
}

int bindQuery(sqlite3_stmt* st, const KeychainQuery& q) {
  int rc = bindOptional(st, 1, q.service);
  if (rc == SQLITE_OK) rc = bindOptional(st, 2, q.account);
  if (rc == SQLITE_OK) rc = bindOptional(st, 3, q.generic);
  if (rc == SQLITE_OK) rc = bindOptional(st, 4, q.accessible);
  if (rc == SQLITE_OK) rc = bindOptional(st, 5, q.accessGroup);
  return rc;
}

std::string columnText(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  int n = sqlite3_column_bytes(st, i);
  return p && n > 0 ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
                    : std::string();
}
Data columnData(sqlite3_stmt* st, int i) {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
  int n = sqlite3_column_bytes(st, i);
  return p && n > 0 ? Data(p, p + n) : Data();
}

OSStatus statusOf(int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return errSecSuccess;
  if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
    return errSecDuplicateItem;
  return errSecIO;
}

// Resets a statement and clears its bindings when the operation is over.
class Use {
 public:
  explicit Use(sqlite3_stmt* st) : st_(st) {}
  ~Use() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  sqlite3_stmt* st_;
};

class SQLiteKeychain final : public KeychainBackend {
 public:
  explicit SQLiteKeychain(std::filesystem::path file) : file_(std::move(file)) {}
  ~SQLiteKeychain() override { close(); }
  SQLiteKeychain(const SQLiteKeychain&) = delete;
  SQLiteKeychain& operator=(const SQLiteKeychain&) = delete;

  OSStatus add(const KeychainItem& item) override {
    std::lock_guard lock(mutex_);
    if (OSStatus s = openForWriting(); s != errSecSuccess) return s;
    Use use(insert_);
    int rc = bindText(insert_, 1, item.service);
    if (rc == SQLITE_OK) rc = bindData(insert_, 2, item.account);
    if (rc == SQLITE_OK) rc = bindData(insert_, 3, item.generic);
    if (rc == SQLITE_OK) rc = bindText(insert_, 4, item.accessible);
    if (rc == SQLITE_OK) rc = bindText(insert_, 5, item.accessGroup);
    if (rc == SQLITE_OK) rc = bindData(insert_, 6, item.value);
    if (rc != SQLITE_OK) return errSecParam;
    return statusOf(sqlite3_step(insert_));
  }

  OSStatus copyFirstMatching(const KeychainQuery& query, KeychainItem* item) override {
    std::lock_guard lock(mutex_);
    if (OSStatus s = open(); s != errSecSuccess) return s;
    Use use(select_);
    if (bindQuery(select_, query) != SQLITE_OK) return errSecParam;
    int rc = sqlite3_step(select_);
    if (rc == SQLITE_DONE) return errSecItemNotFound;
    if (rc != SQLITE_ROW) return statusOf(rc);
    item->service = columnText(select_, 0);
    item->account = columnData(select_, 1);
    item->generic = columnData(select_, 2);
    item->accessible = columnText(select_, 3);
    item->accessGroup = columnText(select_, 4);
    item->value = columnData(select_, 5);
    return errSecSuccess;
  }

  OSStatus update(const KeychainQuery& query, const KeychainChanges& changes) override {
    std::lock_guard lock(mutex_);
    if (OSStatus s = openForWriting(); s != errSecSuccess) return s;
    Use use(update_);
    int rc = bindQuery(update_, query);
    if (rc == SQLITE_OK) rc = bindOptional(update_, 6, changes.service);
    if (rc == SQLITE_OK) rc = bindOptional(update_, 7, changes.account);
    if (rc == SQLITE_OK) rc = bindOptional(update_, 8, changes.generic);
    if (rc == SQLITE_OK) rc = bindOptional(update_, 9, changes.accessible);
    if (rc == SQLITE_OK) rc = bindOptional(update_, 10, changes.value);
    if (rc != SQLITE_OK) return errSecParam;
    rc = sqlite3_step(update_);
    if (rc != SQLITE_DONE) return statusOf(rc);
    return sqlite3_changes(db_) > 0 ? errSecSuccess : errSecItemNotFound;
  }

 private:
  // Opens the database on first use (and again after a failed open): for reading and writing
  // when it can, else for reading only.
  OSStatus open() {
    if (db_) return errSecSuccess;
    const bool regular = onlyRegularFiles();
    if (regular && openReadWrite()) return errSecSuccess;
    // Read-only: through the log when it and its index are there to read; else the file alone
    // ("immutable": SQLite then touches no other file, which is also what keeps it away from
    // whatever stands in the place of a companion file).
    if (regular && openReadOnly("?mode=ro")) return errSecSuccess;
    if (openReadOnly("?mode=ro&immutable=1")) return errSecSuccess;
    return errSecIO;
  }

  // A connection opened for reading only is replaced by one for writing when one can be had.
  OSStatus openForWriting() {
    if (db_ && readOnly_) close();
    if (OSStatus s = open(); s != errSecSuccess) return s;
    return readOnly_ ? errSecIO : errSecSuccess;
  }

  bool openReadWrite() {
    // Made here so that it is born private; SQLite would create it world-readable.
    if (!isRegular(
            ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600)))
      return false;
    if (sqlite3_open_v2(file_.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) == SQLITE_OK &&
        configure() && prepareSchema() && prepareStatements()) {
      readOnly_ = false;
      return true;
    }
    close();
    return false;
  }

  bool openReadOnly(const char* parameters) {
    if (!isRegular(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)))
      return false;
    const std::string uri = uriOf(file_) + parameters;
    if (sqlite3_open_v2(
            uri.c_str(), &db_,
            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
            nullptr) == SQLITE_OK &&
        configure() && schemaVersion() == kSchemaVersion && prepareStatements()) {
      readOnly_ = true;
      return true;
    }
    close();
    return false;
  }

  // Whether fd (closed here) is open on a regular file.
  static bool isRegular(int fd) {
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
  }

  // "file:" and the absolute path, with every byte that could be read as part of the URI's
  // syntax %-escaped.
  static std::string uriOf(const std::filesystem::path& file) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file:";
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) absolute = file;
    for (char ch : absolute.string()) {
      auto c = static_cast<unsigned char>(ch);
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-';
      if (plain) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }

  bool configure() {
    return sqlite3_extended_result_codes(db_, 1) == SQLITE_OK &&
           sqlite3_busy_timeout(db_, kBusyTimeoutMs) == SQLITE_OK;
  }

  bool prepareStatements() {
    return sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, kSelect, -1, &select_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, kUpdate, -1, &update_, nullptr) == SQLITE_OK;
  }

  // SQLite opens the database and its journal, log and shared-memory files as it needs them,
  // following links and waiting on whatever it finds. Anything but a regular file in one of those
  // places (a FIFO, a socket, a device, a link) leaves the database to be read on its own, or
  // makes the keychain unusable, never a hang.
  bool onlyRegularFiles() const {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::filesystem::path path = file_;
      path += suffix;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    }
    return true;
  }

  bool exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  int schemaVersion() {
    int version = -1;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return version;
  }

  bool prepareSchema() {
    // The log mode is kept in the file; when another process holds it busy the default journal
    // is just as safe, so a failure here is not an error.
    exec("PRAGMA journal_mode=WAL");
    if (!exec("PRAGMA synchronous=FULL")) return false;
    int version = schemaVersion();
    if (version != 0) return version == kSchemaVersion;  // a file of another format is left alone
    // A new file: make the table once, under the write lock, whoever comes first.
    if (!exec("BEGIN IMMEDIATE")) return false;
    version = schemaVersion();
    bool ok = version == kSchemaVersion ||
              (version == 0 && exec(kSchema) &&
               exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()));
    if (ok) return exec("COMMIT");
    exec("ROLLBACK");
    return false;
  }

  void close() {
    for (sqlite3_stmt** st : {&insert_, &select_, &update_}) {
      sqlite3_finalize(*st);
      *st = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  std::mutex mutex_;
  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
};

}  // namespace

std::shared_ptr<KeychainBackend> makeSQLiteKeychain(std::filesystem::path file) {
  return std::make_shared<SQLiteKeychain>(std::move(file));
}

}  // namespace platform
