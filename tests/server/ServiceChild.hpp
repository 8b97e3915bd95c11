#pragma once
// kestrova-service as a child process: its command line run to the end, and `serve` on a free
// loopback port with its base URL read from the first line.

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "support/Child.hpp"

namespace server_testing {

// `kestrova-service --database DB ARGS...` to its end.
inline testing_support::RunResult serviceCommand(const std::string& database,
                                                 std::vector<std::string> args,
                                                 std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {KESTROVA_SERVICE_PATH, "--database", database};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing_support::run(argv, std::move(env));
}

class ServeChild {
 public:
  ServeChild(const std::string& database, std::vector<std::string> extra = {},
             std::vector<std::string> env = {})
      : child_(argv(database, std::move(extra)), std::move(env)) {
    base_ = child_.readLine().value_or("");
  }
  // "http://127.0.0.1:PORT/api/", or "" when it did not start.
  const std::string& baseURL() const { return base_; }
  unsigned short port() const {
    auto colon = base_.rfind(':');
    return static_cast<unsigned short>(std::stoi(base_.substr(colon + 1)));
  }
  // SIGTERM, then the exit status.
  std::optional<int> stop() {
    child_.signal(SIGTERM);
    return child_.wait();
  }
  testing_support::Child& child() { return child_; }

 private:
  static std::vector<std::string> argv(const std::string& database,
                                       std::vector<std::string> extra) {
    std::vector<std::string> a = {
        KESTROVA_SERVICE_PATH, "--database", database, "serve", "--listen", "127.0.0.1:0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  testing_support::Child child_;
  std::string base_;
};

}  // namespace server_testing
