/*
 * Turns dictionaries into typed configurations, forgiving what is wrong: a value of the wrong kind
 * is skipped and the default stays. One Reader serves both the library's silent reads and the
 * checker's reads, which pass a findings list; that list changes what is reported, not what is
 * read. Control runs down the nesting, from answer to ui to labels, buttons and background, each
 * step extending a Path that points at its parent. The small functions at the end answer single
 * questions straight from the dictionary, without building a typed value.
 */
#include "kestrova/config/Read.hpp"

#include <cctype>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "kestrova/config/Text.hpp"

namespace kestrova::config {
namespace {

using base::Dictionary;
using base::Value;

constexpr const char* kNullRemoved = "null; removed when the configuration is stored";

// A JSON path, made into text only when a finding names it: the library's own reads build none.
class Path {
 public:
  // Keeps a pointer, so the text must outlive the Path. It is not explicit, which lets note take a
  // joined string; that temporary lasts until the call is over.
  Path(const std::string& text) : text_(&text) {}  // a whole path, as text
  // Links to the parent by address. The nested temporaries, as in font(Path(path, "font"), ...),
  // live until the full call ends, so a Path must not be stored beyond it.
  Path(const Path& parent, const char* key) : parent_(&parent), key_(key) {}
  std::string str() const { return parent_ ? parent_->str() + "." + key_ : *text_; }

 private:
  // Either text_ is set, for the start of a path, or parent_ and key_ are; str tells them apart by
  // parent_.
  const std::string* text_ = nullptr;
  const Path* parent_ = nullptr;
  const char* key_ = nullptr;
};

// Reads typed values as the library does; with a findings list, also reports as it goes. Every
// report is made only then, so that the library's own reads build no paths or messages.
class Reader {
 public:
  Reader(std::vector<Finding>* out, const ReadOptions& options) : out_(out), options_(options) {}

  // Callers pass ignored as false where the value is still read into the typed result.
  void note(const Path& path, std::string message, bool ignored = true) {
    if (out_) out_->push_back({path.str(), std::move(message), ignored});
  }

  // Reports a value of another kind than expected; true when the kind is right. A number of any
  // kind (boolean, integer, real) passes for Kind::Real.
  bool expect(const Path& path, const Value& v, Value::Kind kind, const char* what) {
    // The answer steers the reading, so it is worked out even without a findings list.
    const bool ok = kind == Value::Kind::Real ? v.isNumber() : v.kind() == kind;
    if (!ok && out_) note(path, kindOf(v) + " where " + what + " is expected; the key is ignored");
    return ok;
  }

  void unknownKeys(const Path& path, const Dictionary& d,
                   std::initializer_list<std::string_view> known) {
    if (!out_) return;
    // Null is tested before the name, so a null under an unknown key gives one finding, the one
    // about its removal.
    for (const auto& [k, v] : d) {
      bool isKnown = false;
      for (std::string_view name : known)
        isKnown = isKnown || name == k;
      if (v.isNull() || !isKnown)
        note(path.str() + "." + k, v.isNull() ? kNullRemoved : "unknown key; ignored");
    }
  }

  // Six hexadecimal digits, with white space around and one "#" allowed, read as written;
  // anything else is reported with the colour the library makes of it.
  void color(const Path& path, const Value& v, Color& into) {
    if (!expect(path, v, Value::Kind::String, "a hexadecimal colour text")) return;
    const std::string& raw = *v.string();
    // Set even when the text is malformed, and the finding below shows the outcome. Six characters
    // that are not all digits are read up to the first that is none: "12345G" gives 0x12345, which
    // is #012345. Any other length gives black.
    into = colorFromHex(raw);
    if (!out_) return;
    std::string s = raw;
    // The cast matters: a negative char, as in UTF-8 text, is not a valid argument for
    // std::isspace.
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && isSpace(s.front()))
      s.erase(s.begin());
    while (!s.empty() && isSpace(s.back()))
      s.pop_back();
    // Comes after the trimming, so " #1E3A5F" passes. White space behind the "#" is not removed:
    // "# 1E3A5F" has seven characters left and is reported.
    if (!s.empty() && s[0] == '#') s.erase(s.begin());
    bool hex = s.size() == 6;
    for (char c : s)
      hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (hex) return;
    note(path, "\"" + raw + "\" is not six hexadecimal digits; it reads as " + hexText(into) +
                   (into == Color::black() ? " (black)" : ""));
  }

  // Unlike a radius or a font size, the opacity must be a number as a whole: "0.5" gives 0.5, but
  // "50%" gives 1 rather than 50.
  void alpha(const Path& path, const Value& v, View& view) {
    // A real number is refused, as the key holds its number as text; view is left untouched.
    if (v.isNumber()) {
      if (out_)
        note(path, "a number where text is expected (write \"" + v.description() +
                       "\"); the key is ignored and the opacity stays 1");
      return;
    }
    if (!expect(path, v, Value::Kind::String, "a decimal number text")) return;
    const std::string& s = *v.string();
    const std::optional<double> d = decimalNumber(s);
    view.alpha = d.value_or(1.0);
    // The text is kept as read, even when it is no number, beside the value it gave.
    view.alphaText = s;
    if (!out_) return;
    // The range test is written as a negation so that NaN, which decimalNumber accepts and which
    // fails every comparison, is reported as well.
    if (!d)
      note(path, "\"" + s + "\" is not a number; the opacity becomes 1");
    else if (!(*d >= 0 && *d <= 1))
      note(path, "\"" + s + "\" lies outside 0 to 1; it is used as it is", false);
  }

  // A text read by its leading number (floatValue); reported when the whole text is not that
  // number. True when read.
  bool leadingNumber(const Path& path, const Value& v, const char* what, double& into,
                     std::string& text) {
    // When this returns false, into and text keep what they held, so the caller's default stands.
    if (v.isNumber()) {
      if (out_)
        note(path, std::string("a number where text is expected (write \"") + v.description() +
                       "\"); the key is ignored");
      return false;
    }
    if (!expect(path, v, Value::Kind::String, what)) return false;
    text = *v.string();
    // Takes what stands at the front: "12px" gives 12, and a text with no number at its start
    // gives 0 and still counts as read.
    into = floatValue(text);
    if (out_) leadingNumberFinding(path, text, into);
    return true;
  }

  void leadingNumberFinding(const Path& path, const std::string& s, double read) {
    // Empty when anything but the number is in the text, white space included, so " 8" is reported
    // although it reads as 8. For "0.1" the float differs by about 1.5e-9, well inside the
    // tolerance; "1e39" overflows a float to infinity and is accepted too.
    const std::optional<double> whole = decimalNumber(s);
    // The library keeps the number as a 32-bit float: agreeing to that precision is agreeing.
    if (whole && (std::fabs(read - *whole) <= std::fabs(*whole) * 1e-6 ||
                  (std::isinf(read) && std::fabs(*whole) > std::numeric_limits<float>::max())))
      return;
    // A plain "0" has already returned above, since its whole value agrees.
    if (read == 0)
      note(path, "\"" + s + "\" does not begin with a number; it reads as 0");
    else
      note(path,
           "\"" + s + "\": only the leading number is read (" + Value(read).description() + ")",
           false);
  }

  // Read only when it holds both a text "name" and a text "size".
  void font(const Path& path, const Value& v, Label& label) {
    if (!expect(path, v, Value::Kind::Map, "a dictionary with \"name\" and \"size\"")) return;
    const Dictionary& d = *v.dictionary();
    const Value* name = base::find(&d, "name");
    const Value* size = base::find(&d, "size");
    // Both or nothing: if either is missing or is no text, label.font is left as it was. The size
    // follows floatValue, so "14pt" gives 14, and the text is kept beside it.
    if (name && size && name->isString() && size->isString()) {
      const std::string& sizeText = *size->string();
      label.font = Font{*name->string(), floatValue(sizeText), sizeText};
    }
    // The font is settled by now; everything below only reports.
    if (!out_) return;
    unknownKeys(path, d, {"name", "size"});
    // When both are missing, the finding names only "name".
    if (!name || !size) {
      note(path, std::string("a font needs both \"name\" and \"size\"; without ") +
                     (!name ? "\"name\"" : "\"size\"") + " the system font of size 16 is used");
    }
    // The order of the tests matters: only a name known to be text reaches fontExists, which may
    // also be unset.
    if (name && expect(Path(path, "name"), *name, Value::Kind::String, "a font name text") &&
        options_.fontExists && !options_.fontExists(*name->string()))
      note(Path(path, "name"), "no " + options_.fontsWhere + " is named \"" + *name->string() +
                                   "\"; the system font of size 16 is used");
    // Handled apart from leadingNumber because a number here costs the whole font, not just this
    // key, and the message has to say so.
    if (size && size->isNumber()) {
      note(Path(path, "size"),
           "a number where text is expected (write \"" + size->description() +
               "\"); the font is ignored and the system font of size 16 is used");
    } else if (size) {
      // The size is read a second time into throwaway variables, just for the findings
      // leadingNumber makes.
      double read = 0;
      std::string text;
      leadingNumber(Path(path, "size"), *size, "a size text", read, text);
    }
  }

  // The keys that a background, a label and a button have in common. Unknown keys are left to the
  // callers, as each knows a different set.
  void viewKeys(const Path& path, const Dictionary& d, View& view) {
    if (const Value* v = base::find(&d, "blur");
        v && expect(Path(path, "blur"), *v, Value::Kind::Real, "a number (true or false)"))
      view.isBlurred = v->boolValue();
    if (const Value* v = base::find(&d, "color"))
      color(Path(path, "color"), *v, view.backgroundColor);
    if (const Value* v = base::find(&d, "alpha")) alpha(Path(path, "alpha"), *v, view);
  }

  void view(const Path& path, const Dictionary& d, View& into) {
    unknownKeys(path, d, {"color", "alpha", "blur"});
    viewKeys(path, d, into);
  }

  void label(const Path& path, const Dictionary& d, Label& into) {
    unknownKeys(path, d, {"text", "color", "font", "blur", "alpha"});
    // Must run before the lines below, which copy the colour it has just read. A "color" of
    // another kind is skipped by both, so the text keeps its default colour; a malformed text
    // gives both the same colour.
    viewKeys(path, d, into);
    // The one "color" is the text's colour too.
    if (const Value* c = base::find(&d, "color"); c && c->isString())
      into.textColor = into.backgroundColor;
    if (const Value* t = base::find(&d, "text");
        t && expect(Path(path, "text"), *t, Value::Kind::String, "text"))
      into.text = *t->string();
    if (const Value* f = base::find(&d, "font")) font(Path(path, "font"), *f, into);
  }

  // Guards the overload above; a label of another kind leaves every default in place.
  void label(const Path& path, const Value& v, Label& into) {
    if (expect(path, v, Value::Kind::Map, "a dictionary")) label(path, *v.dictionary(), into);
  }

  // The dictionary's presence alone enables the button, so {} gives an enabled one with defaults.
  // isAction and alert change only the findings, not the typed result.
  void button(const Path& path, const Dictionary& d, Button& into, bool isAction, bool alert) {
    into.enabled = true;
    unknownKeys(path, d, {"target", "radius", "title", "color", "blur", "alpha"});
    viewKeys(path, d, into);
    if (const Value* t = base::find(&d, "target");
        t && expect(Path(path, "target"), *t, Value::Kind::String, "an address text")) {
      into.target = *t->string();
      // The cancel button comes first, so its target is reported as unused and not also as lacking
      // a scheme.
      if (out_) {
        if (!isAction && !into.target.empty())
          note(Path(path, "target"), "the cancel button opens nothing; its target is unused",
               false);
        else if (!into.target.empty() && into.target.find("://") == std::string::npos)
          note(Path(path, "target"), "\"" + into.target + "\" is not an absolute address", false);
      }
    }
    if (const Value* r = base::find(&d, "radius"))
      leadingNumber(Path(path, "radius"), *r, "a radius text", into.cornerRadius, into.radiusText);
    const Value* title = base::find(&d, "title");
    if (title) label(Path(path, "title"), *title, into.title);
    if (!out_) return;
    // Looks at the raw dictionary: a button with no title, or with a title that is no dictionary,
    // has no text and is reported for an alert.
    const std::string* text =
        title && title->dictionary() ? base::findString(title->dictionary(), "text") : nullptr;
    if (alert && (text == nullptr || text->empty()))
      note(path,
           "an alert shows a button only when its title text is not empty; this one has none");
  }

  void button(const Path& path, const Value& v, Button& into, bool isAction, bool alert) {
    if (expect(path, v, Value::Kind::Map, "a dictionary"))
      button(path, *v.dictionary(), into, isAction, alert);
  }

  // Fills into, which the caller has set to defaults; every key is optional, and a bad one does
  // not stop the rest from being read.
  void ui(const Path& path, const Dictionary& d, UI& into) {
    unknownKeys(path, d,
                {"type", "background", "title", "message", "action_button", "cancel_button"});
    // The type is read before the other keys because the background and the buttons are reported
    // differently for an alert.
    const Value* type = base::find(&d, "type");
    if (type == nullptr) {
      note(Path(path, "type"), "missing; nothing is shown (use \"view\" or \"popup\")");
    } else if (expect(Path(path, "type"), *type, Value::Kind::String, "\"view\" or \"popup\"")) {
      const std::string& t = *type->string();
      // Exact, case included: "Popup" is unknown, and the finding then tells a wrong case from a
      // wrong word.
      into.type = t == "popup" ? UIType::popup : t == "view" ? UIType::view : UIType::unknown;
      if (out_ && into.type == UIType::unknown) {
        // Lowered only to choose the message; the type stays unknown.
        std::string lower;
        for (char c : t)
          lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        note(Path(path, "type"), "\"" + t + "\"" +
                                     (lower == "view" || lower == "popup"
                                          ? " is in the wrong case (types are lower case)"
                                          : " is not a type") +
                                     "; nothing is shown");
      }
    }
    const bool alert = into.type == UIType::popup;
    if (const Value* b = base::find(&d, "background");
        b && expect(Path(path, "background"), *b, Value::Kind::Map, "a dictionary")) {
      view(Path(path, "background"), *b->dictionary(), into.background);
      if (alert)
        note(Path(path, "background"), "an alert uses texts only; the background is unused", false);
    }
    if (const Value* l = base::find(&d, "title")) label(Path(path, "title"), *l, into.title);
    if (const Value* l = base::find(&d, "message")) label(Path(path, "message"), *l, into.message);
    if (const Value* b = base::find(&d, "action_button"))
      button(Path(path, "action_button"), *b, into.actionButton, true, alert);
    if (const Value* b = base::find(&d, "cancel_button"))
      button(Path(path, "cancel_button"), *b, into.cancelButton, false, alert);
    // Has to come last, as the callback judges the finished UI. It gets the same findings list and
    // runs only when there is one, so silent reads never call it.
    if (out_ && options_.afterUI) options_.afterUI(path.str(), into, d, *out_);
  }

  Configuration answer(const std::string& root, const Dictionary& d) {
    Configuration into;
    const Path top(root);
    // At this level only nulls are reported; an unknown key with another value passes without a
    // finding.
    if (out_)
      for (const auto& [k, e] : d)
        if (e.isNull()) note(root + "." + k, kNullRemoved);
    if (const Value* frozen = base::find(&d, kFrozenKey);
        frozen &&
        expect(Path(top, kFrozenKey), *frozen, Value::Kind::Real, "a number (true or false)"))
      into.frozen = frozen->boolValue();
    const Value* uiValue = base::find(&d, kUIKey);
    const Path uiPath(top, kUIKey);
    // Reported even though reading goes on: without a ui dictionary there is nothing to show. A
    // "ui" of another kind gets two findings, this one and the one from expect just below.
    if (into.frozen && (uiValue == nullptr || !uiValue->isDictionary()))
      note(
          uiPath,
          "\"frozen\" is true but there is no \"ui\" dictionary; the version is treated as active");
    // Read whether or not the version is frozen, so a prepared ui is checked before it is switched
    // on. into.ui stays empty unless there is a dictionary; emplace makes the UI in place and ui
    // fills it there.
    if (uiValue && expect(uiPath, *uiValue, Value::Kind::Map, "a dictionary"))
      ui(uiPath, *uiValue->dictionary(), into.ui.emplace());
    // Each key is paired with the address of its flag in into, so both are read by one rule; a
    // missing key or one of another kind leaves the flag at its default.
    for (auto [key, flag] : {std::pair{kNeedsAvailableFontsKey, &into.needsAvailableFonts},
                             std::pair{kNeedsAppIconKey, &into.needsAppIcon}})
      if (const Value* n = base::find(&d, key);
          n && expect(Path(top, key), *n, Value::Kind::Real, "a number (true or false)"))
        *flag = n->boolValue();
    return into;
  }

 private:
  // Null for a silent read: note then does nothing, and costlier messages are guarded by their own
  // test.
  std::vector<Finding>* out_;
  // A reference, so the options must live as long as the Reader.
  const ReadOptions& options_;
};

// Stands in where no finding will name a path. Being never destroyed, it can still be used by a
// read that runs while the program exits.
const std::string& noPath() {
  static const std::string* path = new std::string();  // made once, never destroyed
  return *path;
}

// Shared by the silent reads below; it has to outlast each Reader, which keeps only a reference.
const ReadOptions& noOptions() {
  static const ReadOptions* options = new ReadOptions();  // made once, never destroyed
  return *options;
}

}  // namespace

// One key is enough and its value does not matter: {"frozen": null} is an answer too. check relies
// on this to tell an answer from a bare ui.
bool isAnswer(const Dictionary& d) {
  for (const char* k : {kFrozenKey, kUIKey, kNeedsAvailableFontsKey, kNeedsAppIconKey})
    if (d.count(k)) return true;
  return false;
}

// Accepts the same kinds as the Reader does for a flag: true and 1 count, the text "true" does
// not. A missing key gives false.
bool readFlag(const Dictionary& configuration, const char* key) {
  const Value* value = base::find(&configuration, key);
  return value && value->isNumber() && value->boolValue();
}

// The result points into the given configuration and is valid only as long as that is. It is null
// when the version is not frozen, when "ui" is missing and when it is no dictionary.
const Dictionary* frozenUIDictionary(const Dictionary& configuration) {
  const Value* ui = base::find(&configuration, kUIKey);
  return readFlag(configuration, kFrozenKey) && ui ? ui->dictionary() : nullptr;
}

// Compares as Reader::ui does, without building a UI; the two must stay in step, or a ui could be
// taken for one type here and read as another there.
UIType readUIType(const Dictionary& ui) {
  const std::string* type = base::findString(&ui, "type");
  if (type && *type == "popup") return UIType::popup;
  if (type && *type == "view") return UIType::view;
  return UIType::unknown;
}

// Findings are appended, so what the list already holds stays; null reads silently. root is the
// start of every path reported, as in root + ".ui.title.text".
Configuration readConfiguration(const Dictionary& configuration, std::vector<Finding>* findings,
                                const ReadOptions& options, const std::string& root) {
  return Reader(findings, options).answer(root, configuration);
}

// path names the ui itself, so a missing type is reported at path + ".type". The options' afterUI
// is called here too when there is a findings list.
UI readUI(const Dictionary& ui, std::vector<Finding>* findings, const ReadOptions& options,
          const std::string& path) {
  UI into;
  Reader(findings, options).ui(Path(path), ui, into);
  return into;
}

// This and the two below read one part silently: what is missing or wrong keeps its default, and
// nobody is told.
View readView(const Dictionary& view) {
  View into;
  Reader(nullptr, noOptions()).view(Path(noPath()), view, into);
  return into;
}

Label readLabel(const Dictionary& label) {
  Label into;
  Reader(nullptr, noOptions()).label(Path(noPath()), label, into);
  return into;
}

// The last two arguments would only change findings, and there are none here, so the same reading
// serves an action and a cancel button.
Button readButton(const Dictionary& button) {
  Button into;
  Reader(nullptr, noOptions()).button(Path(noPath()), button, into, true, false);
  return into;
}

// The wording used in findings. The three number kinds share one name because the reader takes any
// of them for a flag, so true in place of a text is called "a number".
std::string kindOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Boolean:
    case Value::Kind::Integer:
    case Value::Kind::Real:
      return "a number";
    case Value::Kind::String:
      return "text";
    case Value::Kind::List:
      return "a list";
    case Value::Kind::Map:
      return "a dictionary";
    default:
      return "another kind";
  }
}

}  // namespace kestrova::config
