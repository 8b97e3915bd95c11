#pragma once
// What every benchmark shares: an app bundle and state folder, the service stand-in on loopback,
// the configurations it answers with, clocks, sample statistics and child processes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Value.hpp"

namespace bench {

// What the service answers a check-in with.
enum class Answer {
  frozenView,   // a frozen version shown as a full-screen screen (the 2 KB configuration)
  frozenAlert,  // the same, shown as an alert
  active,       // a version that is not frozen
  noContent,    // 204: no configuration
};
const char* answerName(Answer answer);
std::optional<Answer> answerNamed(const std::string& name);
// The JSON text of the answer (empty for noContent).
const std::string& answerBody(Answer answer);
// The frozen screen's configuration as the library receives it.
platform::Dictionary frozenViewConfiguration();
// The caption of the cancel button of both frozen answers.
inline constexpr const char* kCancelTitle = "Not now";

// An app bundle (a typical Info.plist) and its state folder under root.
struct App {
  std::filesystem::path root, bundle, state;
};
App makeApp(const std::filesystem::path& root);
// The platform's start, as the operating system does it before the app runs.
void startHost(const App& app);

// The service stand-in: HTTP/1.1 on 127.0.0.1, Nagle off, connections kept alive, each
// connection read by a thread of its own that blocks in recv(), so a request is taken up as
// soon as it arrives, and each answer written with one send(), as a production server does.
// (cpp-httplib's server waits on a kept connection in 10 ms polls with a 1 ms sleep between
// them: a request after more than 10 ms of quiet waited up to a millisecond, more often on the
// library's connection, used once per sample, than on the twins'.) A request under
// /<answer name>/ gets that answer; under /bench/ it gets the one set with setAnswer().
class Service {
 public:
  Service();
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/<path>/api/"
  std::string baseURL(const std::string& path = "bench") const;
  void setAnswer(Answer answer) { answer_.store(answer); }
  std::size_t requests() const { return requests_.load(); }

 private:
  void serve(int fd);
  std::string answerFor(const std::string& target);

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> readers_;
  bool stopping_ = false;
  std::atomic<Answer> answer_{Answer::noContent};
  std::atomic<std::size_t> requests_{0};
};

using Clock = std::chrono::steady_clock;
inline double microsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double, std::micro>(end - start).count();
}

// Median and 90th percentile of a set of samples.
struct Stats {
  double p50 = 0, p90 = 0, min = 0;
  std::size_t n = 0;
};
Stats statsOf(std::vector<double> samples);

// Figures the benchmarks leave for the table, by name.
void record(const std::string& name, const Stats& stats);
std::optional<Stats> recorded(const std::string& name);

// Resident set and live heap of this process, in KiB.
std::size_t residentKiB();
std::size_t heapInUseKiB();

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kestrova-bench");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs argv (looked up in PATH) to its end with env added and standard error dropped; its
// standard output, or nullopt when it could not run, did not exit with 0 or took too long.
std::optional<std::string> runChild(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env = {});
// This executable's own path.
std::filesystem::path selfPath();

// Points fd at /dev/null; returns a copy of what it was, for restoring.
int silence(int fd);
void restore(int fd, int saved);

}  // namespace bench
