#pragma once
// A child process with its standard output and error captured, for end-to-end tests: the
// platform's Process with the deadlines tests use.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Process.hpp"

namespace testing_support {

class Child : public platform::Process {
 public:
  // Starts argv[0] (a path) with argv and, in addition to this process's environment, env
  // ("NAME=value" entries). The destructor kills the child if it still runs.
  explicit Child(std::vector<std::string> argv, std::vector<std::string> env = {})
      : Process({std::move(argv), std::move(env)}) {}

  // The first line of standard output (without its line feed), waiting up to the deadline.
  std::optional<std::string> readLine(
      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    return Process::readLine(deadline);
  }
  // Waits for the child to end; its exit status, or nullopt after the deadline.
  std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    return waitUntilExit(deadline);
  }
  // Everything read from standard output and error so far (wait() reads to the end).
  const std::string& out() const { return output(); }
  const std::string& err() const { return errorOutput(); }
};

// Runs a command to its end (killed past the deadline) and returns its status and output.
using RunResult = platform::ProcessResult;
inline RunResult run(std::vector<std::string> argv, std::vector<std::string> env = {},
                     std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  return platform::runProcess({std::move(argv), std::move(env)}, deadline);
}

}  // namespace testing_support
