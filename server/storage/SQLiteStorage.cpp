/*
 * Runs the shared SQL storage on one SQLite file. openSQLiteStorage makes the first connection,
 * which may create the file, notes the file's device and inode, and hands the connection and a
 * SQLiteDatabase to makeSqlStorage; later connections come from connect() and never create the
 * file. A connection spells each portable statement once, keeps it prepared, and runs it by
 * binding, stepping and resetting. A refused constraint leaves run() as StorageConflict, other
 * SQLite failures as StorageUnavailable.
 */
#include "storage/SQLiteStorage.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <unordered_map>

#include "storage/Sql.hpp"

namespace kestrova::server {
namespace {

const sql::Spelling kSpelling{
    .parameter = "?",
    .id = "INTEGER PRIMARY KEY",
    .integer = "INTEGER",
    .boolean = "INTEGER",
    .bytes = "BLOB",
    .bytewise = "COLLATE BINARY",
    .forUpdate = "",  // a write transaction (BEGIN IMMEDIATE) holds the only write lock
    .greatest = "MAX",
};

// The text is the handle's latest error, so call this before another SQLite call on db replaces
// it.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw StorageUnavailable("SQLite: " + what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

class SQLiteRow final : public sql::Row {
 public:
  explicit SQLiteRow(sqlite3_stmt* s) : s_(s) {}
  bool isNull(int c) const override { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  std::int64_t integer(int c) const override { return sqlite3_column_int64(s_, c); }
  bool boolean(int c) const override { return integer(c) != 0; }
  // Pointer and length are read instead of a C string, so zero bytes inside the value survive.
  // SQLite gives a null pointer for NULL and for an empty blob; both become an empty string. The
  // copy is needed because the next step invalidates the pointer.
  std::string text(int c) const override {
    const void* p = sqlite3_column_blob(s_, c);
    int n = sqlite3_column_bytes(s_, c);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : "";
  }
  std::string bytes(int c) const override { return text(c); }

 private:
  sqlite3_stmt* s_;
};

class SQLiteConnection final : public sql::Connection {
 public:
  SQLiteConnection(const std::string& path, bool create) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      // A failed open can still hand back a handle, which must be closed once its message is
      // copied; closing null does nothing.
      sqlite3_close(db_);
      db_ = nullptr;
      throw StorageUnavailable("SQLite: cannot open " + path + ": " + why);
    }
    try {
      // Set first, so the change of journal mode below already waits up to 5 s for another
      // connection's lock.
      sqlite3_busy_timeout(db_, 5000);
      exec("PRAGMA journal_mode=WAL");
      // Changes are on disk before they are acknowledged.
      exec("PRAGMA synchronous=FULL");
      // SQLite keeps this setting per connection, and the schema's ON DELETE CASCADE works only
      // where it is on.
      exec("PRAGMA foreign_keys=ON");
    } catch (...) {  // not a database: the handle is not kept
      sqlite3_close(db_);
      throw;
    }
  }
  ~SQLiteConnection() override {
    // sqlite3_close refuses to close a handle that still has prepared statements, so these go
    // first.
    for (auto& [sql, s] : statements_)
      sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;

  // IMMEDIATE takes the write lock at the start, waiting if need be. A plain BEGIN that read first
  // and wrote later could fail halfway because another connection wrote in between.
  void begin(bool write) override { exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  void commit() override { exec("COMMIT"); }
  // SQLite may have ended the transaction itself after an error, and ROLLBACK then fails; that is
  // ignored, as this also runs from a destructor.
  void rollback() noexcept override {
    try {
      exec("ROLLBACK");
    } catch (...) {
    }
  }

  std::int64_t run(const sql::Statement& statement, sql::Params params,
                   const sql::RowHandler* onRow) override {
    sqlite3_stmt* s = prepare(statement.sql);
    // Resets on every way out, including an exception from the row handler: a statement left
    // halfway would hold its read lock.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{s};
    // SQLite counts parameters from 1, so the first value goes to ?1, spelled $1 in the portable
    // text.
    int i = 0;
    for (const sql::Param& p : params)
      bind(s, ++i, p);
    SQLiteRow row(s);
    for (;;) {
      int rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        if (onRow) (*onRow)(row);
        continue;
      }
      // SQLite keeps the count of the last INSERT, UPDATE or DELETE, so this number says nothing
      // after a SELECT.
      if (rc == SQLITE_DONE) return sqlite3_changes(db_);
      // The low byte is the primary code: a unique violation's extended code 2067 (0x813) gives
      // 0x13, which is SQLITE_CONSTRAINT.
      if ((rc & 0xFF) == SQLITE_CONSTRAINT) throw StorageConflict(sqlite3_errmsg(db_));
      fail(db_, "step");
    }
  }

  void script(std::string_view portable) override { exec(sql::spell(portable, kSpelling).c_str()); }

  bool broken() const override { return false; }

 private:
  void exec(const char* text) {
    char* message = nullptr;
    if (sqlite3_exec(db_, text, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string why = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw StorageUnavailable("SQLite: " + why);
    }
  }

  // A prepared statement, kept for the connection's life.
  sqlite3_stmt* prepare(const char* portable) {
    auto it = statements_.find(portable);
    if (it == statements_.end()) {
      const std::string text = sql::spell(portable, kSpelling);
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
          SQLITE_OK)
        fail(db_, "prepare");
      it = statements_.emplace(portable, s).first;
    }
    return it->second;
  }

  void bind(sqlite3_stmt* s, int i, const sql::Param& p) {
    int rc = SQLITE_OK;
    switch (p.kind()) {
      case sql::Param::Kind::null:
        rc = sqlite3_bind_null(s, i);
        break;
      case sql::Param::Kind::integer:
      case sql::Param::Kind::boolean:
        rc = sqlite3_bind_int64(s, i, p.integer());
        break;
      case sql::Param::Kind::text:
        rc = sqlite3_bind_text(s, i, p.text().data(), static_cast<int>(p.text().size()),
                               SQLITE_TRANSIENT);
        break;
      case sql::Param::Kind::bytes:
        rc = sqlite3_bind_blob(s, i, p.text().data(), static_cast<int>(p.text().size()),
                               SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) fail(db_, "bind");
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// Device and inode tell a file apart from another one later put at the same path.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> fileId(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

class SQLiteDatabase final : public sql::Database {
 public:
  SQLiteDatabase(std::string path, FileId id) : path_(std::move(path)), id_(id) {}

  // The database file must still be the one opened: a removed file is unavailable (never
  // silently recreated empty, which would unfreeze every app), and so is a file put in its
  // place (its connections and write-ahead log belong to the old one): the service is
  // restarted to use it.
  void check() override {
    auto id = fileId(path_);
    if (!id) throw StorageUnavailable("SQLite: " + path_ + " is gone");
    if (*id != id_)
      throw StorageUnavailable("SQLite: " + path_ +
                               " was replaced; restart the service to use the new file");
  }

  // Without the create flag, a file removed just after check() makes the open fail instead of
  // starting an empty database.
  std::unique_ptr<sql::Connection> connect() override {
    return std::make_unique<SQLiteConnection>(path_, false);
  }

 private:
  std::string path_;
  FileId id_;
};

}  // namespace

std::unique_ptr<Storage> openSQLiteStorage(const std::string& path, bool create) {
  if (!create && !std::filesystem::exists(path))
    throw StorageUnavailable("SQLite: " + path + " does not exist");
  if (auto parent = std::filesystem::path(path).parent_path(); create && !parent.empty()) {
    // An error here is not reported: if the directory is missing, opening the file fails next and
    // says why.
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
  }
  auto first = std::make_unique<SQLiteConnection>(path, create);
  // Taken after the open, since the file may not have existed before it.
  auto id = fileId(path);
  if (!id) throw StorageUnavailable("SQLite: " + path + " vanished while it was opened");
  return sql::makeSqlStorage(std::make_unique<SQLiteDatabase>(path, *id), std::move(first));
}

}  // namespace kestrova::server
