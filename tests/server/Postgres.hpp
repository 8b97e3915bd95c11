#pragma once
// A PostgreSQL server of the test's own: initdb and pg_ctl in a temporary folder, on a free
// loopback port, as the unprivileged user "nobody" when the test runs as root. A guardian
// process stops it when the test process ends, however it ends.

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/Child.hpp"

namespace server_testing {

// The folder holding initdb, pg_ctl and postgres, or "" when PostgreSQL is not installed.
inline std::filesystem::path postgresBinaries() {
  std::error_code ec;
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
    if (std::filesystem::exists(e.path() / "bin" / "initdb") &&
        std::filesystem::exists(e.path() / "bin" / "pg_ctl"))
      found.push_back(e.path() / "bin");
  std::sort(found.begin(), found.end());
  return found.empty() ? std::filesystem::path() : found.back();
}

inline int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class PostgresServer {
 public:
  PostgresServer() {
    bin_ = postgresBinaries();
    if (bin_.empty()) {
      error_ = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
      return;
    }
    // Under /tmp itself: a root-only test folder would keep "nobody" out.
    std::string tmpl = "/tmp/kestrova-pg-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
    if (::geteuid() == 0) {
      passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr) {
        error_ = "no user nobody to run PostgreSQL as";
        return;
      }
      ::chown(root_.c_str(), nobody->pw_uid, nobody->pw_gid);
      asUser_ = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    }
    port_ = freeLoopbackPort();
    auto init = command({(bin_ / "initdb").string(), "-D", data(), "-U", "postgres", "--auth=trust",
                         "--no-sync", "-E", "UTF8", "--locale=C"});
    if (init.status != 0) {
      error_ = "initdb failed: " + init.err + init.out;
      return;
    }
    guard();
    // The port was free a moment ago; another test may have taken it since.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      if (attempt > 0) port_ = freeLoopbackPort();
      ready_ = start();
    }
  }

  ~PostgresServer() {
    if (!root_.empty()) {
      stop();
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
    if (guardWrite_ >= 0) ::close(guardWrite_);
    if (guardian_ > 0) ::waitpid(guardian_, nullptr, 0);
  }

  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  // postgresql://postgres@127.0.0.1:PORT/NAME
  std::string url(const std::string& database = "postgres") const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
  }

  // A fresh database on the server; its URL.
  std::optional<std::string> createDatabase(const std::string& name) {
    auto r = command({(bin_ / "psql").string(), "-h", "127.0.0.1", "-p", std::to_string(port_),
                      "-U", "postgres", "-q", "-c", "CREATE DATABASE " + name, "postgres"});
    if (r.status != 0) {
      error_ = "CREATE DATABASE failed: " + r.err;
      return std::nullopt;
    }
    return url(name);
  }

  bool start() {
    auto r = command({(bin_ / "pg_ctl").string(), "-D", data(), "-l", (root_ / "log").string(),
                      "-w", "-t", "30", "-o",
                      "-p " + std::to_string(port_) + " -k " + root_.string() +
                          " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200",
                      "start"});
    if (r.status != 0) {
      error_ = "pg_ctl start failed: " + r.err + r.out;
      return false;
    }
    return true;
  }

  void stop() {
    command({(bin_ / "pg_ctl").string(), "-D", data(), "-m", "immediate", "-w", "stop"});
  }

 private:
  std::string data() const { return (root_ / "data").string(); }

  testing_support::RunResult command(std::vector<std::string> argv) {
    argv.insert(argv.begin(), asUser_.begin(), asUser_.end());
    return testing_support::run(argv, {}, std::chrono::seconds(60));
  }

  // A child that waits for this process to end (its pipe closes) and then stops the server.
  void guard() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = asUser_;
    for (const std::string& a : {(bin_ / "pg_ctl").string(), std::string("-D"), data(),
                                 std::string("-m"), std::string("immediate"), std::string("stop")})
      argv.push_back(a);
    std::vector<char*> args;  // made before fork: the child only reads, waits and execs
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[1]);
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    guardian_ = pid;
    guardWrite_ = fds[1];
  }

  std::filesystem::path bin_, root_;
  std::vector<std::string> asUser_;
  int port_ = 0;
  bool ready_ = false;
  std::string error_;
  pid_t guardian_ = -1;
  int guardWrite_ = -1;
};

}  // namespace server_testing
