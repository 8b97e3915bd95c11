/*
 * Starts a program with its standard output and error on two pipes and gathers both in memory
 * under deadlines. pump does the reading for the others: readLine runs it until a whole line is
 * buffered, wait runs it until both pipes have ended and then reaps the process. Consumed lines
 * stay in out_; lineStart_ marks where the next one begins. Once status_ is set the process has
 * been reaped, and its id is not signalled or waited for again.
 */
#include "support/Child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace testing_support {

Child::Child(std::vector<std::string> argv, std::vector<std::string> env) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps these descriptors out of spawned programs. A stray copy of a write end
  // would hold the pipe open and delay its end of file. The copies made on 1 and 2 below lose the
  // flag, so the child keeps those.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e)
    envStrings.emplace_back(*e);
  for (auto& e : env) {
    // The name keeps its '=', so that "PATH=" replaces PATH but leaves a variable such as PATHS
    // alone.
    auto name = e.substr(0, e.find('=') + 1);
    std::erase_if(envStrings, [&](const std::string& s) { return s.starts_with(name); });
    envStrings.push_back(e);
  }
  // These arrays point into the strings of argv and envStrings, so neither may change between here
  // and the spawn.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv)
    cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envStrings)
    cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // The path is used as given, without a search of PATH. A pid_ of -1 turns the later kill and
  // waitpid calls off.
  if (::posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
  // The parent has to drop its write ends, or its own copies would keep the reads from ever seeing
  // end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

// Drains both pipes together, so that a child filling one of them is not blocked while the other
// is read. Returns at the deadline, when both pipes have ended or, with untilLine, once an unread
// line is complete.
void Child::pump(std::chrono::steady_clock::time_point until, bool untilLine) {
  for (;;) {
    if (untilLine && out_.find('\n', lineStart_) != std::string::npos) return;
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    int open = (outFd_ >= 0) + (errFd_ >= 0);
    if (open == 0) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // A timeout and an interrupted call both go round again, where the time left is worked out
    // afresh.
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // End of file or an error retires this pipe; poll ignores the -1 put in its place.
      if (n <= 0) {
        ::close(fds[i].fd);
        (i == 0 ? outFd_ : errFd_) = -1;
        continue;
      }
      (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
    }
  }
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds deadline) {
  pump(std::chrono::steady_clock::now() + deadline, true);
  auto nl = out_.find('\n', lineStart_);
  // Text without its line feed stays buffered for a later call. With "a\nb\n" the first call
  // returns "a" and moves lineStart_ to 2, the second returns "b".
  if (nl == std::string::npos) return std::nullopt;
  std::string line = out_.substr(lineStart_, nl - lineStart_);
  lineStart_ = nl + 1;
  return line;
}

std::optional<int> Child::wait(std::chrono::milliseconds deadline) {
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + deadline;
  pump(until, false);  // to the end of both streams (the child closing them) or the deadline
  while (pid_ > 0) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A death by signal is reported the way shells do: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // The streams are closed but the process has not been reaped yet: poll briefly.
    ::poll(nullptr, 0, 5);
  }
  return std::nullopt;
}

void Child::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

RunResult run(std::vector<std::string> argv, std::vector<std::string> env,
              std::chrono::milliseconds deadline) {
  Child child(std::move(argv), std::move(env));
  RunResult r;
  // Past the deadline the status is -1, and the destructor of child kills the process on return.
  r.status = child.wait(deadline).value_or(-1);
  r.out = child.out();
  r.err = child.err();
  return r;
}

}  // namespace testing_support
