#pragma once
// The service stand-in: answers check-ins from a rules file, accepts font lists and icons, and
// records what it receives.

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestrova/base/Value.hpp"
#include "serve/Records.hpp"

namespace kestrova::tools {

// The rules file (see check/Rules.hpp for its shape). The first rule that matches wins; without
// a match the answer is "default", or {} when there is none. The file is read again whenever its
// contents change; an edit that cannot be used keeps the last good rules.
class Rules {
 public:
  // The rules in file; nullopt with the reason (naming nothing but what is wrong) in *why.
  static std::unique_ptr<Rules> load(const std::filesystem::path& file, std::string* why);
  Rules(std::filesystem::path file, std::string bytes, base::Value rules);
  // The configuration for a check-in, as JSON text.
  std::string answerFor(const base::Dictionary& checkIn);

 private:
  void reloadIfChanged();
  std::filesystem::path file_;
  std::string bytes_;  // the text last read, good or not (a bad one is reported once)
  bool unreadableReported_ = false;
  base::Value rules_;
  std::mutex mutex_;
};

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::filesystem::path rules;   // empty: every check-in gets {}
  std::filesystem::path record;  // empty: nothing is recorded
  std::uintmax_t recordMax = kDefaultRecordMax;
  std::filesystem::path tlsCert, tlsKey;
  // Close each connection after its answer, so that stopping never waits for an idle client.
  bool closeAfterEachAnswer = false;
};

// How long an idle connection is kept open, and the most connections served at once (each has
// a thread while it is open; more wait for one to close).
inline constexpr int kKeepAliveSeconds = 2;
inline constexpr std::size_t kMaxConnectionThreads = 512;

class Service {
 public:
  explicit Service(ServiceOptions options);
  ~Service();
  // Reads the rules, prepares the record folder, loads the TLS files and binds the port; "" when
  // it listens, else the reason.
  std::string start();
  // Serves until stop().
  void listen();
  void stop();
  std::string baseURL() const;
  int port() const { return port_; }
  bool tls() const { return !options_.tlsCert.empty(); }

 private:
  void install();

  ServiceOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<Rules> rules_;
  std::optional<RecordFolder> records_;
  int port_ = -1;
  int listening_ = -1;  // the socket httplib binds, once bound
};

// Whether text names a loopback address (127.0.0.0/8, ::1, localhost).
bool isLoopbackHost(const std::string& host);

}  // namespace kestrova::tools
