/*
 * Converts a rule and its nested configuration to and from the flat form a browser posts, gathers
 * problems with what was entered, and renders the editor from both. The groups read from the
 * editor's template drive every direction: a field's dotted path is at once its name in the form,
 * its place in the configuration and the anchor for its problems. Posted values pass through
 * ruleInputOf and configurationOf, stored rules come back through formOf, and render pairs each
 * field with the problems of the same path. The group list, the anchors and the screens are built
 * on first use and only read afterwards.
 */
#include "dashboard/Editor.hpp"

#include <set>
#include <stdexcept>

#include "Versions.hpp"
#include "dashboard/Html.hpp"
#include "dashboard/Template.hpp"
#include "dashboard/Views.hpp"
#include "kestrova/base/JSON.hpp"
#include "kestrova/config/Check.hpp"
#include "kestrova/config/Fields.hpp"

namespace kestrova::server::editor {
namespace {

using base::Dictionary;
using base::Value;

// Decides both the control a field gets and how its value is stored. Presence stands for a
// dictionary that exists, Flag for a true value; Range and Time belong to the rule itself, so
// kindOf never returns them.
enum class Kind { Text, LongText, Color, Decimal, FontName, Flag, Presence, Type, Range, Time };

struct Field {
  // The path is dotted, such as ui.title.text, and serves unchanged as the key in a Form.
  std::string path, label;
  Kind kind;
  std::string hint;
};

struct Group {
  // An empty path marks a group with no place of its own: its problems show at the top of the
  // editor.
  std::string path, legend, hint;
  std::string presence;  // a Presence field's path: the group's fields count only when it is on
  std::vector<Field> fields;
  std::vector<Field> unused;  // read by the library, drawn by neither the screen nor the alert
};

// The kind of form field of a configuration field.
Kind kindOf(config::FieldKind kind, bool isLong) {
  // Without a default case a compiler can warn when the library gains a kind that is not mapped
  // here.
  switch (kind) {
    case config::FieldKind::flag:
      return Kind::Flag;
    case config::FieldKind::type:
      return Kind::Type;
    case config::FieldKind::presence:
      return Kind::Presence;
    case config::FieldKind::text:
      return isLong ? Kind::LongText : Kind::Text;
    case config::FieldKind::color:
      return Kind::Color;
    case config::FieldKind::number:
      return Kind::Decimal;
    case config::FieldKind::fontName:
      return Kind::FontName;
  }
  return Kind::Text;
}

// A missing key and an empty text come out the same, so optional keys can simply be left out of
// the template.
std::string text(const Value& v, const char* key) {
  const std::string* s = base::findString(v.dictionary(), key);
  return s ? *s : std::string();
}

// The editor's groups from its template (templates/editor-fields.json): each field's label and
// hint, in the order shown; the kind of a configuration's field, and whether anything draws it,
// come from the configuration library. The rule's own fields (its ranges and start) name their
// kind. A field the template names that the configuration does not have is a mistake of the
// build, found by the tests.
std::vector<Group> loadGroups() {
  // No parse error is asked for: a document that cannot be read ends in the same exception as one
  // without a list of groups.
  const std::string_view bytes = views::templateFile("editor-fields.json");
  const auto document = base::JSONSerialization::read(bytes, nullptr);
  const Value* list = document ? document->find("groups") : nullptr;
  if (list == nullptr || !list->array())
    throw std::logic_error("editor-fields.json: no \"groups\" list");
  std::vector<Group> out;
  for (const Value& g : *list->array()) {
    // The values are matched to the members by position, and the first four are all strings, so a
    // reordered Group would still compile but mix them up.
    Group group{text(g, "path"), text(g, "legend"), text(g, "hint"), text(g, "presence"), {}, {}};
    const Value* fields = g.find("fields");
    for (const Value& f : fields && fields->array() ? *fields->array() : base::Array{}) {
      // Kind::Text only holds the place; each branch below sets the real kind or throws.
      Field field{text(f, "path"), text(f, "label"), Kind::Text, text(f, "hint")};
      // A named kind must be "range" or "time". Anything else has to leave it out and be found in
      // the configuration library, so a misspelt kind throws just as an unknown path does.
      const std::string kind = text(f, "kind");
      bool drawn = true;
      if (kind == "range") {
        field.kind = Kind::Range;
      } else if (kind == "time") {
        field.kind = Kind::Time;
      } else if (const config::Field* c = config::findField(field.path); c && kind.empty()) {
        // "long" matters for text fields alone; kindOf ignores it for the other kinds.
        const Value* isLong = f.find("long");
        field.kind = kindOf(c->kind, isLong && isLong->boolValue());
        drawn = c->drawn;
      } else {
        throw std::logic_error("editor-fields.json: \"" + field.path +
                               "\" is not a field of the configuration");
      }
      (drawn ? group.fields : group.unused).push_back(std::move(field));
    }
    out.push_back(std::move(group));
  }
  return out;
}

// Loaded on the first call and never freed, so references to it stay good until the process ends.
// If loading throws, nothing is kept and the next call tries again.
const std::vector<Group>& groups() {
  static const auto* all = new std::vector<Group>(loadGroups());
  return *all;
}

// "ui.title.text" gives ui, title and text. The result is never empty: an empty path gives one
// empty key, which lets put take the last key without a check.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // The bound includes the size so that the last part, even an empty one, is still added: for "ui"
  // the dot is taken as 2, i becomes 3 and the loop ends.
  while (i <= path.size()) {
    std::size_t dot = path.find('.', i);
    if (dot == std::string::npos) dot = path.size();
    out.push_back(path.substr(i, dot - i));
    i = dot + 1;
  }
  return out;
}

// The dictionary at the path (made on the way when missing).
Dictionary& dictionaryAt(Dictionary& root, const std::vector<std::string>& keys, std::size_t n) {
  Dictionary* d = &root;
  for (std::size_t i = 0; i < n; ++i) {
    // A value of another type that stands in the way is replaced by an empty dictionary, and what
    // it held is lost. Passing one less than the number of keys stops at the parent; passing them
    // all makes the last key a dictionary too.
    Value& v = (*d)[keys[i]];
    if (!v.isDictionary()) v = Dictionary{};
    d = v.mutableDictionary();
  }
  return *d;
}

// Sets the value at the dotted path, making its parents and overwriting what was there.
void put(Dictionary& root, const std::string& path, Value value) {
  auto keys = split(path);
  dictionaryAt(root, keys, keys.size() - 1)[keys.back()] = std::move(value);
}

// Follows the dotted path without creating anything. The pointer leads into root, so it lasts only
// while root is alive and unchanged; null means a key was missing.
const Value* get(const Value& root, const std::string& path) {
  const Value* v = &root;
  for (const auto& k : split(path)) {
    v = base::find(v->dictionary(), k);
    if (v == nullptr) return nullptr;
  }
  return v;
}

// Browsers leave an unticked checkbox out of the post, so a name that is present with any text
// counts as on, even "0".
bool on(const Form& form, const std::string& name) {
  auto it = form.find(name);
  return it != form.end() && !it->second.empty();
}

// An absent name and an empty text are the same to the callers: both mean not given.
std::string value(const Form& form, const std::string& name) {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

// "ui.title.text" becomes "f-ui-title-text". Problems and presence links are built with this same
// function, so their ids match the field's.
std::string fieldId(const std::string& path) {
  std::string id = "f-" + path;
  for (char& c : id)
    if (c == '.') c = '-';
  return id;
}

// Accepts "#1E3A5F" but neither "#FFF" nor a form with alpha, because an HTML colour input takes
// exactly six digits.
bool isHexColour(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return false;
  // The cast keeps a byte above 127 from reaching isxdigit as a negative number, which is
  // undefined.
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Changes A to Z alone, whatever the locale.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "2026-12-24T10:00" (a datetime-local field), with seconds and a "Z" or without.
std::optional<std::int64_t> parseStart(std::string text) {
  // The Z is taken off here and put back for parseTime, so a time without a zone is read as UTC.
  // "2026-12-24T10:00" has 16 characters and gains ":00" to reach the 19 required; fractions of a
  // second make it longer and are refused.
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  if (text.size() == 16) text += ":00";
  if (text.size() != 19) return std::nullopt;
  return parseTime(text + "Z");
}

// Every path a problem can be attached to, including fields that nothing draws. The empty path
// stands for the editor as a whole.
std::set<std::string> anchors() {
  std::set<std::string> out{""};
  for (const Group& g : groups()) {
    out.insert(g.path);
    for (const auto* list : {&g.fields, &g.unused})
      for (const Field& f : *list)
        out.insert(f.path);
  }
  return out;
}

// "$.ui.title.font.size" -> the nearest field or group at or above it.
std::string anchorOf(const std::string& jsonPath) {
  // The groups do not change once loaded, so one set serves every call.
  static const auto* known = new std::set<std::string>(anchors());
  std::string p = jsonPath;
  if (p.rfind("$.", 0) == 0)
    p = p.substr(2);
  else if (p == "$")
    p.clear();
  // Each turn cuts the last part, so the loop must end. If only "ui.title" is known,
  // "ui.title.font.size" goes through "ui.title.font" to "ui.title"; a path with nothing known
  // above it ends empty and is told at the top.
  while (!p.empty() && !known->count(p)) {
    std::size_t dot = p.rfind('.');
    p = dot == std::string::npos ? std::string() : p.substr(0, dot);
  }
  return p;
}

// The problems partial's values: what to tell beside the field or group at path.
void problemsAt(html::Scope& scope, const std::string& path, const std::vector<Problem>& all) {
  // Paths must be equal, not merely nested, so a problem has to go through anchorOf first or name
  // a field directly; otherwise it is shown nowhere.
  std::vector<html::Scope> items;
  for (const Problem& p : all)
    if (p.path == path) {
      html::Scope item;
      item.set("kind", p.kind())
          .set("prefix", p.blocking  ? "Not saved as is: "
                         : p.warning ? "Warning: "
                                     : "Note: ")
          .set("message", p.message);
      items.push_back(std::move(item));
    }
  // Set even when no problem matched: an empty list here hides one from an enclosing scope.
  scope.set("problemsPath", path)
      .set("problemsId", fieldId(path))
      .set("problems", std::move(items));
}

// The editor-field partial's values. Every name is set: a field's scope hides its group's.
html::Scope fieldScope(const Field& f, const View& view) {
  // The problems element is "p-" plus this id and the hint "h-" plus it; the hint is referred to
  // only when there is one.
  const std::string id = fieldId(f.path);
  const std::string v = value(view.values, f.path);
  const bool flag = f.kind == Kind::Flag || f.kind == Kind::Presence;
  html::Scope s;
  s.set("path", f.path)
      .set("id", id)
      .set("label", f.label)
      .set("hint", f.hint)
      .set("value", v)
      .set("described", "p-" + id + (f.hint.empty() ? "" : " h-" + id))
      .set("fieldClass", flag ? "flag" : "text")
      .set("isFlag", flag)
      .set("isPresence", f.kind == Kind::Presence)
      .set("checked", on(view.values, f.path))
      .set("isType", f.kind == Kind::Type)
      .set("isLongText", f.kind == Kind::LongText)
      .set("isColour", f.kind == Kind::Color)
      .set("colour", isHexColour(v) ? lowerAscii(v) : "#000000");
  // What remains is a single-line input: Text, Decimal, FontName, Range and Time.
  const bool line =
      !flag && f.kind != Kind::Type && f.kind != Kind::LongText && f.kind != Kind::Color;
  s.set("isLine", line).set("inputType", f.kind == Kind::Time ? "datetime-local" : "text");
  // Goes into the page as markup, so it is put together from literals alone; form values must stay
  // out of it.
  std::string attributes;
  if (f.kind == Kind::Time) attributes = " step=\"1\"";
  if (f.kind == Kind::Decimal) attributes = " inputmode=\"decimal\" autocomplete=\"off\"";
  if (f.kind == Kind::FontName) attributes = " list=\"device-fonts\" autocomplete=\"off\"";
  if (f.kind == Kind::Range) attributes = " spellcheck=\"false\" autocomplete=\"off\"";
  // Appended, because versions can already carry the attributes of its kind. It matches
  // ruleInputOf, which refuses an empty versions but reads an empty builds as "*".
  if (f.path == "versions") attributes += " required";
  s.set("attributes", html::Markup{attributes});
  std::vector<html::Scope> options;
  if (f.kind == Kind::Type) {
    std::vector<std::pair<std::string, std::string>> choices = {{"view", "Screen: covers the app"},
                                                                {"popup", "Alert: a system alert"}};
    // A stored type outside the two known ones gets a choice of its own, so that opening and
    // saving the rule does not silently change it.
    if (!v.empty() && v != "view" && v != "popup")
      choices.emplace_back(v, "\"" + v + "\" as stored: shows nothing");
    for (const auto& [k, text] : choices) {
      html::Scope o;
      o.set("value", k).set("text", text).set("selected", k == v);
      options.push_back(std::move(o));
    }
  }
  s.set("options", std::move(options));
  problemsAt(s, f.path, view.problems);
  return s;
}

}  // namespace

// Builds the configuration from the form alone, so a stored key that no field covers is not
// carried over. Values are not judged here; checkProblems does that.
Value configurationOf(const Form& form) {
  // frozen is written even when false, whereas the two needs_ keys appear only when on.
  Dictionary config{{"frozen", on(form, "frozen")}};
  if (on(form, "needs_available_fonts")) config["needs_available_fonts"] = true;
  if (on(form, "needs_app_icon")) config["needs_app_icon"] = true;
  // The fields' paths begin with "ui", so they are put under a temporary root, whose "ui" is then
  // moved to the configuration. Making it first means it exists even when every field is blank.
  Dictionary root;
  root["ui"] = Dictionary{};
  for (const Group& g : groups()) {
    // Leaves out the groups of the rule's own fields, which ruleInputOf reads.
    if (g.path.rfind("ui", 0) != 0) continue;
    // With its presence field off, a group is dropped whole, even if its other fields were filled
    // in.
    if (!g.presence.empty() && !on(form, g.presence)) continue;
    for (const auto* list : {&g.fields, &g.unused})
      for (const Field& f : *list) {
        if (f.kind == Kind::Presence) {
          auto keys = split(f.path);
          // Makes an empty dictionary, so a button that is switched on exists even when all its
          // other fields are blank.
          dictionaryAt(root, keys, keys.size());
        } else if (f.kind == Kind::Flag) {
          if (on(form, f.path)) put(root, f.path, true);
        } else {
          // Everything typed is stored as a string, numbers too: a radius of 10 becomes "10". A
          // blank field leaves its key out rather than storing an empty text.
          std::string v = value(form, f.path);
          if (!v.empty()) put(root, f.path, v);
        }
      }
  }
  config["ui"] = root["ui"];
  return config;
}

// The reverse of configurationOf, driven by the same groups. Things that are off or missing get no
// entry, which on and value read as off and empty.
Form formOf(const Value& configuration) {
  Form form;
  for (const char* k : {"frozen", "needs_available_fonts", "needs_app_icon"})
    if (const Value* v = base::find(configuration.dictionary(), k); v && v->boolValue())
      form[k] = "on";
  for (const Group& g : groups())
    for (const auto* list : {&g.fields, &g.unused})
      for (const Field& f : *list) {
        if (f.path.rfind("ui", 0) != 0) continue;
        const Value* v = get(configuration, f.path);
        if (v == nullptr) continue;
        if (f.kind == Kind::Presence) {
          // An empty dictionary counts as on, matching what configurationOf writes for a button
          // without further values.
          if (v->isDictionary()) form[f.path] = "on";
        } else if (f.kind == Kind::Flag) {
          if (v->isNumber() && v->boolValue()) form[f.path] = "on";
        } else if (v->isString()) {
          form[f.path] = *v->string();
        } else if (v->isNumber()) {
          // A stored number is shown as its text, and saving the form then writes it back as a
          // string.
          form[f.path] = v->description();
        }
      }
  return form;
}

// versions starts blank, so the rule cannot be saved until a range is given. The button's entry
// must be "on" for the button values below it to be kept.
Form newRuleForm() {
  return {{"versions", ""},
          {"builds", "*"},
          {"frozen", "on"},
          {"ui.type", "view"},
          {"ui.background.color", "#1E3A5F"},
          {"ui.title.text", "Update required"},
          {"ui.title.color", "#FFFFFF"},
          {"ui.message.text", "This version is no longer supported. Please update the app."},
          {"ui.message.color", "#E6ECF2"},
          {"ui.action_button", "on"},
          {"ui.action_button.title.text", "Update"},
          {"ui.action_button.title.color", "#1E3A5F"},
          {"ui.action_button.color", "#FFCC00"},
          {"ui.action_button.radius", "10"}};
}

// Collects every problem before giving up, so the developer sees them all at once. Returns nothing
// if any was found; problems may be null when only the outcome matters.
std::optional<RuleInput> ruleInputOf(const Form& form, std::vector<Problem>* problems) {
  // Kept apart from the caller's list, so that problems already in it do not cause this rule to be
  // refused.
  std::vector<Problem> found;
  RuleInput input;
  std::string error;
  input.versions = value(form, "versions");
  input.builds = value(form, "builds");
  if (input.builds.empty()) input.builds = "*";
  if (input.versions.empty())
    found.push_back({"versions", "give a range of versions; * matches every version"});
  else if (!Range::parse(input.versions, &error))
    found.push_back({"versions", error});
  if (!Range::parse(input.builds, &error)) found.push_back({"builds", error});
  // A blank start is allowed and leaves startsAt unset; only a text that cannot be read is a
  // problem.
  if (std::string start = value(form, "starts_at"); !start.empty()) {
    input.startsAt = parseStart(start);
    if (!input.startsAt) found.push_back({"starts_at", "a time such as 2026-12-24T10:00"});
  }
  input.configuration = configurationOf(form);
  if (problems) problems->insert(problems->end(), found.begin(), found.end());
  if (!found.empty()) return std::nullopt;
  return input;
}

Form formOf(const Rule& rule) {
  Form form = formOf(Value(ruleToValue(rule)["configuration"]));
  form["versions"] = rule.versions;
  form["builds"] = rule.builds;
  if (rule.startsAt) {
    std::string t = formatTime(*rule.startsAt);
    // A datetime-local field takes no zone, so the Z is dropped for display; parseStart adds it
    // again, which keeps the time in UTC both ways.
    if (!t.empty() && t.back() == 'Z') t.pop_back();
    form["starts_at"] = t;
  }
  return form;
}

// Null fonts means nothing is known about the devices, so every font name passes. An empty list is
// different: no name is in it.
std::vector<Problem> checkProblems(const Value& configuration,
                                   const std::vector<std::string>* fonts,
                                   const std::string& screen) {
  config::CheckOptions options;
  // "390x844" gives a width of 390 and a height of 844. std::stod throws on text that is not a
  // number, so screen should come from previewScreen; without an x the default size stands.
  const auto x = screen.find('x');
  if (x != std::string::npos) {
    options.screenWidth = std::stod(screen.substr(0, x));
    options.screenHeight = std::stod(screen.substr(x + 1));
  }
  std::set<std::string> names;
  if (fonts) {
    names.insert(fonts->begin(), fonts->end());
    // Holds names by reference, so options must not outlive this call.
    options.fontExists = [&](const std::string& n) { return names.count(n) > 0; };
    options.fontsWhere = "font the app's devices reported";
  } else {
    options.fontExists = [](const std::string&) { return true; };
  }
  std::vector<Problem> out;
  // Where the texts fit is told by the preview, which lays them out (previewProblems).
  for (const auto& f : config::check(configuration, options, nullptr))
    out.push_back({anchorOf(f.path), f.message, f.ignored, f.warning});
  return out;
}

// Turns what drawing the preview revealed into problems for the editor, and adds a warning for
// each text whose font this server lacks.
std::vector<Problem> previewProblems(const Value& configuration, const PreviewResult& picture,
                                     const std::vector<std::string>* fonts) {
  std::vector<Problem> out;
  for (const auto& f : picture.findings)
    out.push_back({anchorOf(f.path), f.message, false, f.warning});
  const std::set<std::string> missing(picture.missingFonts.begin(), picture.missingFonts.end());
  // With null fonts this set is empty but unused, since the test below skips it; every font
  // missing here is then told.
  const std::set<std::string> names =
      fonts ? std::set<std::string>(fonts->begin(), fonts->end()) : std::set<std::string>();
  for (const char* label :
       {"ui.title", "ui.message", "ui.action_button.title", "ui.cancel_button.title"}) {
    const Value* name = get(configuration, std::string(label) + ".font.name");
    if (name == nullptr || !name->isString() || name->string()->empty()) continue;
    if (fonts && !names.count(*name->string())) continue;  // reported by checkProblems
    if (missing.count(*name->string()))
      out.push_back({std::string(label) + ".font.name",
                     "this server has no font \"" + *name->string() +
                         "\": the preview draws the system font in its place; devices that "
                         "have it draw it",
                     false, true});
  }
  return out;
}

// Each key is width, x, height, the form checkProblems splits. The first entry is the default, so
// the list must not become empty.
const std::vector<std::pair<std::string, std::string>>& previewScreens() {
  static const auto* all =
      new std::vector<std::pair<std::string, std::string>>{{"390x844", "Phone, 390 by 844 points"},
                                                           {"375x667", "Small phone, 375 by 667"},
                                                           {"430x932", "Large phone, 430 by 932"},
                                                           {"820x1180", "Tablet, 820 by 1180"}};
  return *all;
}

// Only a listed size is returned: "500x500" or a missing value gives "390x844".
std::string previewScreen(const Form& form) {
  std::string s = value(form, "preview_screen");
  for (const auto& [k, label] : previewScreens())
    if (k == s) return s;
  return previewScreens().front().first;
}

std::string render(const View& view) {
  html::Scope s;
  s.set("action", view.action)
      .set("previewAction", view.previewAction)
      .set("pageAction", view.pageAction)
      .set("csrf", view.csrf)
      .set("saveText", view.saved ? "Save the rule" : "Add the rule")
      .set("previewNote", view.previewNote)
      .set("previewImage", view.previewImage)
      .set("configurationJSON", view.configurationJSON);
  std::vector<html::Scope> fonts;
  // Null and an empty list look the same here; only the checks tell them apart.
  if (view.fonts)
    for (const std::string& f : *view.fonts) {
      html::Scope font;
      font.set("font", f);
      fonts.push_back(std::move(font));
    }
  s.set("fonts", std::move(fonts));
  // Problems whose path is empty, those that anchorOf could not place lower, are told here once
  // for the whole editor.
  html::Scope top;
  problemsAt(top, "", view.problems);
  s.set("top", std::vector<html::Scope>{std::move(top)});
  std::vector<html::Scope> groupScopes;
  for (const Group& g : groups()) {
    html::Scope group;
    group.set("path", g.path)
        .set("legend", g.legend)
        .set("hint", g.hint)
        .set("presenceId", g.presence.empty() ? std::string() : fieldId(g.presence));
    // A button's group shares its path with the field that turns the button on.
    std::vector<html::Scope> groupProblems;
    // A group without a path is skipped as well, since its problems are already told at the top.
    if (!g.path.empty() && g.presence != g.path) {
      html::Scope p;
      problemsAt(p, g.path, view.problems);
      groupProblems.push_back(std::move(p));
    }
    group.set("groupProblems", std::move(groupProblems));
    std::vector<html::Scope> fields, unused;
    for (const Field& f : g.fields)
      fields.push_back(fieldScope(f, view));
    // True once an undrawn field holds a value, so that the template can open that section and the
    // value is not overlooked.
    bool any = false;
    for (const Field& f : g.unused) {
      any = any || !value(view.values, f.path).empty();
      unused.push_back(fieldScope(f, view));
    }
    group.set("hasUnused", !unused.empty())
        .set("unusedOpen", any)
        .set("fields", std::move(fields))
        .set("unused", std::move(unused));
    groupScopes.push_back(std::move(group));
  }
  s.set("groups", std::move(groupScopes));
  std::vector<html::Scope> screens;
  const std::string screen = previewScreen(view.values);
  for (const auto& [k, label] : previewScreens()) {
    html::Scope o;
    o.set("value", k).set("text", label).set("selected", k == screen);
    screens.push_back(std::move(o));
  }
  s.set("screens", std::move(screens));
  return views::templates().render("editor", s);
}

}  // namespace kestrova::server::editor
