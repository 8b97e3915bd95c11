#pragma once
// Shared test fixtures: temporary folders, app bundles, captured output, a loopback HTTP
// server and waiting on conditions with a deadline.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrova/host.hpp"
#include "platform/foundation/Value.hpp"

namespace testing_support {

// A fresh folder under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Builds the C library's locale name ("tr_TR.UTF-8") from its source into dir and points
// LOCPATH there, so that setlocale() finds it whatever the machine has generated. False, with
// the reason in *error, when the source is missing (Debian package locales).
bool buildLocale(const TempDir& dir, const std::string& name, std::string* error = nullptr);

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// Writes dir/Info.plist (XML, or binary when binary is true) holding info.
void writeInfoPlist(const std::filesystem::path& dir, const platform::Dictionary& info,
                    bool binary = false);
// A typical host Info.plist: identifier, names, versions, executable and KestrovaKey.
platform::Dictionary standardInfo();

// The system-log line a run writes first: "[KESTROVA] Version <the library bundle's version>".
std::string versionLine();

// Starts the platform for a test host: bundle at dir/App (from info, unless nullopt: no
// Info.plist), state at dir/State.
kestrova::host::Options startHost(const TempDir& dir, std::optional<platform::Dictionary> info,
                                  kestrova::host::Device device = {});

// Redirects a file descriptor (standard output by default) into a file until text() or the end.
class CaptureFd {
 public:
  explicit CaptureFd(int fd = 1);
  ~CaptureFd();
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;
  // What was written so far (the capture goes on).
  std::string text() const;

 private:
  int fd_, saved_;
  std::filesystem::path file_;
};

// Runs the main queue until done() holds or the deadline passes.
bool drainUntil(const std::function<bool()>& done,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));
// Runs the main queue until the platform is idle.
bool drainIdle(std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Binds server to a free port on 127.0.0.1, serves it on thread and waits until it listens;
// returns the port.
int listenOnLoopback(httplib::Server& server, std::thread& thread);

// A recorded request of the loopback server.
struct Recorded {
  std::string method, path, body;
  httplib::Headers headers;
  std::string header(const std::string& name) const;
};

// An HTTP server on 127.0.0.1 with Nagle off, on its own thread; records every request.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  httplib::Server& server() { return *server_; }
  // Starts listening (call after adding handlers); returns the port.
  int start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/api/"
  std::string baseURL() const;
  std::vector<Recorded> requests() const;
  std::size_t requestCount() const;
  void record(const httplib::Request& req);
  // Answer every path with status, body and content type.
  void answer(int status, std::string body, std::string contentType = "application/json");

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Recorded> requests_;
};

}  // namespace testing_support
