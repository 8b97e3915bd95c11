#pragma once
// The rules file `kestrova serve` answers check-ins from, read the one way both the service
// stand-in and `kestrova check` read it.
//
//   {"rules": [{"app_bundle_id": "com.example.demo", "app_version": "2.3.0",
//               "configuration": {...}}, ...],
//    "default": {...}}
//
// Both keys are optional. A rule's match keys (app_bundle_id, app_version, app_build_version,
// developer_key) are optional text, "*" matching anything; "configuration" is the answer, a
// dictionary. Any other key is refused: a misspelt match key would otherwise match every app.

#include <optional>
#include <string>
#include <string_view>

#include "kestrova/base/Value.hpp"

namespace kestrova::tools {

inline constexpr std::size_t kMaxRulesBytes = 4u << 20;
inline constexpr const char* kRuleMatchKeys[] = {"app_bundle_id", "app_version",
                                                 "app_build_version", "developer_key"};

// The rules in bytes, or nullopt with the reason in *why: not JSON (with its line and column), or
// the first place where the shape is wrong, by JSON path ("$.rules[2].app_version: ...").
std::optional<base::Value> readRules(std::string_view bytes, std::string* why);

// A JSON reader's description without its exception prefix ("[json.exception...] "): it
// keeps the line and column.
std::string plainJSONError(std::string error);

// A value's kind as the readers' messages name it ("text", "a list", "a dictionary", ...).
std::string kindOf(const base::Value& v);

// Whether a document is a rules file rather than a single configuration: a dictionary with
// "rules" or "default" and none of a check-in answer's keys.
bool looksLikeRules(const base::Value& document);

}  // namespace kestrova::tools
