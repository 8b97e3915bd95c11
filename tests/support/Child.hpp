#pragma once
// A child process with its standard output and error captured, for end-to-end tests.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class Child {
 public:
  // Starts argv[0] (a path) with argv and, in addition to this process's environment, env
  // ("NAME=value" entries).
  Child(std::vector<std::string> argv, std::vector<std::string> env = {});
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The first line of standard output (without its line feed), waiting up to the deadline.
  std::optional<std::string> readLine(
      std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Waits for the child to end; its exit status, or nullopt after the deadline.
  std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(30));
  void signal(int sig);
  // Everything read from standard output and error so far (wait() reads to the end).
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void pump(std::chrono::steady_clock::time_point until, bool untilLine);
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  std::size_t lineStart_ = 0;
  std::optional<int> status_;
};

// Runs a command to its end and returns {exit status, stdout, stderr}.
struct RunResult {
  int status = -1;
  std::string out, err;
};
RunResult run(std::vector<std::string> argv, std::vector<std::string> env = {},
              std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace testing_support
