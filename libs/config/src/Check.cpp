/*
 * Checks a configuration by reading it with a findings list and then judging how each ui would
 * look on screen. check picks the reader for a whole answer or for a bare ui; the reader reports
 * on keys and values, then calls back through afterUI, where Rules adds its findings to the same
 * list. Rules judges the typed UI and uses the raw dictionary only to choose the path a finding
 * names. Whether a text fits comes from the TextFitter; with none, contrast is still judged, from
 * the fonts the labels name.
 */
#include "kestrova/config/Check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "kestrova/config/Text.hpp"

namespace kestrova::config {
namespace {

using base::Dictionary;
using base::Value;

// Holds no "Bold", so readable treats a label that falls back to it as regular weight.
constexpr const char* kSystemFontName = ".SFUI-Regular";

// WCAG 2's relative luminance of an sRGB colour.
double luminance(const Color& c) {
  // Undoes the sRGB transfer curve: 0.5 becomes about 0.214. The clamp keeps a component outside 0
  // to 1 from pushing the luminance out of that range.
  auto linear = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so black gives 0 and white gives 1.
  return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

// "4.50:1", whatever the process locale (a host may have set one with a decimal comma).
std::string ratio(double r) {
  char buf[32];
  // Rounds down, so that a ratio just under the limit is never printed as the limit itself: 4.499
  // gives "4.49:1", not "4.50:1".
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, std::floor(r * 100) / 100, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "?:1";
  return std::string(buf, end) + ":1";
}

std::string cutShort(const TextFit& fit) {
  if (fit.lines == 0) return "there is no room left for it";
  return std::to_string(fit.lines) + (fit.lines == 1 ? " line is" : " lines are") +
         " shown, ending with an ellipsis";
}

// The rules about what a ui looks like on screen, run once the reader has read it.
class Rules {
 public:
  // Keeps references only; check makes one for each ui and drops it after the call.
  Rules(const CheckOptions& options, TextFitter* fitter, std::vector<Finding>& out)
      : options_(options), fitter_(fitter), out_(out) {}

  // A cancel button counts as enabled once the reader has met a dictionary for it, so a
  // "cancel_button" of another kind is reported as missing here too. An unknown type gets no rule.
  void ui(const std::string& path, const UI& ui, const Dictionary& raw) {
    if (ui.type == UIType::view && !ui.cancelButton.enabled)
      out_.push_back({path + ".cancel_button",
                      "missing; the screen cannot be left until the app is restarted", false});
    if (ui.type == UIType::view) screen(path, ui, raw);
    if (ui.type == UIType::popup) alert(path, ui);
  }

 private:
  // Sets the fourth member of Finding, which the other findings leave at its default.
  void warn(const std::string& path, std::string message) {
    out_.push_back({path, std::move(message), false, true});
  }

  std::string size() const {
    return Value(options_.screenWidth).description() + "x" +
           Value(options_.screenHeight).description();
  }

  // The font a label is drawn in when no fitter says: the one named, if it exists, else the
  // system font of size 16.
  TextFit drawn(const Label& label) const {
    // On the system font path fontSize is not assigned and keeps TextFit's own default.
    TextFit fit;
    fit.fontName = kSystemFontName;
    // With no fontExists to ask, a named font is taken to exist.
    if (label.font && (!options_.fontExists || options_.fontExists(label.font->name))) {
      const double s = label.font->size;
      // A size of zero, below zero, infinite or NaN becomes 17, and a larger one is capped: "0"
      // gives 17, "2000" gives 1000.
      fit.fontSize = std::min(s > 0 && std::isfinite(s) ? s : 17, 1000.0);
      fit.fontName = label.font->name;
    }
    return fit;
  }

  // The screen as the library builds it, laid out at the screen size: whether each text fits
  // and can be read against what lies behind it.
  void screen(const std::string& path, const UI& ui, const Dictionary& raw) {
    // The four drawn fonts must stand in the order of ScreenFit's members, or one text would be
    // judged by the font of another.
    const ScreenFit fit =
        fitter_ ? fitter_->fitScreen(ui, options_.screenWidth, options_.screenHeight)
                : ScreenFit{drawn(ui.title), drawn(ui.message), drawn(ui.actionButton.title),
                            drawn(ui.cancelButton.title)};
    // What lies behind the texts: the screen's colour, or the light blur (as good as white).
    const Color behind = ui.background.isBlurred ? Color::white() : ui.background.backgroundColor;
    const std::string onScreen = " at " + size();
    // The key serves twice: for the path in the finding and to look the label up in the raw
    // dictionary.
    auto label = [&](const char* key, const Label& m, const TextFit& f) {
      if (m.text.empty()) return;
      const std::string at = path + "." + key;
      if (f.truncated) warn(at + ".text", "does not fit" + onScreen + ": " + cutShort(f));
      readable(at, raw, key, m.textColor, behind, f, "the screen's background");
    };
    label("title", ui.title, fit.title);
    label("message", ui.message, fit.message);
    // A button's title is read against the button's own colour, not the screen's, and its raw
    // label lies one level deeper.
    auto button = [&](const char* key, const Button& m, const TextFit& f) {
      if (!m.enabled || m.title.text.empty()) return;
      const std::string at = path + "." + key + ".title";
      if (f.truncated)
        warn(at + ".text", "does not fit on its button" + onScreen + ": " + cutShort(f));
      const Value* buttonValue = base::find(&raw, key);
      const Dictionary* buttonDict = buttonValue ? buttonValue->dictionary() : nullptr;
      // The conditional makes a temporary dictionary, a copy or an empty one, that lives only
      // until readable returns.
      readable(at, buttonDict ? *buttonDict : Dictionary(), "title", m.title.textColor,
               m.backgroundColor, f, "its button's colour");
    };
    button("action_button", ui.actionButton, fit.actionTitle);
    button("cancel_button", ui.cancelButton, fit.cancelTitle);
  }

  // The alert as the library shows it: one that has no button can never be dismissed; each
  // text must fit in the card on this screen.
  void alert(const std::string& path, const UI& ui) {
    // For an alert the title texts alone decide which buttons there are; enabled is not looked at.
    const std::string& action = ui.actionButton.title.text;
    const std::string& cancel = ui.cancelButton.title.text;
    if (action.empty() && cancel.empty())
      warn(path,
           "the alert has no button (neither button has a title text): it can never be "
           "dismissed and stays until the app is restarted");
    if (!fitter_) return;
    // Action first, then cancel, leaving out a button without text. The loop below pairs these
    // with fit.actions by index: with only a cancel title, index 0 is the cancel button.
    std::vector<std::string> paths;
    if (!action.empty()) paths.push_back(path + ".action_button.title.text");
    if (!cancel.empty()) paths.push_back(path + ".cancel_button.title.text");
    const AlertFit fit = fitter_->fitAlert(ui, options_.screenWidth, options_.screenHeight);
    const std::string where = " in the alert at " + size();
    if (fit.title.truncated)
      warn(path + ".title.text", "does not fit" + where + ": " + cutShort(fit.title));
    if (fit.message.truncated)
      warn(path + ".message.text", "does not fit" + where + ": " + cutShort(fit.message));
    for (std::size_t i = 0; i < fit.actions.size() && i < paths.size(); ++i)
      if (fit.actions[i].truncated)
        warn(paths[i], "does not fit on the alert's button at " + size() +
                           ": it is cut short with an ellipsis");
  }

  // Text of colour text over behind must reach WCAG's contrast.
  void readable(const std::string& at, const Dictionary& parent, const char* key, const Color& text,
                const Color& behind, const TextFit& font, const std::string& against) {
    const double fontSize = font.fontSize;
    // Case matters: a name with "SemiBold" counts as bold, one with "Semibold" does not.
    const bool bold = font.fontName.find("Bold") != std::string::npos;
    // At 16 points a bold text is large and a regular one is not.
    const bool large = fontSize >= 18 || (bold && fontSize >= 14);
    const double need = large ? kMinLargeTextContrast : kMinContrast;
    const double have = contrast(text, behind);
    if (have >= need) return;
    const Value* label = base::find(&parent, key);
    // Names the colour key only when the label has one; otherwise the colour is a default and the
    // finding points at the label.
    const bool coloured = label && label->dictionary() && label->dictionary()->count("color");
    warn(coloured ? at + ".color" : at,
         "text " + hexText(text) + " on " + against + " " + hexText(behind) +
             " has a contrast of " + ratio(have) + ", below " + ratio(need) + " (" +
             (large ? "large text" : "text under 18 points, or 14 bold") + "): hard to read");
  }

  const CheckOptions& options_;
  // May be null: screen then falls back to drawn, and alert stops after its button rule.
  TextFitter* fitter_;
  std::vector<Finding>& out_;
};

}  // namespace

// The order of the two colours does not matter. The 0.05 keeps the divisor above zero; equal
// colours give 1, and black with white gives 1.05 / 0.05 = 21.
double contrast(const Color& a, const Color& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<Finding> check(const Value& configuration, const CheckOptions& options,
                           TextFitter* fitter, const std::string& root) {
  std::vector<Finding> findings;
  const Dictionary* d = configuration.dictionary();
  // Nothing can be read from another kind, so this is the only finding.
  if (d == nullptr) {
    findings.push_back({root,
                        kindOf(configuration) +
                            " where a dictionary is expected; the library treats the "
                            "answer as none",
                        true});
    return findings;
  }
  ReadOptions read;
  read.fontExists = options.fontExists;
  read.fontsWhere = options.fontsWhere;
  // The out passed in is the findings list below, so a ui's screen rules follow the reader's own
  // findings about that ui.
  read.afterUI = [&](const std::string& path, const UI& ui, const Dictionary& raw,
                     std::vector<Finding>& out) { Rules(options, fitter, out).ui(path, ui, raw); };
  // {"type": "view"} has none of an answer's keys and is read as a bare ui; so is an empty
  // dictionary, which is then reported for its missing type. The typed result is dropped, as only
  // the findings matter here.
  if (isAnswer(*d))
    readConfiguration(*d, &findings, read, root);
  else
    readUI(*d, &findings, read, root);
  return findings;
}

}  // namespace kestrova::config
