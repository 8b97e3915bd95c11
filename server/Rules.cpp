/*
 * Turns rules written by operators into checked definitions, picks the one that applies to a
 * check-in and writes the JSON the device gets back. Validation gathers problems instead of
 * stopping at the first, so one attempt can report several. Rules carry their ranges as text, and
 * matching parses them again on each lookup. The time helpers convert between text and seconds, in
 * UTC.
 */
#include "Rules.hpp"

#include <ctime>
#include <set>

#include "Versions.hpp"
#include "check/Check.hpp"
#include "platform/foundation/JSON.hpp"

namespace kestrova::server {

std::optional<RuleDefinition> makeRuleDefinition(const RuleInput& input,
                                                 const std::vector<std::string>* fontNames,
                                                 std::vector<std::string>* problems) {
  std::vector<std::string> found;
  RuleDefinition definition;
  std::string error;
  if (!Range::parse(input.versions, &error))
    found.push_back("versions \"" + input.versions + "\": " + error);
  if (!Range::parse(input.builds, &error))
    found.push_back("builds \"" + input.builds + "\": " + error);
  definition.versions = input.versions;
  definition.builds = input.builds;
  definition.startsAt = input.startsAt;

  const platform::Dictionary* config = input.configuration.dictionary();
  if (config == nullptr) {
    found.push_back("$: the configuration must be a JSON object");
  } else {
    static const std::set<std::string> kKeys = {"frozen", "ui", "needs_available_fonts",
                                                "needs_app_icon"};
    for (const auto& [k, v] : *config)
      if (!kKeys.count(k))
        found.push_back("$." + k + ": unknown key (the library reads only " +
                        "frozen, ui, needs_available_fonts, needs_app_icon)");
    if (!config->empty()) {
      tools::CheckOptions options;
      std::set<std::string> names;
      if (fontNames) {
        names.insert(fontNames->begin(), fontNames->end());
        options.fontExists = [&](const std::string& n) { return names.count(n) > 0; };
        options.fontsWhere = "font the app's devices reported";
      } else {
        options.fontExists = [](const std::string&) { return true; };
      }
      // Only findings marked as ignored stop the rule; the others are dropped here and do not
      // reach the operator.
      for (const auto& f : tools::checkConfiguration(input.configuration, options))
        if (f.ignored) found.push_back(f.path + ": " + f.message);
    }
    // The definition's flags and ui are filled in only while nothing is wrong, so the check for a
    // missing ui below is not reached when earlier problems exist.
    if (found.empty()) {
      definition.frozen = platform::find(config, "frozen") && config->at("frozen").boolValue();
      if (const platform::Value* ui = platform::find(config, "ui"))
        definition.ui = platform::JSONSerialization::write(*ui, nullptr).value_or("");
      definition.askFonts = platform::find(config, "needs_available_fonts") &&
                            config->at("needs_available_fonts").boolValue();
      definition.askIcon =
          platform::find(config, "needs_app_icon") && config->at("needs_app_icon").boolValue();
      // A ui that could not be serialized is empty as well, so it is reported here too.
      if (definition.frozen && definition.ui.empty())
        found.push_back("$.ui: a frozen rule needs \"ui\"");
    }
  }
  if (!found.empty()) {
    if (problems) *problems = std::move(found);
    return std::nullopt;
  }
  return definition;
}

const Rule* firstMatch(const std::vector<Rule>& rules, const std::string& version,
                       const std::string& build, std::int64_t now) {
  // The order of the vector is the priority: an earlier, broader rule hides a later, narrower one.
  for (const Rule& r : rules) {
    // The start itself is included: a rule with startsAt 100 applies from now = 100 on.
    if (r.startsAt && now < *r.startsAt) continue;
    auto versions = Range::parse(r.versions, nullptr);
    auto builds = Range::parse(r.builds, nullptr);
    if (!versions || !builds) continue;  // never stored so; skipped rather than guessed
    if (versions->matches(version) && builds->matches(build)) return &r;
  }
  return nullptr;
}

std::string answerFor(const Rule* rule, bool hasFonts, bool hasIcon) {
  if (rule == nullptr) return "{}";
  std::string out = rule->frozen ? "{\"frozen\":true" : "{\"frozen\":false";
  // ui goes in as it stands, so it must already be valid JSON; makeRuleDefinition stores
  // serializer output. A ui of {"a":1} gives {"frozen":true,"ui":{"a":1}}. A rule that is not
  // frozen keeps its ui out of the answer.
  if (rule->frozen && !rule->ui.empty()) out += ",\"ui\":" + rule->ui;
  if (rule->askFonts && !hasFonts) out += ",\"needs_available_fonts\":true";
  if (rule->askIcon && !hasIcon) out += ",\"needs_app_icon\":true";
  out += '}';
  return out;
}

platform::Dictionary ruleToValue(const Rule& rule) {
  platform::Dictionary configuration{{"frozen", rule.frozen}};
  // Parsed back so that ui nests as JSON instead of appearing as quoted text. Unlike in answerFor,
  // it is shown for a rule that is not frozen too.
  if (!rule.ui.empty())
    if (auto ui = platform::JSONSerialization::read(rule.ui, nullptr))
      configuration["ui"] = std::move(*ui);
  if (rule.askFonts) configuration["needs_available_fonts"] = true;
  if (rule.askIcon) configuration["needs_app_icon"] = true;
  platform::Dictionary d{{"id", rule.id},
                         {"position", rule.position},
                         {"versions", rule.versions},
                         {"builds", rule.builds},
                         {"configuration", configuration},
                         {"created_at", formatTime(rule.createdAt)}};
  if (rule.startsAt) d["starts_at"] = formatTime(*rule.startsAt);
  return d;
}

std::optional<std::int64_t> parseTime(const std::string& text) {
  // Twelve digits at most keep stoll far from overflow. Text with a sign or a space goes on to the
  // date form.
  if (!text.empty() && text.size() <= 12 &&
      text.find_first_not_of("0123456789") == std::string::npos)
    return std::stoll(text);
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  // strptime returns the first character it did not read, so exactly one Z has to remain. An
  // offset such as +01:00 is refused.
  if (end == nullptr || std::string(end) != "Z") return std::nullopt;
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
  return static_cast<std::int64_t>(::timegm(&tm));
}

std::string formatTime(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace kestrova::server
