/*
 * Runs the current test binary again for a single case and collects what it prints on standard
 * output. The constructor spawns it with a merged environment, and readSome moves output from the
 * pipe into output_ for both waitForOutput and wait. The end of the pipe is what tells wait to
 * reap the child. reaped_ guards the process id: after reaping it may belong to another process,
 * so it is no longer signalled.
 */
#include "support/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <sstream>

extern char** environ;

namespace testing_support {
namespace {

std::string selfPath() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length. An empty
  // result means the link could not be read.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& testName,
                           const std::map<std::string, std::string>& env) {
  std::vector<std::string> args = {selfPath(), "--gtest_filter=" + testName,
                                   "--gtest_also_run_disabled_tests"};
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    // Inherited variables that env also names are left out, so each of those names appears once,
    // with the value from env.
    if (!env.count(var.substr(0, var.find('=')))) vars.push_back(var);
  }
  for (const auto& [k, v] : env)
    vars.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : vars)
    envp.push_back(v.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; the child's standard error stays that of this process.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  // pid_ is set on success alone, which is what started() reports.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  if (out_ >= 0) ::close(out_);
}

// True means that reading may go on, not that bytes arrived: a timeout and an interrupted poll
// return true as well. Callers therefore check their own deadline and output_.
bool ChildProcess::readSome(std::chrono::milliseconds timeout) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buf[4096];
  ssize_t n = ::read(out_, buf, sizeof buf);
  if (n <= 0) {
    ::close(out_);
    out_ = -1;
    return false;
  }
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // The whole output is searched each time, so text split over two reads ("rea", then "dy") is
  // found, and so is text that arrived before the call.
  while (output_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) break;
  }
  return output_.find(text) != std::string::npos;
}

// Can be called again after the child has ended: the pipe is closed and reaped_ is set, so the
// stored status is returned.
int ChildProcess::wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + deadline;
  while (out_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // After the kill the rest of the pipe is left unread, and the status below becomes -1 if the
    // signal ended the child.
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      break;
    }
    readSome(left);
  }
  if (!reaped_) {
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::vector<std::string> ChildProcess::values(const std::string& name) const {
  std::vector<std::string> out;
  std::istringstream in(output_);
  std::string line;
  // The '=' is part of the match: for "id", the lines "id=7", "id2=8" and "id=" give "7" and an
  // empty string.
  while (std::getline(in, line))
    if (line.starts_with(name + "=")) out.push_back(line.substr(name.size() + 1));
  return out;
}

}  // namespace testing_support
