#pragma once
// `kestrova check`'s reading of a configuration: the configuration library's checker (what the
// library would ignore or read differently, what a user would regret on screen), with the texts
// laid out by the library's own screen and the renderer, and the fonts installed on this
// machine unless told otherwise. A rules file (check/Rules.hpp) is checked configuration by
// configuration.

#include <string>
#include <vector>

#include "kestrova/base/Value.hpp"
#include "kestrova/config/Check.hpp"

namespace kestrova::tools {

using config::Finding;
// fontExists empty: the fonts installed on this machine.
using CheckOptions = config::CheckOptions;
using config::kMinContrast;
using config::kMinLargeTextContrast;

// A whole check-in answer, or its "ui" dictionary alone; paths start at root.
std::vector<Finding> checkConfiguration(const base::Value& configuration,
                                        const CheckOptions& options = {},
                                        const std::string& root = "$");
// Each configuration of rules read by readRules: "$.rules[i].configuration...", "$.default...".
std::vector<Finding> checkRules(const base::Value& rules, const CheckOptions& options = {});

}  // namespace kestrova::tools
