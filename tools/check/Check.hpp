#pragma once
// Reads a configuration as the library would and lists what it would ignore or read differently
// from what its author likely meant, and what a user would regret on screen: an alert that can
// never be dismissed, text too faint against its background, text that does not fit, a font
// that is not installed. A rules file (check/Rules.hpp) is checked configuration by
// configuration.

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Value.hpp"

namespace kestrova::tools {

struct Finding {
  std::string path;      // JSON path, "$.ui.title.font.size", "$.rules[2].configuration.ui"
  std::string message;   // what the library does with it, or what the user would see
  bool ignored;          // true: the value is ignored or read as something else
  bool warning = false;  // true: read as written, but something the user would regret
  // (neither: a note, read as written but maybe not what was meant)
};

struct CheckOptions {
  double screenWidth = 390, screenHeight = 844;  // points: where the texts must fit
  // Whether a font of that name exists where the configuration is shown; empty: the fonts
  // installed on this machine. kestrova-service asks the app's own uploaded font list instead.
  std::function<bool(const std::string&)> fontExists;
  std::string fontsWhere = "installed font";  // "no <fontsWhere> is named ..."
};

// Contrast below which text is hard to read: WCAG 2's 4.5:1, and 3:1 for large text (at least
// 18 points, or 14 points bold).
inline constexpr double kMinContrast = 4.5;
inline constexpr double kMinLargeTextContrast = 3.0;

// A whole check-in answer, or its "ui" dictionary alone; paths start at root.
std::vector<Finding> checkConfiguration(const platform::Value& configuration,
                                        const CheckOptions& options = {},
                                        const std::string& root = "$");
// Each configuration of rules read by readRules: "$.rules[i].configuration...", "$.default...".
std::vector<Finding> checkRules(const platform::Value& rules, const CheckOptions& options = {});

}  // namespace kestrova::tools
