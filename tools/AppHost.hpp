#pragma once
// The simulated host application behind `kestrova app` and `kestrova demo`.

#include <optional>
#include <string>
#include <vector>

#include "kestrova/host.hpp"

namespace kestrova::tools {

struct AppRun {
  host::Options options;
  std::vector<std::string> steps;  // "activate", "run"; none: one activation
  std::optional<LogLevel> level;
  long timeoutMs = 15000;  // per step, to wait for the library to become idle
  std::string report;      // "" none, "-" standard output, else a file
};

// Parses `kestrova app` arguments; false (after a usage message) when they do not parse.
bool parseAppArguments(const std::vector<std::string>& args, AppRun& run);
// Starts the platform, performs the steps, writes the report; the exit status.
int runApp(const AppRun& run);
// The on-screen state as compact JSON:
//   {"currentRestriction": null | {"class": "...", "type": "..."}, "isRestrictionDisplayed": b}
std::string stateReport();

}  // namespace kestrova::tools
