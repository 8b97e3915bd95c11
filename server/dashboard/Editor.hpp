#pragma once
// The rule editor: every key of a configuration as a form field (named by its JSON path), the
// form read back into a configuration, the problems of `kestrova check` placed beside the
// field they concern, and the editor's HTML.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Rules.hpp"
#include "dashboard/Preview.hpp"
#include "kestrova/base/Value.hpp"

namespace kestrova::server::editor {

using Form = std::map<std::string, std::string>;

// Something to tell beside a field: path is a field's name ("ui.title.color"), a group's
// ("ui.title"), or "" for the whole rule. Blocking ones (what the library would ignore or read
// otherwise) keep the rule from being saved; warnings (what a user would regret on screen) and
// notes do not.
struct Problem {
  std::string path;
  std::string message;
  bool blocking = true;
  bool warning = false;
  // "problem", "warning" or "note"
  const char* kind() const { return blocking ? "problem" : warning ? "warning" : "note"; }
};

// The configuration the form describes ({"frozen", "ui", ...}); empty fields are left out, so
// the library keeps its defaults for them.
base::Value configurationOf(const Form& form);
// The form fields of a stored configuration (the inverse of configurationOf).
Form formOf(const base::Value& configuration);
// The fields of a rule without a configuration yet.
Form newRuleForm();

// The rule the form describes; nullopt with the problems of its versions, builds and start.
std::optional<RuleInput> ruleInputOf(const Form& form, std::vector<Problem>* problems);
// A stored rule's fields: its ranges and start beside its configuration's.
Form formOf(const Rule& rule);

// What `kestrova check` says of the configuration, but where its texts fit, with the app's
// uploaded fonts (nullptr: none uploaded yet, names not checked), each placed at the nearest
// field.
// screen: "WxH" in points, where the texts must fit.
std::vector<Problem> checkProblems(const base::Value& configuration,
                                   const std::vector<std::string>* fonts,
                                   const std::string& screen);

// What the preview's own layout adds (texts that do not fit, contrast as drawn), and a note for
// a font this server lacks, which the preview draws in the system font.
std::vector<Problem> previewProblems(const base::Value& configuration, const PreviewResult& picture,
                                     const std::vector<std::string>* fonts);

// The screen sizes the preview offers, "WxH" in points; the first is the default.
const std::vector<std::pair<std::string, std::string>>& previewScreens();
// The form's preview screen when it is one of those, else the default.
std::string previewScreen(const Form& form);

struct View {
  std::string action;         // where the form is saved
  std::string previewAction;  // the JSON preview of the editor's script
  std::string pageAction;     // a preview without the script: the editor again
  std::string csrf;
  Form values;
  std::vector<Problem> problems;
  const std::vector<std::string>* fonts = nullptr;  // the app's uploaded font names
  std::string previewImage;                         // a data: URL, or "" for none
  std::string previewNote;
  std::string configurationJSON;
  bool saved = false;  // the rule exists (the save button says so)
};
// The editor's form and preview panel.
std::string render(const View& view);

}  // namespace kestrova::server::editor
