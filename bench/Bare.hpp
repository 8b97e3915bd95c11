#pragma once
// The same work as the library's, done bare: the figures the library is compared with.

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

// A thread that takes strings handed to it and drops them, as a transport would send them.
class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  void handOver(std::string body);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::thread thread_;
};

// One SQLite file holding one identifier under one key.
class BareStore {
 public:
  // Makes the file with its row (once, before any timing).
  static void create(const std::filesystem::path& file);
  explicit BareStore(const std::filesystem::path& file);
  ~BareStore();
  BareStore(const BareStore&) = delete;
  BareStore& operator=(const BareStore&) = delete;
  std::string read();

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

// uname, one SQLite read, one JSON encode of seventeen strings: a check-in's body made bare.
std::string bareCheckInBody(BareStore& store);
// The body made bare and handed over to a worker: the check-in's main-thread part with nothing
// around it. Returns the body's size.
std::size_t bareCheckIn(BareStore& store, Worker& worker);
// An answer parsed with nlohmann-json and its decision read: whether it is a frozen screen.
bool bareDecision(const std::string& answer);

// Writes bytes to a new file and flushes it: one flush of a small file.
void bareFlush(const std::filesystem::path& file, const std::string& bytes);
// Replaces file atomically and durably, bare: a temporary file written and flushed, renamed
// over file, the folder flushed.
void bareReplace(const std::filesystem::path& file, const std::string& bytes);

}  // namespace bench
