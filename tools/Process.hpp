#pragma once
// Running another `kestrova` process to its end, with its output captured.

#include <chrono>
#include <string>
#include <vector>

namespace kestrova::tools {

struct ProcessResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it could not start
  std::string out, err;
  bool timedOut = false;
};

// Runs argv[0] (a path) with argv, standard input from /dev/null, until it ends or the
// deadline passes (then it is killed). Always reaps the child.
ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds deadline);

// The path of this program, for running its own subcommands.
std::string selfExecutable();

}  // namespace kestrova::tools
