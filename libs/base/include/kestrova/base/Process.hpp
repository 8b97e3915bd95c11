#pragma once
// Process: another program run as a child of this one. Its standard input is
// /dev/null; its standard output and error are captured through pipes, dropped, or shared with
// this process; no other descriptor of this process reaches it. One runner for every child the
// platform, the tools, the tests and the benchmarks start.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::base {

class Process {
 public:
  enum class Stream { capture, discard, inherit };
  struct Launch {
    Launch(std::vector<std::string> argv = {}, std::vector<std::string> env = {})
        : arguments(std::move(argv)), environment(std::move(env)) {}
    // arguments[0] is the program: a path, or with searchPath a name looked up in PATH.
    std::vector<std::string> arguments;
    // "NAME=value" entries added to this process's environment, replacing those of the name.
    std::vector<std::string> environment;
    bool searchPath = false;
    Stream standardOutput = Stream::capture;
    Stream standardError = Stream::capture;
  };

  // Starts the child; running() says whether it started.
  explicit Process(Launch launch);
  // Kills a child that still runs and reaps it.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool running() const { return pid_ > 0 && !status_; }
  pid_t processIdentifier() const { return pid_; }

  // The next line of captured standard output (without its line feed), waiting up to the
  // deadline; nullopt when none came.
  std::optional<std::string> readLine(std::chrono::milliseconds deadline);
  // Reads the captured streams to their end and reaps the child; its exit status (128 + the
  // signal when killed), or nullopt when it did not end before the deadline (it keeps running).
  std::optional<int> waitUntilExit(std::chrono::milliseconds deadline);
  // The same without a deadline; -1 when it never started.
  int waitUntilExit();
  void signal(int sig);
  // Kills the child at once and reaps it, leaving unread output unread (a grandchild may still
  // hold the streams open); its status, or -1 when it never started.
  int kill();

  // What was captured so far (waitUntilExit reads to the end).
  const std::string& output() const { return out_; }
  const std::string& errorOutput() const { return err_; }

  // The path of the running program (for starting another instance of it).
  static std::filesystem::path currentExecutablePath();

 private:
  void pump(std::optional<std::chrono::steady_clock::time_point> until, bool untilLine);
  bool reap(bool block);

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  int pidFd_ = -1;  // readable once the child has ended (where the kernel offers it)
  std::string out_, err_;
  std::size_t lineStart_ = 0;
  std::optional<int> status_;
};

struct ProcessResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it could not start
  std::string out, err;
  bool timedOut = false;
};

// Runs a child to its end; past the deadline it is killed (timedOut). Always reaps it.
ProcessResult runProcess(Process::Launch launch, std::chrono::milliseconds deadline);

}  // namespace kestrova::base
