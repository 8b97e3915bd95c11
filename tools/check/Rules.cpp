/*
 * Reads and validates the rules document and tells it apart from a single configuration. readRules
 * limits the size, parses the bytes and hands the result to shapeProblem, which returns the first
 * fault as a JSON path with a reason, or an empty string. Nothing is converted: callers get the
 * parsed value itself, and can count on its shape only after readRules has accepted it.
 */
#include "check/Rules.hpp"

#include "kestrova/base/JSON.hpp"
#include "kestrova/config/Read.hpp"

namespace kestrova::tools {
namespace {

using base::Value;

bool isMatchKey(const std::string& key) {
  for (const char* k : kRuleMatchKeys)
    if (key == k) return true;
  return false;
}

// Checks types and key names only. What is inside a configuration or the default answer is left to
// the configuration checker.
std::string shapeProblem(const Value& document) {
  const base::Dictionary* top = document.dictionary();
  if (top == nullptr) return "$: " + kindOf(document) + " where a dictionary is expected";
  // Keys are visited in the dictionary's own order, so with several faults the one reported need
  // not be the first in the file.
  for (const auto& [key, value] : *top) {
    if (key == "default") {
      if (!value.isDictionary())
        return "$.default: " + kindOf(value) + " where a dictionary (the answer) is expected";
    } else if (key == "rules") {
      const base::Array* list = value.array();
      if (list == nullptr) return "$.rules: " + kindOf(value) + " where a list is expected";
      for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string at = "$.rules[" + std::to_string(i) + "]";
        const base::Dictionary* rule = (*list)[i].dictionary();
        if (rule == nullptr)
          return at + ": " + kindOf((*list)[i]) + " where a dictionary is expected";
        for (const auto& [k, v] : *rule) {
          if (isMatchKey(k)) {
            // Match values must be strings: a version written as the number 2.3 is refused, not
            // converted.
            if (!v.isString()) return at + "." + k + ": " + kindOf(v) + " where text is expected";
          } else if (k == "configuration") {
            if (!v.isDictionary())
              return at + ".configuration: " + kindOf(v) +
                     " where a dictionary (the answer) is expected";
          } else {
            return at + "." + k +
                   ": unknown key (a rule has app_bundle_id, app_version, app_build_version, "
                   "developer_key and configuration)";
          }
        }
      }
    } else {
      return "$." + key + ": unknown key (a rules file has \"rules\" and \"default\")";
    }
  }
  return {};
}

}  // namespace

std::string kindOf(const Value& v) {
  return config::kindOf(v);
}

std::optional<Value> readRules(std::string_view bytes, std::string* why) {
  // Tested before parsing, so an oversized document costs no parse. Here and below why may be
  // null, and then the reason is dropped.
  if (bytes.size() > kMaxRulesBytes) {
    if (why) *why = "larger than " + std::to_string(kMaxRulesBytes) + " bytes";
    return std::nullopt;
  }
  std::string error;
  auto document = base::JSONSerialization::read(bytes, &error);
  if (!document) {
    if (why) *why = "not JSON: " + plainJSONError(std::move(error));
    return std::nullopt;
  }
  if (std::string problem = shapeProblem(*document); !problem.empty()) {
    if (why) *why = problem;
    return std::nullopt;
  }
  return document;
}

std::string plainJSONError(std::string error) {
  if (error.starts_with("[json.exception."))
    if (auto end = error.find("] "); end != std::string::npos) error.erase(0, end + 2);
  return error;
}

bool looksLikeRules(const Value& document) {
  const base::Dictionary* d = document.dictionary();
  if (d == nullptr) return false;
  // An answer's key outweighs the rules keys: {"type": "view", "default": {}} is taken as a
  // configuration.
  for (const char* k : {"frozen", "ui", "needs_available_fonts", "needs_app_icon", "type"})
    if (d->count(k)) return false;
  return d->count("rules") > 0 || d->count("default") > 0;
}

}  // namespace kestrova::tools
