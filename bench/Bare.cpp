/*
 * Does a check-in's work by hand with SQLite, nlohmann-json and POSIX calls. BareStore::create
 * lays down the one-row database that a later BareStore opens; bareCheckInBody reads that row into
 * a JSON body, and bareCheckIn moves the body to a Worker, whose thread discards it. bareDecision
 * reads an answer, and bareReplace builds on bareFlush for a durable write. A step that fails
 * inside check ends the process.
 */
#include "Bare.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace bench {
namespace {

// Must equal the key literal in create's INSERT; otherwise read finds no row and returns an empty
// string.
constexpr const char* kKey = "io.kestrova.keychain.udid";

// Unlike assert, this still evaluates its argument under NDEBUG, which matters because callers put
// the real work inside it.
void check(bool ok) {
  if (!ok) std::abort();
}

void writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // A write may take only part: after 1500 of 2048 bytes, 548 are left for the next pass.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    check(n > 0);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

// thread_ is the last member declared, so the mutex, condition, queue and flag exist before the
// thread uses them.
Worker::Worker()
    : thread_([this] {
        std::unique_lock lock(mutex_);
        for (;;) {
          cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
          // Stopping comes before emptying the queue, so strings still waiting are dropped with
          // it.
          if (stop_) return;
          std::string body = std::move(queue_.front());
          queue_.pop_front();
        }
      }) {}

Worker::~Worker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void Worker::handOver(std::string body) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(body));
  }
  cv_.notify_one();
}

void BareStore::create(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db) == SQLITE_OK);
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL;"
                     "CREATE TABLE IF NOT EXISTS items (key TEXT PRIMARY KEY, data BLOB);"
                     "INSERT OR REPLACE INTO items VALUES ('io.kestrova.keychain.udid',"
                     " '6F9619FF-8B86-D011-B42D-00C04FC964FF');",
                     nullptr, nullptr, nullptr) == SQLITE_OK);
  sqlite3_close(db);
}

BareStore::BareStore(const std::filesystem::path& file) {
  // Without SQLITE_OPEN_CREATE a missing file aborts here, so create must have run. NOMUTEX leaves
  // the connection unlocked: one thread at a time.
  check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
        SQLITE_OK);
  check(sqlite3_prepare_v2(db_, "SELECT data FROM items WHERE key = ?1", -1, &select_, nullptr) ==
        SQLITE_OK);
}

BareStore::~BareStore() {
  sqlite3_finalize(select_);
  sqlite3_close(db_);
}

std::string BareStore::read() {
  sqlite3_bind_text(select_, 1, kKey, -1, SQLITE_STATIC);
  std::string out;
  if (sqlite3_step(select_) == SQLITE_ROW) {
    const void* p = sqlite3_column_blob(select_, 0);
    int n = sqlite3_column_bytes(select_, 0);
    if (p && n > 0) out.assign(static_cast<const char*>(p), static_cast<std::size_t>(n));
  }
  // Resetting ends the read and makes the column pointer invalid, hence the copy into out
  // beforehand.
  sqlite3_reset(select_);
  return out;
}

std::string bareCheckInBody(BareStore& store) {
  struct utsname u {};
  ::uname(&u);
  nlohmann::json body = {
      {"developer_key", "bench-developer-key"},
      {"device_id", store.read()},
      {"device_model", u.machine},
      {"os", "ios"},
      {"os_version", "17.5.1"},
      {"system_time", "12:34:56"},
      {"system_date", "2024-06-01"},
      {"timezone", "Central European Standard Time"},
      {"country", "US"},
      {"language", "en"},
      {"app_name", "Bench App"},
      {"app_bundle_id", "com.example.bench"},
      {"app_version", "2.3.0"},
      {"app_build_version", "230"},
      {"idfv", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"},
      {"idfa", ""},
      {"sdk_version", "1.0.0"},
  };
  return body.dump();
}

std::size_t bareCheckIn(BareStore& store, Worker& worker) {
  std::string text = bareCheckInBody(store);
  std::size_t size = text.size();
  worker.handOver(std::move(text));
  return size;
}

bool bareDecision(const std::string& answer) {
  // With exceptions off, malformed text gives a discarded value, which is no object and so returns
  // false.
  const nlohmann::json value = nlohmann::json::parse(answer, nullptr, false);
  if (!value.is_object() || !value.value("frozen", false)) return false;
  const auto ui = value.find("ui");
  return ui != value.end() && ui->is_object() && ui->value("type", "") == "view";
}

void bareFlush(const std::filesystem::path& file, const std::string& bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0);
  writeAll(fd, bytes);
  check(::fsync(fd) == 0);
  ::close(fd);
}

void bareReplace(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::path temporary = file;
  temporary += ".new";
  // The bytes reach the disk before the rename exposes them, and the folder's flush then makes the
  // new name durable.
  bareFlush(temporary, bytes);
  check(::rename(temporary.c_str(), file.c_str()) == 0);
  int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(dir >= 0);
  check(::fsync(dir) == 0);
  ::close(dir);
}

}  // namespace bench
