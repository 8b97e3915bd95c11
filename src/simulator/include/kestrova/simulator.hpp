#pragma once
// The simulated host application the `kestrova` tools run the library in: it starts the
// platform as the system would, shows a plain window of its own, shows a restriction, presses
// the restriction's buttons and reports what is on screen. For the tools only; hosts use
// Kestrova.hpp and host.hpp.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrova/base/Value.hpp"
#include "kestrova/config/Check.hpp"
#include "kestrova/host.hpp"

namespace kestrova::simulator {

// Starts the platform for options and puts the host's own window on screen: a plain window
// showing name (empty: the bundle's display name), as an app's first screen would.
void startHost(const host::Options& options, const std::string& name);

// What showRestriction put on screen.
enum class Shown { screen, alert, nothing };
// Shows the restriction a "ui" dictionary describes, as the library shows it for a frozen
// version, without a check-in.
Shown showRestriction(const base::Dictionary& ui);

// Presses the button of that role ("action" or "cancel") of what is on top: the restriction
// screen, or the alert's action of that style. False, with the reason in *why, when there is
// nothing to press.
bool pressRestrictionButton(const std::string& role, std::string* why);

// The on-screen state: isRestrictionDisplayed, currentRestriction, windows, screen, alert,
// openedURLs (see docs/guide.md).
base::Value stateReport();

// Draws the screen to a PNG file at scale pixels per point; false with the reason in *error.
bool writeScreenshot(const std::string& path, double scale, std::string* error);

// Runs the main queue for that long, whether or not the library is idle.
void runFor(std::chrono::milliseconds time);

// A property list (XML or binary) as the platform reads an Info.plist, or nullopt.
std::optional<base::Value> readPropertyList(std::string_view bytes);
// A property list as XML, or nullopt when the value cannot be one.
std::optional<std::string> writePropertyList(const base::Value& value);

// Writes an app bundle folder as a build lays it out: its Info.plist (XML) and nothing else.
bool writeAppBundle(const std::filesystem::path& folder, const base::Dictionary& info,
                    std::string* error = nullptr);

// The texts of a ui laid out as the library's screen and alert lay them out, for the checker.
std::unique_ptr<config::TextFitter> layoutFitter();
// Whether a font of that name is installed, as the library looks fonts up.
bool fontInstalled(const std::string& name);

// Why text cannot serve as the library's base address (the rule it breaks), or "".
std::string baseURLRejection(const std::string& text);

}  // namespace kestrova::simulator
