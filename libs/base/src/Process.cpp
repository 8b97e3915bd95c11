/*
 * Starts a child with posix_spawn, gathers its captured output and collects its exit status. The
 * constructor wires the streams and keeps the read ends of the pipes. Reading and waiting both go
 * through pump(), which moves bytes from the pipes into out_ and err_, and reap() stores the exit
 * status once in status_. The waits drain the pipes first, since a child blocked on a full pipe
 * would not exit.
 */
#include "kestrova/base/Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kestrova::base {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `until` for poll(): -1 (forever) without a deadline.
int pollTimeout(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  // Rounding up keeps a remainder of 0.4 ms from becoming a timeout of 0, which would make the
  // callers spin. The cap, about 12 days, keeps the cast within int; callers loop, so a shortened
  // wait just polls again.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool expired(std::optional<Clock::time_point> until) {
  return until && Clock::now() >= *until;
}

int statusOf(int st) {
  // Exit code 3 stays 3; death by SIGKILL (9) gives 137, as shells report it.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Resetting to -1 makes a repeated call harmless, which closePipes() relies on, and poll() skips
// negative descriptors.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Process::Process(Launch launch) {
  if (launch.arguments.empty()) return;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closePipes = [&] {
    for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]})
      closeFd(*fd);
  };
  // Close-on-exec keeps these ends out of other children; a stray copy of a write end would hold
  // back the end of file. The copies dup2 makes for this child do not carry the flag.
  if ((launch.standardOutput == Stream::capture && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (launch.standardError == Stream::capture && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    closePipes();
    return;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    closePipes();
    return;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A stream that is neither captured nor discarded gets no action, so the child inherits the
  // parent's.
  auto route = [&](Stream stream, int pipeEnd, int fd) {
    if (stream == Stream::capture)
      posix_spawn_file_actions_adddup2(&actions, pipeEnd, fd);
    else if (stream == Stream::discard)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
  };
  route(launch.standardOutput, outPipe[1], 1);
  route(launch.standardError, errPipe[1], 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // File actions run in the order added, so this must follow the dup2 actions that still need the
  // pipe ends.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  char** envp = environ;
  std::vector<std::string> envStrings;
  std::vector<char*> cenv;
  if (!launch.environment.empty()) {
    for (char** e = environ; *e != nullptr; ++e)
      envStrings.emplace_back(*e);
    for (const auto& e : launch.environment) {
      // The name keeps its "=": "PATH=/bin" replaces the inherited "PATH=..." but leaves
      // "PATHEXT=..." alone.
      const auto name = e.substr(0, e.find('=') + 1);
      std::erase_if(envStrings, [&](const std::string& s) { return s.starts_with(name); });
      envStrings.push_back(e);
    }
    // Pointers are taken only once envStrings is complete, because adding or erasing strings can
    // move their characters.
    for (auto& e : envStrings)
      cenv.push_back(e.data());
    cenv.push_back(nullptr);
    envp = cenv.data();
  }
  std::vector<char*> cargv;
  for (auto& a : launch.arguments)
    cargv.push_back(a.data());
  cargv.push_back(nullptr);

  const int rc = launch.searchPath
                     ? ::posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), envp)
                     : ::posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, read() would never report the end of the stream.
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (rc != 0) {
    pid_ = -1;
    closePipes();
    return;
  }
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
#ifdef SYS_pidfd_open
  // A pidfd polls as readable once the child exits; if the call fails, the negative result sends
  // waitUntilExit() to its short sleeps.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));  // close-on-exec by itself
#endif
}

Process::~Process() {
  kill();
  closeFd(pidFd_);
}

// Returns at a complete unread line (if untilLine), when both streams are closed, or at the
// deadline. The line test comes first, so a buffered line is found even with no time left. Polling
// both pipes together keeps a child that fills one from stalling.
void Process::pump(std::optional<Clock::time_point> until, bool untilLine) {
  for (;;) {
    if (untilLine && out_.find('\n', lineStart_) != std::string::npos) return;
    if (outFd_ < 0 && errFd_ < 0) return;
    if (expired(until)) return;
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (::poll(fds, 2, pollTimeout(until)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up alone then reads 0 bytes and closes
      // the descriptor.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closeFd(i == 0 ? outFd_ : errFd_);
        continue;
      }
      (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
    }
  }
}

bool Process::reap(bool block) {
  if (pid_ <= 0) return false;
  // waitpid() yields a child's status only once, so later calls must use the stored one.
  if (status_) return true;
  int st = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (r == pid_) {
      status_ = statusOf(st);
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

// With "a\nb" buffered, the first call returns "a" and moves lineStart_ to 2; "b" has no newline,
// so the next gives nullopt and "b" stays in out_.
std::optional<std::string> Process::readLine(std::chrono::milliseconds deadline) {
  pump(Clock::now() + deadline, true);
  const auto nl = out_.find('\n', lineStart_);
  if (nl == std::string::npos) return std::nullopt;
  std::string line = out_.substr(lineStart_, nl - lineStart_);
  lineStart_ = nl + 1;
  return line;
}

std::optional<int> Process::waitUntilExit(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return std::nullopt;
  if (status_) return status_;
  const auto until = Clock::now() + deadline;
  pump(until, false);  // to the end of both streams (the child closing them) or the deadline
  // Reaping before the deadline test lets a child that has already exited report its status even
  // when time is up.
  while (!reap(false)) {
    if (expired(until)) return std::nullopt;
    if (pidFd_ >= 0) {
      pollfd p{pidFd_, POLLIN, 0};
      ::poll(&p, 1, pollTimeout(until));
    } else {
      ::poll(nullptr, 0, 5);  // the streams are closed; the exit is a moment away
    }
  }
  return status_;
}

int Process::waitUntilExit() {
  if (pid_ <= 0) return -1;
  pump(std::nullopt, false);
  reap(true);
  return status_.value_or(-1);
}

void Process::signal(int sig) {
  // Once reaped, a pid may be reused by an unrelated process, hence the test first.
  if (running()) ::kill(pid_, sig);
}

int Process::kill() {
  if (pid_ <= 0) return -1;
  if (running()) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  // Bytes still in the pipes are dropped; out_ and err_ keep what pump() has read.
  closeFd(outFd_);
  closeFd(errFd_);
  return status_.value_or(-1);
}

std::filesystem::path Process::currentExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

ProcessResult runProcess(Process::Launch launch, std::chrono::milliseconds deadline) {
  Process child(std::move(launch));
  ProcessResult result;
  if (child.processIdentifier() <= 0) return result;
  auto status = child.waitUntilExit(deadline);
  result.timedOut = !status;
  // After a timeout this is normally 137, or the child's own status if it ended just before the
  // kill.
  result.status = status ? *status : child.kill();
  result.out = child.output();
  result.err = child.errorOutput();
  return result;
}

}  // namespace kestrova::base
