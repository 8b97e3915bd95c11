#pragma once
// The service stand-in: answers check-ins from a rules file, accepts font lists and icons, and
// records everything it receives.

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.hpp"

namespace kestrova::tools {

// Rules file (JSON):
//   {"rules": [{"app_bundle_id": "com.example.demo", "app_version": "2.3.0",
//               "configuration": {...}}, ...],
//    "default": {...}}
// A rule's match keys are optional (absent or "*" matches anything); the first rule that matches
// wins; without a match the answer is "default", or {} when there is none. The file is read again
// whenever its contents change; a file that does not parse keeps the last good rules.
class Rules {
 public:
  explicit Rules(std::filesystem::path file) : file_(std::move(file)) {}
  // The configuration for a check-in, as JSON text.
  std::string answerFor(const platform::Dictionary& checkIn);

 private:
  static constexpr std::size_t kMaxRules = 4u << 20;
  void reloadIfChanged();
  std::filesystem::path file_;
  std::string bytes_;  // the text last read
  bool read_ = false;
  bool tooLargeReported_ = false;
  platform::Value rules_;
  std::mutex mutex_;
};

struct ServiceOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::filesystem::path rules;   // empty: every check-in gets {}
  std::filesystem::path record;  // empty: nothing is recorded
  std::filesystem::path tlsCert, tlsKey;
  // Close each connection after its answer, so that stopping never waits for an idle client.
  bool closeAfterEachAnswer = false;
};

class Service {
 public:
  explicit Service(ServiceOptions options);
  // Binds; returns the port, or -1 when it cannot.
  int bind();
  // Serves until stop().
  void listen();
  void stop();
  std::string baseURL() const;
  bool tls() const { return !options_.tlsCert.empty(); }

 private:
  void install();
  void appendLine(const std::string& file, const std::string& line);
  std::string saveIcon(const std::string& bundleId, const std::string& png);

  ServiceOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::optional<Rules> rules_;
  int port_ = -1;
  std::mutex recordMutex_;
  unsigned iconCount_ = 0;
};

// Whether text names a loopback address (127.0.0.0/8, ::1, localhost).
bool isLoopbackHost(const std::string& host);

}  // namespace kestrova::tools
