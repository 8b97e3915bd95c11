#include "check/Check.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>

#include "platform/uikit/Snapshot.hpp"
#include "platform/uikit/UIFont.hpp"
#include "restriction/Models.hpp"

namespace kestrova::tools {
namespace {

using platform::Dictionary;
using platform::Value;

const char* kindName(const Value& v) {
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

class Checker {
 public:
  std::vector<Finding> findings;

  void note(const std::string& path, std::string message, bool ignored = true) {
    findings.push_back({path, std::move(message), ignored});
  }

  // Reports a value of another kind than expected; true when the kind is right.
  bool expect(const std::string& path, const Value& v, Value::Kind kind, const char* what) {
    bool ok = kind == Value::Kind::Real ? v.isNumber() : v.kind() == kind;
    if (!ok)
      note(path, std::string(kindName(v)) + " where " + what + " is expected; the key is ignored");
    return ok;
  }

  void unknownKeys(const std::string& path, const Dictionary& d,
                   const std::set<std::string>& known) {
    for (const auto& [k, v] : d) {
      if (v.isNull()) {
        note(path + "." + k, "null; removed when the configuration is stored");
        continue;
      }
      if (!known.count(k)) note(path + "." + k, "unknown key; ignored");
    }
  }

  // Six hexadecimal digits, with white space around and one "#" allowed, read as written;
  // anything else is reported with the colour the library makes of it.
  void color(const std::string& path, const Value& v) {
    if (!expect(path, v, Value::Kind::String, "a hexadecimal colour text")) return;
    const std::string& raw = *v.string();
    std::string s = raw;
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && isSpace(s.front()))
      s.erase(s.begin());
    while (!s.empty() && isSpace(s.back()))
      s.pop_back();
    if (!s.empty() && s[0] == '#') s.erase(s.begin());
    bool hex = s.size() == 6;
    for (char c : s)
      hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (hex) return;
    const platform::UIColor read = colorFromHex(raw);
    const std::string as = platform::hexString(read).substr(0, 7);
    note(path, "\"" + raw + "\" is not six hexadecimal digits; it reads as " + as +
                   (read == platform::UIColor::blackColor() ? " (black)" : ""));
  }

  void alpha(const std::string& path, const Value& v) {
    if (v.isNumber()) {
      note(path, "a number where text is expected (write \"" + v.description() +
                     "\"); the key is ignored and the opacity stays 1");
      return;
    }
    if (!expect(path, v, Value::Kind::String, "a decimal number text")) return;
    const std::string& s = *v.string();
    const std::optional<double> d = decimalNumber(s);
    if (!d)
      note(path, "\"" + s + "\" is not a number; the opacity becomes 1");
    else if (!(*d >= 0 && *d <= 1))
      note(path, "\"" + s + "\" lies outside 0 to 1; it is used as it is", false);
  }

  // A text read by its leading number (floatValue); reported when the whole text is not that
  // number.
  void leadingNumber(const std::string& path, const Value& v, const char* what) {
    if (v.isNumber()) {
      note(path, std::string("a number where text is expected (write \"") + v.description() +
                     "\"); the key is ignored");
      return;
    }
    if (!expect(path, v, Value::Kind::String, what)) return;
    const std::string& s = *v.string();
    const double read = floatValue(s);
    const std::optional<double> whole = decimalNumber(s);
    // The library keeps the number as a 32-bit float: agreeing to that precision is agreeing.
    if (whole && (std::fabs(read - *whole) <= std::fabs(*whole) * 1e-6 ||
                  (std::isinf(read) && std::fabs(*whole) > std::numeric_limits<float>::max())))
      return;
    if (read == 0)
      note(path, "\"" + s + "\" does not begin with a number; it reads as 0");
    else
      note(path,
           "\"" + s + "\": only the leading number is read (" + Value(read).description() + ")",
           false);
  }

  void font(const std::string& path, const Value& v) {
    if (!expect(path, v, Value::Kind::Map, "a dictionary with \"name\" and \"size\"")) return;
    const Dictionary& d = *v.dictionary();
    unknownKeys(path, d, {"name", "size"});
    const Value* name = platform::find(&d, "name");
    const Value* size = platform::find(&d, "size");
    if (!name || !size) {
      note(path, std::string("a font needs both \"name\" and \"size\"; without ") +
                     (!name ? "\"name\"" : "\"size\"") + " the system font of size 16 is used");
    }
    if (name && expect(path + ".name", *name, Value::Kind::String, "a font name text") &&
        !platform::UIFont::fontWithName(*name->string(), 16))
      note(path + ".name", "no installed font is named \"" + *name->string() +
                               "\"; the system font of size 16 is used");
    if (size && size->isNumber())
      note(path + ".size", "a number where text is expected (write \"" + size->description() +
                               "\"); the font is ignored and the system font of size 16 is used");
    else if (size)
      leadingNumber(path + ".size", *size, "a size text");
  }

  void viewKeys(const std::string& path, const Dictionary& d) {
    if (const Value* v = platform::find(&d, "blur"))
      expect(path + ".blur", *v, Value::Kind::Real, "a number (true or false)");
    if (const Value* v = platform::find(&d, "color")) color(path + ".color", *v);
    if (const Value* v = platform::find(&d, "alpha")) alpha(path + ".alpha", *v);
  }

  void label(const std::string& path, const Value& v) {
    if (!expect(path, v, Value::Kind::Map, "a dictionary")) return;
    const Dictionary& d = *v.dictionary();
    unknownKeys(path, d, {"text", "color", "font", "blur", "alpha"});
    viewKeys(path, d);
    if (const Value* t = platform::find(&d, "text"))
      expect(path + ".text", *t, Value::Kind::String, "text");
    if (const Value* f = platform::find(&d, "font")) font(path + ".font", *f);
  }

  void button(const std::string& path, const Value& v, bool isAction, bool alert) {
    if (!expect(path, v, Value::Kind::Map, "a dictionary")) return;
    const Dictionary& d = *v.dictionary();
    unknownKeys(path, d, {"target", "radius", "title", "color", "blur", "alpha"});
    viewKeys(path, d);
    if (const Value* t = platform::find(&d, "target")) {
      if (expect(path + ".target", *t, Value::Kind::String, "an address text")) {
        if (!isAction && !t->string()->empty())
          note(path + ".target", "the cancel button opens nothing; its target is unused", false);
        else if (!t->string()->empty() && t->string()->find("://") == std::string::npos)
          note(path + ".target", "\"" + *t->string() + "\" is not an absolute address", false);
      }
    }
    if (const Value* r = platform::find(&d, "radius"))
      leadingNumber(path + ".radius", *r, "a radius text");
    const Value* title = platform::find(&d, "title");
    if (title) label(path + ".title", *title);
    const std::string* text =
        title && title->dictionary() ? platform::findString(title->dictionary(), "text") : nullptr;
    if (alert && (text == nullptr || text->empty()))
      note(path,
           "an alert shows a button only when its title text is not empty; this one has none");
  }

  void ui(const std::string& path, const Value& v) {
    if (!expect(path, v, Value::Kind::Map, "a dictionary")) return;
    const Dictionary& d = *v.dictionary();
    unknownKeys(path, d,
                {"type", "background", "title", "message", "action_button", "cancel_button"});
    const Value* type = platform::find(&d, "type");
    bool alert = false, view = false;
    if (type == nullptr) {
      note(path + ".type", "missing; nothing is shown (use \"view\" or \"popup\")");
    } else if (expect(path + ".type", *type, Value::Kind::String, "\"view\" or \"popup\"")) {
      std::string t = *type->string();
      alert = t == "popup";
      view = t == "view";
      std::string lower;
      for (char c : t)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      if (t != "view" && t != "popup")
        note(path + ".type", "\"" + t + "\"" +
                                 (lower == "view" || lower == "popup"
                                      ? " is in the wrong case (types are lower case)"
                                      : " is not a type") +
                                 "; nothing is shown");
    }
    if (const Value* b = platform::find(&d, "background")) {
      if (expect(path + ".background", *b, Value::Kind::Map, "a dictionary")) {
        unknownKeys(path + ".background", *b->dictionary(), {"color", "alpha", "blur"});
        viewKeys(path + ".background", *b->dictionary());
        if (alert)
          note(path + ".background", "an alert uses texts only; the background is unused", false);
      }
    }
    for (const char* key : {"title", "message"})
      if (const Value* l = platform::find(&d, key)) label(path + "." + key, *l);
    const Value* action = platform::find(&d, "action_button");
    const Value* cancel = platform::find(&d, "cancel_button");
    if (action) button(path + ".action_button", *action, true, alert);
    if (cancel) button(path + ".cancel_button", *cancel, false, alert);
    if (view && (cancel == nullptr || !cancel->isDictionary()))
      note(path + ".cancel_button", "missing; the screen cannot be left until the app is restarted",
           false);
  }

  void answer(const Value& v) {
    const Dictionary& d = *v.dictionary();
    for (const auto& [k, e] : d)
      if (e.isNull()) note("$." + k, "null; removed when the configuration is stored");
    const Value* frozen = platform::find(&d, "frozen");
    bool isFrozen = false;
    if (frozen && expect("$.frozen", *frozen, Value::Kind::Real, "a number (true or false)"))
      isFrozen = frozen->boolValue();
    const Value* uiValue = platform::find(&d, "ui");
    if (isFrozen && (uiValue == nullptr || !uiValue->isDictionary()))
      note(
          "$.ui",
          "\"frozen\" is true but there is no \"ui\" dictionary; the version is treated as active");
    if (uiValue) ui("$.ui", *uiValue);
    for (const char* key : {"needs_available_fonts", "needs_app_icon"})
      if (const Value* n = platform::find(&d, key))
        expect(std::string("$.") + key, *n, Value::Kind::Real, "a number (true or false)");
  }
};

bool looksLikeAnswer(const Dictionary& d) {
  for (const char* k : {"frozen", "ui", "needs_available_fonts", "needs_app_icon"})
    if (d.count(k)) return true;
  return false;
}

}  // namespace

std::vector<Finding> checkConfiguration(const Value& configuration) {
  Checker c;
  if (!configuration.isDictionary()) {
    c.note("$", std::string(kindName(configuration)) +
                    " where a dictionary is expected; the library treats the answer as none");
    return c.findings;
  }
  if (looksLikeAnswer(*configuration.dictionary()))
    c.answer(configuration);
  else
    c.ui("$", configuration);
  return c.findings;
}

}  // namespace kestrova::tools
