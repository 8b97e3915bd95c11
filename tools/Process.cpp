/*
 * Starts a child process, gathers its two output streams through pipes and waits for its exit, all
 * against one deadline. Reading comes before waiting, because a child that fills a pipe nobody
 * empties would block and never exit. A result with the default status of -1 is returned when the
 * pipes or the start fail.
 */
#include "Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

namespace kestrova::tools {

std::string selfExecutable() {
  std::error_code ec;
  // Linux keeps a link to the running program here; a failed read gives an empty string.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
  ProcessResult result;
  if (argv.empty()) return result;
  // Close-on-exec keeps these descriptors out of the started program; the copies made by dup2 at 1
  // and 2 stay open there.
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // posix_spawn takes pointers to mutable text, hence the copy. args must not change once cargv
  // points into it.
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args)
    cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  const bool started = ::posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) == 0;
  // The parent has to close its write ends, or the reads below would never see the end of a
  // stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  int fds[2] = {outPipe[0], errPipe[0]};
  if (!started) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }

  const auto until = std::chrono::steady_clock::now() + deadline;
  // Both streams to their end (the child closing them), or the deadline.
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    // poll skips a negative descriptor, so a finished stream keeps its slot as -1.
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    // After a timeout or a signal the loop works out the remaining time again.
    if (::poll(p, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || p[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i]);
        fds[i] = -1;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  if (result.timedOut) ::kill(pid, SIGKILL);
  int st = 0;
  bool reaped = false;
  for (;;) {
    // A child may close its streams and run on, so this looks without blocking, about every 5 ms,
    // until the deadline. Once the child has been killed, the call blocks until it is reaped.
    const pid_t r = ::waitpid(pid, &st, result.timedOut ? 0 : WNOHANG);
    if (r == pid) reaped = true;
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (r == 0 && std::chrono::steady_clock::now() >= until) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
    } else if (r == 0) {
      ::poll(nullptr, 0, 5);  // the streams are closed; the exit is a moment away
    }
  }
  // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
  if (reaped) result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return result;
}

}  // namespace kestrova::tools
