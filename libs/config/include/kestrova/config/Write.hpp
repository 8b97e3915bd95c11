#pragma once
// The one writer: a typed configuration back to the dictionary the library reads, and to compact
// JSON. Reading what it writes gives the same typed value. It writes only what differs from the
// defaults; a number or colour is written as the text it was read from when that text still
// reads as the value, else in a canonical form ("#RRGGBB", the shortest decimal).

#include <string>

#include "kestrova/base/Value.hpp"
#include "kestrova/config/Configuration.hpp"

namespace kestrova::config {

base::Dictionary toDictionary(const View& view);
base::Dictionary toDictionary(const Label& label);  // backgroundColor follows textColor
base::Dictionary toDictionary(const Button& button);
base::Dictionary toDictionary(const UI& ui);
base::Dictionary toDictionary(const Configuration& configuration);

// Compact JSON; a configuration's members in the order "frozen", "ui", "needs_available_fonts",
// "needs_app_icon", those of a dictionary inside it in key order. "frozen" is always written.
std::string toJSON(const UI& ui);
std::string toJSON(const Configuration& configuration);

}  // namespace kestrova::config
