#pragma once
// Rules as operators write them (a range of versions and builds, an optional start, and a
// configuration as the library reads it) and the answer a check-in gets from them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrova/base/Value.hpp"
#include "storage/Storage.hpp"

namespace kestrova::server {

struct RuleInput {
  std::string versions = "*", builds = "*";
  std::optional<std::int64_t> startsAt;
  base::Value configuration;  // {"frozen", "ui", "needs_available_fonts", "needs_app_icon"}
};

// Validates the input; the restriction is read as `kestrova check` reads it, with the fonts
// the app's devices reported (when fontNames is set; otherwise font names are not checked).
// nullopt with every problem in *problems.
std::optional<RuleDefinition> makeRuleDefinition(const RuleInput& input,
                                                 const std::vector<std::string>* fontNames,
                                                 std::vector<std::string>* problems);

// The first rule that matches version, build and time, or nullptr.
const Rule* firstMatch(const std::vector<Rule>& rules, const std::string& version,
                       const std::string& build, std::int64_t now);

// The configuration dictionary for a check-in, as compact JSON. fonts and icon are asked for
// while the app has none stored.
std::string answerFor(const Rule* rule, bool hasFonts, bool hasIcon);

// A rule for the admin API and the command line.
base::Dictionary ruleToValue(const Rule& rule);

// "2026-12-24T10:00:00Z" or seconds since 1970.
std::optional<std::int64_t> parseTime(const std::string& text);
std::string formatTime(std::int64_t seconds);

}  // namespace kestrova::server
