#pragma once
// The one reader of a configuration (decoded from JSON or a property list), as the library reads
// it: every default, every kind rule (a value of another kind counts as absent), every reading
// of a text. Asked to, it also lists with the JSON path of each what it ignored or read
// differently from what was likely meant.

#include <functional>
#include <string>
#include <vector>

#include "kestrova/base/Value.hpp"
#include "kestrova/config/Configuration.hpp"

namespace kestrova::config {

struct Finding {
  std::string path;      // JSON path, "$.ui.title.font.size", "$.rules[2].configuration.ui"
  std::string message;   // what the library does with it, or what the user would see
  bool ignored;          // true: the value is ignored or read as something else
  bool warning = false;  // true: read as written, but something the user would regret
  // (neither: a note, read as written but maybe not what was meant)
};

// Whether a font of that name exists where the configuration is shown.
using FontExists = std::function<bool(const std::string&)>;

struct ReadOptions {
  FontExists fontExists;                      // empty: font names are not looked at
  std::string fontsWhere = "installed font";  // "no <fontsWhere> is named ..."
  // Called once the "ui" dictionary at path has been read, before the answer's later keys:
  // more findings about it go to findings, in their place.
  std::function<void(const std::string& path, const UI& ui, const base::Dictionary& raw,
                     std::vector<Finding>& findings)>
      afterUI;
};

// The top-level keys of a check-in answer.
inline constexpr const char* kFrozenKey = "frozen";
inline constexpr const char* kUIKey = "ui";
inline constexpr const char* kNeedsAvailableFontsKey = "needs_available_fonts";
inline constexpr const char* kNeedsAppIconKey = "needs_app_icon";

// Whether a dictionary is a whole check-in answer (it has one of the top-level keys) rather than
// its "ui" dictionary alone.
bool isAnswer(const base::Dictionary& dictionary);
// A top-level flag: a number whose truth value is true; any other kind counts as absent.
bool readFlag(const base::Dictionary& configuration, const char* key);
// The "ui" a configuration asks to show: frozen with a "ui" dictionary; nullptr otherwise.
const base::Dictionary* frozenUIDictionary(const base::Dictionary& configuration);
// The "type" entry alone: "view" or "popup" exactly, else unknown.
UIType readUIType(const base::Dictionary& ui);

// The typed values; findings, when given, get what was ignored or read differently.
Configuration readConfiguration(const base::Dictionary& configuration,
                                std::vector<Finding>* findings = nullptr,
                                const ReadOptions& options = {}, const std::string& root = "$");
UI readUI(const base::Dictionary& ui, std::vector<Finding>* findings = nullptr,
          const ReadOptions& options = {}, const std::string& path = "$");
View readView(const base::Dictionary& view);
Label readLabel(const base::Dictionary& label);
Button readButton(const base::Dictionary& button);

// A value's kind as the findings name it ("text", "a list", "a dictionary", ...).
std::string kindOf(const base::Value& v);

}  // namespace kestrova::config
