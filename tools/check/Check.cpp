/*
 * Walks a parsed configuration and collects findings in the order of the walk, leaving the
 * configuration unchanged. Kinds and texts are judged first, from the dictionaries; then, for a
 * type of "view" or "popup", the library's own models are built and laid out at the given screen
 * size to see whether the texts fit and, on the screen, whether they contrast enough with what is
 * behind them. checkRules passes each configuration to checkConfiguration, which makes a fresh
 * Checker and enters at answer or at ui. Paths such as $.default.ui.title grow as the walk goes
 * down.
 */
#include "check/Check.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>

#include "check/Rules.hpp"
#include "platform/uikit/Render.hpp"
#include "platform/uikit/Snapshot.hpp"
#include "platform/uikit/TextLayout.hpp"
#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIFont.hpp"
#include "presentation/RestrictionViewController.hpp"
#include "presentation/ViewRestriction.hpp"
#include "restriction/Models.hpp"
#include "restriction/UIRestriction.hpp"

namespace kestrova::tools {
namespace {

using platform::Dictionary;
using platform::Value;

// WCAG 2's relative luminance of an sRGB colour, and the contrast of two.
double luminance(const platform::UIColor& c) {
  // Undoes the sRGB curve, so that the weighted sum below is one of light and not of stored
  // values: 0.5 becomes about 0.214. Clamping keeps components outside 0 to 1 from pushing the
  // result out of that range.
  auto linear = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so white gives 1 and black gives 0.
  return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

// The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
// give 1; white and black give 1.05 / 0.05, which is 21. The alpha component plays no part.
double contrast(const platform::UIColor& a, const platform::UIColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string hex(const platform::UIColor& c) {
  return platform::hexString(c).substr(0, 7);
}

std::string ratio(double r) {
  char buf[32];
  // Rounded down, so that a ratio just under a limit is not printed as the limit: 4.498 shows as
  // 4.49:1, where rounding would show 4.50:1.
  std::snprintf(buf, sizeof buf, "%.2f:1", std::floor(r * 100) / 100);
  return buf;
}

// Holds the options, the root path and the findings for one configuration. The methods add a
// finding and carry on with the neighbouring keys, so one wrong value does not hide the others.
class Checker {
 public:
  Checker(const CheckOptions& options, std::string root)
      : options_(options), root_(std::move(root)) {}
  std::vector<Finding> findings;

  // ignored is true unless the caller says otherwise. It is passed as false where the form of a
  // value is accepted but deserves a remark, such as an opacity of "1.5".
  void note(const std::string& path, std::string message, bool ignored = true) {
    findings.push_back({path, std::move(message), ignored});
  }
  void warn(const std::string& path, std::string message) {
    findings.push_back({path, std::move(message), false, true});
  }

  // Reports a value of another kind than expected; true when the kind is right.
  bool expect(const std::string& path, const Value& v, Value::Kind kind, const char* what) {
    // Real stands for a number of whatever numeric kind; the other kinds must match exactly.
    // Callers dereference string() or dictionary() only after this has returned true.
    bool ok = kind == Value::Kind::Real ? v.isNumber() : v.kind() == kind;
    if (!ok) note(path, kindOf(v) + " where " + what + " is expected; the key is ignored");
    return ok;
  }

  void unknownKeys(const std::string& path, const Dictionary& d,
                   const std::set<std::string>& known) {
    // Looks at one level; nested dictionaries are checked by their own methods. The null test
    // comes first, so an unknown key holding null gets one finding here and not two.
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
    // At most one "#" is taken off: " #FF8800 " passes, while "##FF8800" leaves seven characters
    // and is reported, as is the three-digit "F80".
    if (!s.empty() && s[0] == '#') s.erase(s.begin());
    bool hex = s.size() == 6;
    for (char c : s)
      hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (hex) return;
    // The library gets the raw text and not the trimmed copy, so the message shows what it makes
    // of the value as written.
    const platform::UIColor read = colorFromHex(raw);
    const std::string as = platform::hexString(read).substr(0, 7);
    note(path, "\"" + raw + "\" is not six hexadecimal digits; it reads as " + as +
                   (read == platform::UIColor::blackColor() ? " (black)" : ""));
  }

  void alpha(const std::string& path, const Value& v) {
    // Numbers are caught before expect, so the finding can give the text to write instead.
    if (v.isNumber()) {
      note(path, "a number where text is expected (write \"" + v.description() +
                     "\"); the key is ignored and the opacity stays 1");
      return;
    }
    if (!expect(path, v, Value::Kind::String, "a decimal number text")) return;
    const std::string& s = *v.string();
    // The range test below is written as a negation so that a NaN would count as outside too.
    // "1.5" is reported but not marked as ignored.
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
    // The tolerance is relative because a float holds about seven digits: "0.1" read as a float is
    // off by about 1.5e-9, well inside the 1e-7 allowed. "1e39" is beyond the largest float, about
    // 3.4e38, so reading it as infinity also counts as agreement.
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

  bool fontExists(const std::string& name) const {
    // A lookup given in the options replaces the one of this process entirely. Otherwise the
    // platform is asked for the font at 16 points, a size that serves the lookup and not the
    // configured text.
    if (options_.fontExists) return options_.fontExists(name);
    return platform::UIFont::fontWithName(name, 16).has_value();
  }

  void font(const std::string& path, const Value& v) {
    if (!expect(path, v, Value::Kind::Map, "a dictionary with \"name\" and \"size\"")) return;
    const Dictionary& d = *v.dictionary();
    unknownKeys(path, d, {"name", "size"});
    const Value* name = platform::find(&d, "name");
    const Value* size = platform::find(&d, "size");
    // There is no return here: when one half is missing, the other is still checked below.
    if (!name || !size) {
      note(path, std::string("a font needs both \"name\" and \"size\"; without ") +
                     (!name ? "\"name\"" : "\"size\"") + " the system font of size 16 is used");
    }
    // The order of the conditions matters: the name is dereferenced and looked up only after
    // expect has found it to be text.
    if (name && expect(path + ".name", *name, Value::Kind::String, "a font name text") &&
        !fontExists(*name->string()))
      note(path + ".name", "no " + options_.fontsWhere + " is named \"" + *name->string() +
                               "\"; the system font of size 16 is used");
    // Handled apart from leadingNumber because the consequence differs: the whole font falls back,
    // not just this key.
    if (size && size->isNumber())
      note(path + ".size", "a number where text is expected (write \"" + size->description() +
                               "\"); the font is ignored and the system font of size 16 is used");
    else if (size)
      leadingNumber(path + ".size", *size, "a size text");
  }

  // Shared by labels, buttons and the background. Each caller lists these three keys in its own
  // set of known keys, so a key added here must be added to those sets as well, or it is also
  // reported as unknown.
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

  // isAction tells the action button from the cancel button, which has no use for a target. alert
  // adds the demand for a title text.
  void button(const std::string& path, const Value& v, bool isAction, bool alert) {
    if (!expect(path, v, Value::Kind::Map, "a dictionary")) return;
    const Dictionary& d = *v.dictionary();
    unknownKeys(path, d, {"target", "radius", "title", "color", "blur", "alpha"});
    viewKeys(path, d);
    if (const Value* t = platform::find(&d, "target")) {
      if (expect(path + ".target", *t, Value::Kind::String, "an address text")) {
        // An empty target passes for both buttons. For the action button, "example.com/help" is
        // reported because it has no "://".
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
    // text stays null when the title is missing or is not a dictionary. On an alert that leads to
    // the finding below, in addition to what label may have reported.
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
    // Both flags stay false when the type is missing, of the wrong kind or unknown. The values are
    // then still checked, but nothing is laid out.
    bool alert = false, view = false;
    if (type == nullptr) {
      note(path + ".type", "missing; nothing is shown (use \"view\" or \"popup\")");
    } else if (expect(path + ".type", *type, Value::Kind::String, "\"view\" or \"popup\"")) {
      std::string t = *type->string();
      alert = t == "popup";
      view = t == "view";
      // The lower-case copy serves the message alone: "Popup" is said to be in the wrong case and
      // "banner" to be no type, and neither leads to a layout.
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
        // The background's values have been checked by now even though an alert does not draw it.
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
    // A cancel button of the wrong kind counts as missing here, on top of the finding from button.
    if (view && (cancel == nullptr || !cancel->isDictionary()))
      note(path + ".cancel_button", "missing; the screen cannot be left until the app is restarted",
           false);
    // Layout comes last, so findings about how the texts look follow those about the values they
    // come from.
    if (view) screen(path, d);
    if (alert) alertOnScreen(path, d);
  }

  // The screen as the library builds it, laid out at the screen size: whether each text fits
  // and can be read against what lies behind it.
  void screen(const std::string& path, const Dictionary& ui) {
    // The cast gives null when the factory makes something other than a view restriction, and the
    // method then ends without a finding.
    auto restriction =
        std::dynamic_pointer_cast<ViewRestriction>(UIRestriction::makeRestriction(ui));
    if (!restriction) return;
    auto controller = std::make_shared<RestrictionViewController>();
    // The restriction is set before the view is asked for, and the frame before the layout. The
    // fit tests below measure the laid-out labels, so they would be wrong if made earlier.
    controller->restriction = restriction;
    auto root = controller->view();
    root->setFrame(platform::CGRectMake(0, 0, options_.screenWidth, options_.screenHeight));
    root->layoutIfNeeded();
    // What lies behind the texts: the screen's colour, or the light blur (as good as white).
    const platform::UIColor behind =
        restriction->container && restriction->container->isBlurred
            ? platform::UIColor::whiteColor()
            : (restriction->container ? restriction->container->backgroundColor
                                      : platform::UIColor::whiteColor());
    const std::string onScreen = " at " + size();
    auto label = [&](const char* key, const std::shared_ptr<platform::UILabel>& l,
                     const std::shared_ptr<const LabelModel>& m) {
      // An empty text has nothing to fit or to read. The text and colour come from the model, so
      // defaults set by the library are judged as well.
      if (!l || !m || m->text.empty()) return;
      const std::string at = path + "." + key;
      if (const platform::TextFit fit = platform::fitLabel(*l); fit.truncated)
        warn(at + ".text", "does not fit" + onScreen + ": " + cutShort(fit));
      // The path goes in without ".text", because readable may have to point at the colour key
      // instead.
      readable(at, ui, key, m->textColor, behind, m->font, "the screen's background");
    };
    label("title", controller->titleLabel, restriction->title);
    label("message", controller->messageLabel, restriction->message);
    auto button = [&](const char* key, const std::shared_ptr<platform::UIButton>& b,
                      const std::shared_ptr<const ButtonModel>& m) {
      // A button that is disabled or has no title text is left out of both tests.
      if (!b || !m || !m->enabled || !m->title || m->title->text.empty()) return;
      const std::string at = path + "." + key + ".title";
      const platform::TextFit fit = platform::fitButtonTitle(*b);
      if (fit.truncated)
        warn(at + ".text", "does not fit on its button" + onScreen + ": " + cutShort(fit));
      // The title's settings lie inside the button's dictionary, so that is the parent readable
      // needs in order to find whether a colour was given. An empty one stands in when the button
      // is not a dictionary.
      const Value* buttonValue = platform::find(&ui, key);
      const Dictionary* buttonDict = buttonValue ? buttonValue->dictionary() : nullptr;
      readable(at, buttonDict ? *buttonDict : Dictionary(), "title", m->title->textColor,
               m->backgroundColor, m->title->font, "its button's colour");
    };
    button("action_button", controller->actionButton, restriction->actionButton);
    button("cancel_button", controller->cancelButton, restriction->cancelButton);
  }

  // The alert as the library shows it: one that has no button can never be dismissed; each
  // text must fit in the card on this screen.
  void alertOnScreen(const std::string& path, const Dictionary& ui) {
    auto r = UIRestriction::makeRestriction(ui);
    const std::string action =
        r->actionButton && r->actionButton->title ? r->actionButton->title->text : "";
    const std::string cancel =
        r->cancelButton && r->cancelButton->title ? r->cancelButton->title->text : "";
    // The method goes on after this warning, so the title and message are still measured.
    if (action.empty() && cancel.empty())
      warn(path,
           "the alert has no button (neither button has a title text): it can never be "
           "dismissed and stays until the app is restarted");
    // This alert is built to be measured and is not presented here, hence the null handlers on its
    // actions.
    auto alert = platform::UIAlertController::alertControllerWithTitle(
        r->title ? r->title->text : "", r->message ? r->message->text : "",
        platform::UIAlertControllerStyleAlert);
    // Grows in step with addAction, so the index of a fitted action names the key it came from:
    // with a cancel text alone, entry 0 is the cancel button. A new action needs its path pushed
    // at the same point.
    std::vector<std::string> paths;
    if (!action.empty()) {
      alert->addAction(platform::UIAlertAction::actionWithTitle(
          action, platform::UIAlertActionStyleDefault, nullptr));
      paths.push_back(path + ".action_button.title.text");
    }
    if (!cancel.empty()) {
      alert->addAction(platform::UIAlertAction::actionWithTitle(
          cancel, platform::UIAlertActionStyleCancel, nullptr));
      paths.push_back(path + ".cancel_button.title.text");
    }
    const platform::AlertFit fit =
        platform::fitAlert(*alert, {options_.screenWidth, options_.screenHeight});
    const std::string where = " in the alert at " + size();
    if (fit.title.truncated)
      warn(path + ".title.text", "does not fit" + where + ": " + cutShort(fit.title));
    if (fit.message.truncated)
      warn(path + ".message.text", "does not fit" + where + ": " + cutShort(fit.message));
    // Both lengths bound the loop, so a fit with more actions than paths cannot read past the end.
    for (std::size_t i = 0; i < fit.actions.size() && i < paths.size(); ++i)
      if (fit.actions[i].truncated)
        warn(paths[i], "does not fit on the alert's button at " + size() +
                           ": it is cut short with an ellipsis");
  }

 private:
  std::string size() const {
    return Value(options_.screenWidth).description() + "x" +
           Value(options_.screenHeight).description();
  }

  static std::string cutShort(const platform::TextFit& fit) {
    // No lines at all is a case of its own, since nothing is left to end with an ellipsis. With
    // two lines the text is "2 lines are shown, ending with an ellipsis".
    if (fit.lines == 0) return "there is no room left for it";
    return std::to_string(fit.lines) + (fit.lines == 1 ? " line is" : " lines are") +
           " shown, ending with an ellipsis";
  }

  // Text of colour text over behind must reach WCAG's contrast.
  void readable(const std::string& at, const Dictionary& parent, const char* key,
                const platform::UIColor& text, const platform::UIColor& behind,
                const platform::UIFont& font, const std::string& against) {
    const double size = platform::displayFontSize(font);
    // Boldness is judged by the font's name, with case respected: "Semibold" does not contain
    // "Bold".
    const bool bold = font.fontName.find("Bold") != std::string::npos;
    // Large text has a limit of its own: 18 points is large in any weight, while 16 points is
    // large in bold and not in regular.
    const bool large = size >= 18 || (bold && size >= 14);
    const double need = large ? kMinLargeTextContrast : kMinContrast;
    const double have = contrast(text, behind);
    if (have >= need) return;
    const Value* label = platform::find(&parent, key);
    // The finding points at the colour key when the configuration has one. Otherwise the colour is
    // the library's default and the path stays at the label, as there is no key to name.
    const bool coloured = label && label->dictionary() && label->dictionary()->count("color");
    warn(coloured ? at + ".color" : at,
         "text " + hex(text) + " on " + against + " " + hex(behind) + " has a contrast of " +
             ratio(have) + ", below " + ratio(need) + " (" +
             (large ? "large text" : "text under 18 points, or 14 bold") + "): hard to read");
  }

  CheckOptions options_;
  std::string root_;

 public:
  // Needs a dictionary, as it dereferences without a test; checkConfiguration makes sure of that
  // before calling.
  void answer(const Value& v) {
    const Dictionary& d = *v.dictionary();
    const std::string at = root_ + ".";
    // Only nulls are reported at this level. Unlike in ui, an unknown key passes without a
    // finding.
    for (const auto& [k, e] : d)
      if (e.isNull()) note(at + k, "null; removed when the configuration is stored");
    const Value* frozen = platform::find(&d, "frozen");
    // Stays false when "frozen" is missing or of the wrong kind, so the finding about a missing
    // "ui" needs a real true value.
    bool isFrozen = false;
    if (frozen && expect(at + "frozen", *frozen, Value::Kind::Real, "a number (true or false)"))
      isFrozen = frozen->boolValue();
    const Value* uiValue = platform::find(&d, "ui");
    if (isFrozen && (uiValue == nullptr || !uiValue->isDictionary()))
      note(
          at + "ui",
          "\"frozen\" is true but there is no \"ui\" dictionary; the version is treated as active");
    // "ui" is checked whether or not the version is frozen. One that is not a dictionary gets its
    // own finding here, besides the one above when frozen is true.
    if (uiValue) ui(at + "ui", *uiValue);
    for (const char* key : {"needs_available_fonts", "needs_app_icon"})
      if (const Value* n = platform::find(&d, key))
        expect(at + key, *n, Value::Kind::Real, "a number (true or false)");
  }
};

// Presence decides, not the value, so {"frozen": null} is walked as an answer and its null is
// reported there. A dictionary with none of these keys is checked as a "ui" dictionary at the root
// path.
bool looksLikeAnswer(const Dictionary& d) {
  for (const char* k : {"frozen", "ui", "needs_available_fonts", "needs_app_icon"})
    if (d.count(k)) return true;
  return false;
}

}  // namespace

std::vector<Finding> checkConfiguration(const Value& configuration, const CheckOptions& options,
                                        const std::string& root) {
  Checker c(options, root);
  // This ends the check with a single finding, because the methods below need a dictionary.
  if (!configuration.isDictionary()) {
    c.note(root, kindOf(configuration) +
                     " where a dictionary is expected; the library treats the answer as none");
    return c.findings;
  }
  if (looksLikeAnswer(*configuration.dictionary()))
    c.answer(configuration);
  else
    c.ui(root, configuration);
  return c.findings;
}

std::vector<Finding> checkRules(const Value& rules, const CheckOptions& options) {
  std::vector<Finding> all;
  auto add = [&](const Value& configuration, const std::string& root) {
    auto found = checkConfiguration(configuration, options, root);
    all.insert(all.end(), found.begin(), found.end());
  };
  // A missing list, or one that is not an array, adds nothing, and a rule without a configuration
  // is skipped. Indexes count from zero, so the third rule is reported under
  // $.rules[2].configuration.
  if (const Value* list = rules.find("rules"); list && list->array())
    for (std::size_t i = 0; i < list->array()->size(); ++i)
      if (const Value* config = (*list->array())[i].find("configuration"))
        add(*config, "$.rules[" + std::to_string(i) + "].configuration");
  // The default is checked after the rules, so its findings come last.
  if (const Value* fallback = rules.find("default")) add(*fallback, "$.default");
  return all;
}

}  // namespace kestrova::tools
