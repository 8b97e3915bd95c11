/*
 * Checks the rules operators write, picks the one a check-in falls under and writes its answer.
 * makeRuleDefinition gathers the problems it finds and yields a definition only when there are
 * none; firstMatch then takes stored rules in their given order, and answerFor turns the chosen
 * one into JSON. The ui is carried as text and parsed again when an answer or an admin view needs
 * it. Times are seconds since 1970, converted at the edges by parseTime and formatTime.
 */
#include "Rules.hpp"

#include <ctime>
#include <set>
#include <unordered_map>

#include "Versions.hpp"
#include "kestrova/base/JSON.hpp"
#include "kestrova/config/Check.hpp"
#include "kestrova/config/Read.hpp"
#include "kestrova/config/Write.hpp"

namespace kestrova::server {

// *problems is replaced only on failure and left untouched on success, so callers go by the
// returned optional.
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

  const base::Dictionary* config = input.configuration.dictionary();
  if (config == nullptr) {
    found.push_back("$: the configuration must be a JSON object");
  } else {
    static const std::set<std::string> kKeys = {config::kFrozenKey, config::kUIKey,
                                                config::kNeedsAvailableFontsKey,
                                                config::kNeedsAppIconKey};
    for (const auto& [k, v] : *config)
      if (!kKeys.count(k))
        found.push_back("$." + k + ": unknown key (the library reads only " +
                        "frozen, ui, needs_available_fonts, needs_app_icon)");
    if (!config->empty()) {
      config::CheckOptions options;
      std::set<std::string> names;
      if (fontNames) {
        names.insert(fontNames->begin(), fontNames->end());
        // The lambda holds names by reference, so names must live until config::check has
        // returned; both stay in this block.
        options.fontExists = [&](const std::string& n) { return names.count(n) > 0; };
        options.fontsWhere = "font the app's devices reported";
      } else {
        options.fontExists = [](const std::string&) { return true; };
      }
      // What the library would ignore or read otherwise; where texts fit is the preview's.
      for (const auto& f : config::check(input.configuration, options, nullptr))
        if (f.ignored) found.push_back(f.path + ": " + f.message);
    }
    // The typed reading is taken only from input without problems, so nothing dropped or misread
    // can reach the definition.
    if (found.empty()) {
      const config::Configuration typed = config::readConfiguration(*config);
      definition.frozen = typed.frozen;
      definition.askFonts = typed.needsAvailableFonts;
      definition.askIcon = typed.needsAppIcon;
      // The ui is kept as the operator wrote it (the dashboard edits that text); answers are
      // written from what it reads as.
      if (typed.ui)
        definition.ui =
            base::JSONSerialization::write(config->at(config::kUIKey), nullptr).value_or("");
      // Tests the written text, so a ui that could not be written back counts as missing too. A
      // rule that is not frozen may keep a ui; answerFor leaves it out.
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

// The order of rules is their priority. The result points into the vector, which must stay alive
// and unchanged while it is used.
const Rule* firstMatch(const std::vector<Rule>& rules, const std::string& version,
                       const std::string& build, std::int64_t now) {
  for (const Rule& r : rules) {
    // A rule is in force from the very second of startsAt; without one it has no start to wait
    // for.
    if (r.startsAt && now < *r.startsAt) continue;
    auto versions = Range::parse(r.versions, nullptr);
    auto builds = Range::parse(r.builds, nullptr);
    if (!versions || !builds) continue;  // never stored so; skipped rather than guessed
    if (versions->matches(version) && builds->matches(build)) return &r;
  }
  return nullptr;
}

namespace {

// The stored "ui" text as the library reads it; nullopt when it is not a JSON object.
std::optional<config::UI> storedUI(const std::string& text) {
  // makeRuleDefinition leaves the text empty for a rule without a ui.
  if (text.empty()) return std::nullopt;
  const auto ui = base::JSONSerialization::read(text, nullptr);
  const base::Dictionary* d = ui ? ui->dictionary() : nullptr;
  if (d == nullptr) return std::nullopt;
  return config::readUI(*d);
}

}  // namespace

// Counts the bytes of keys and answers, not the map's own overhead.
constexpr std::size_t kMaxAnswerCacheBytes = 1u << 20;  // per server thread

std::string answerFor(const Rule* rule, bool hasFonts, bool hasIcon) {
  if (rule == nullptr) return "{}";
  // What the app already has is not asked for again: askFonts with hasFonts true gives false, and
  // the answer changes with it.
  const bool askFonts = rule->askFonts && !hasFonts, askIcon = rule->askIcon && !hasIcon;
  // The answer follows from these fields alone, and a service has few rules: each server thread
  // keeps the answers it wrote, so a check-in reads and writes no JSON but its own.
  std::string key(
      1, static_cast<char>('0' + (rule->frozen ? 4 : 0) + (askFonts ? 2 : 0) + (askIcon ? 1 : 0)));
  // The key's first character holds the three flags: frozen and asking for fonts but not the icon
  // is 4+2 = 6, so "6" followed by the ui. The ui joins only when frozen, as only then is it in
  // the answer; any new field of the answer must join the key as well.
  if (rule->frozen) key += rule->ui;
  thread_local std::unordered_map<std::string, std::string> written;
  thread_local std::size_t writtenBytes = 0;
  if (auto it = written.find(key); it != written.end()) return it->second;
  config::Configuration answer;
  answer.frozen = rule->frozen;
  if (rule->frozen) answer.ui = storedUI(rule->ui);
  answer.needsAvailableFonts = askFonts;
  answer.needsAppIcon = askIcon;
  std::string out = config::toJSON(answer);
  // The limit is tested before adding, so the total can pass it by one entry; the next new answer
  // then empties the whole map.
  if (writtenBytes > kMaxAnswerCacheBytes) {
    written.clear();
    writtenBytes = 0;
  }
  // The sizes are added before key is moved into the map.
  writtenBytes += key.size() + out.size();
  written.emplace(std::move(key), out);
  return out;
}

// The reverse of makeRuleDefinition for display: typed fields go through the library's writer,
// then the stored ui text takes the place of the ui.
base::Dictionary ruleToValue(const Rule& rule) {
  config::Configuration typed;
  typed.frozen = rule.frozen;
  typed.needsAvailableFonts = rule.askFonts;
  typed.needsAppIcon = rule.askIcon;
  base::Dictionary configuration = config::toDictionary(typed);
  // The ui as the operator wrote it, for reading and editing.
  if (!rule.ui.empty())
    if (auto ui = base::JSONSerialization::read(rule.ui, nullptr))
      configuration[config::kUIKey] = std::move(*ui);
  base::Dictionary d{{"id", rule.id},
                     {"position", rule.position},
                     {"versions", rule.versions},
                     {"builds", rule.builds},
                     {"configuration", configuration},
                     {"created_at", formatTime(rule.createdAt)}};
  if (rule.startsAt) d["starts_at"] = formatTime(*rule.startsAt);
  return d;
}

std::optional<std::int64_t> parseTime(const std::string& text) {
  // At most 12 digits always fit std::stoll, so it cannot throw. A bare "20261224" is therefore
  // seconds, not a date.
  if (!text.empty() && text.size() <= 12 &&
      text.find_first_not_of("0123456789") == std::string::npos)
    return std::stoll(text);
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  // What strptime leaves must be exactly "Z": offsets such as "+01:00" and fractions of a second
  // are refused, since timegm takes the fields as UTC.
  if (end == nullptr || std::string(end) != "Z") return std::nullopt;
  return static_cast<std::int64_t>(::timegm(&tm));
}

std::string formatTime(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // A four-digit year makes 20 characters and the closing NUL, well within the buffer, in the form
  // parseTime reads.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace kestrova::server
