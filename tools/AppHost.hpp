#pragma once
// `kestrova app`: the simulated host (kestrova/simulator.hpp) run through steps, with its
// report and screenshot.

#include <optional>
#include <string>
#include <vector>

#include "kestrova/Kestrova.hpp"
#include "kestrova/base/Value.hpp"
#include "kestrova/host.hpp"

namespace kestrova::tools {

// Screenshots are drawn at this many pixels per point, as on a phone with a 2x screen.
inline constexpr double kRenderScale = 2;
// The largest screen side the tools accept, in points.
inline constexpr double kMaxScreenSide = 4096;

struct AppRun {
  host::Options options;
  // "activate", "run", "press:action", "press:cancel", "wait:MS", "screenshot:FILE.png";
  // none: one activation.
  std::vector<std::string> steps;
  std::optional<LogLevel> level;
  long timeoutMs = 15000;  // per step, to wait for the library to become idle
  std::string service;     // the base address for the library; empty: its own
  std::string report;      // "" none, "-" standard error, else a file
  std::string screenshot;  // "" none, else a PNG file, drawn after the last step
};

// Parses `kestrova app` arguments; false (after a usage message) when they do not parse.
bool parseAppArguments(const std::vector<std::string>& args, AppRun& run);
// Starts the platform, performs the steps, writes the report and screenshot; the exit status.
int runApp(const AppRun& run);

// The report as pretty JSON text, with a final line feed.
std::string reportText(const base::Value& report);

// "WxH" in points, each side from 1 to kMaxScreenSide.
bool parseScreenSize(const std::string& text, double& width, double& height);

}  // namespace kestrova::tools
