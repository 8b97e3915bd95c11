#pragma once
// The simulated host application behind `kestrova app`, `kestrova preview` and the demo: it
// starts the platform as the system would, shows a plain window of its own, performs steps,
// presses the restriction's buttons and reports what is on screen.

#include <optional>
#include <string>
#include <vector>

#include "kestrova/Kestrova.hpp"
#include "kestrova/host.hpp"
#include "platform/foundation/Value.hpp"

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

// Starts the platform for options and puts the host's own window on screen: a plain window
// showing name (empty: the bundle's display name), as an app's first screen would.
void startSimulatedHost(const host::Options& options, const std::string& name);

// Presses the button of that role ("action" or "cancel") of what is on top: the restriction
// screen, or the alert's action of that style. False, with the reason in *why, when there is
// nothing to press.
bool pressRestrictionButton(const std::string& role, std::string* why);

// The on-screen state: isRestrictionDisplayed, currentRestriction, windows, screen, alert,
// openedURLs (see docs/guide.md).
platform::Value stateReport();
// The report as pretty JSON text, with a final line feed.
std::string reportText(const platform::Value& report);

// Renders the screen to a PNG file at kRenderScale; false with the reason in *error.
bool writeScreenshot(const std::string& path, std::string* error);

// "WxH" in points, each side from 1 to kMaxScreenSide.
bool parseScreenSize(const std::string& text, double& width, double& height);

}  // namespace kestrova::tools
