#pragma once
// A child process that runs one case of the current test binary, for tests that need a second
// process (shared state files, a crash mid-write). The child's standard output is piped back.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Runs this binary with --gtest_filter=testName (disabled cases allowed) and env added to the
  // environment.
  ChildProcess(const std::string& testName, const std::map<std::string, std::string>& env);
  // Kills the child if it still runs and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads output until it contains text, the child closes its output, or the deadline passes.
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Reads output until the child ends (or the deadline passes, then kills it); its exit status
  // (0 to 255), or -1 when it did not exit normally.
  int wait(std::chrono::milliseconds deadline = std::chrono::seconds(60));
  void kill(int signal);
  const std::string& output() const { return output_; }
  // The values of the lines "name=value" in the output, in order.
  std::vector<std::string> values(const std::string& name) const;

 private:
  // Reads what is available, waiting up to timeout; false at end of output.
  bool readSome(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
};

}  // namespace testing_support
