/*
 * Turns the configuration structs back into dictionaries and JSON text. Each toDictionary overload
 * builds on those of its nested parts, from Configuration through UI down to labels and buttons,
 * and leaves out most values that equal their defaults. Colours and numbers that carry their
 * source text are written with that text while it still reads back as the current value, and are
 * formatted anew otherwise. The functions keep no shared state.
 */
#include "kestrova/config/Write.hpp"

#include <charconv>
#include <cmath>

#include "kestrova/base/JSON.hpp"
#include "kestrova/config/Read.hpp"
#include "kestrova/config/Text.hpp"

namespace kestrova::config {
namespace {

using base::Dictionary;
using base::Value;

// The shortest decimal text that strtod reads back as d.
std::string shortest(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, ec == std::errc() ? end : buf);
}

// The kept text wins only while it parses to c, so changing the colour without clearing the text
// yields fresh hex and not the stale spelling.
std::string colorText(const Color& c) {
  if (!c.text.empty() && colorFromHex(c.text) == c) return c.text;
  return hexText(c);
}

std::string alphaText(const View& v) {
  if (!v.alphaText.empty())
    if (const auto read = decimalNumber(v.alphaText); read && sameNumber(*read, v.alpha))
      return v.alphaText;
  return shortest(v.alpha);
}

// A text whose floatValue is d (d itself a 32-bit float widened, as floatValue gives).
std::string leadingNumberText(const std::string& text, double d) {
  if (!text.empty() && sameNumber(floatValue(text), d)) return text;
  if (std::isinf(d)) return d > 0 ? "1e39" : "-1e39";  // past the float range: infinity
  if (std::isnan(d)) return "0";
  return shortest(d);
}

// Shared by labels, buttons and plain views; an absent key stands for no blur or an alpha of 1.
void putView(Dictionary& d, const View& v) {
  if (v.isBlurred) d["blur"] = true;
  if (!sameNumber(v.alpha, 1.0)) d["alpha"] = alphaText(v);
}

}  // namespace

Dictionary toDictionary(const View& view) {
  Dictionary d;
  putView(d, view);
  if (!(view.backgroundColor == Color::white())) d["color"] = colorText(view.backgroundColor);
  return d;
}

Dictionary toDictionary(const Label& label) {
  Dictionary d;
  putView(d, label);
  // Either colour differing from its default writes the key, but the value is textColor: black
  // text on a non-white background still puts black here.
  if (!(label.textColor == Color::black() && label.backgroundColor == Color::white()))
    d["color"] = colorText(label.textColor);
  if (!label.text.empty()) d["text"] = label.text;
  if (label.font)
    d["font"] = Dictionary{{"name", label.font->name},
                           {"size", leadingNumberText(label.font->sizeText, label.font->size)}};
  return d;
}

Dictionary toDictionary(const Button& button) {
  Dictionary d;
  putView(d, button);
  // For a button the same key holds the background colour, not the text colour as in a label.
  if (!(button.backgroundColor == Color::white())) d["color"] = colorText(button.backgroundColor);
  if (!button.target.empty()) d["target"] = button.target;
  if (!sameNumber(button.cornerRadius, 0))
    d["radius"] = leadingNumberText(button.radiusText, button.cornerRadius);
  if (!(button.title == Label())) d["title"] = toDictionary(button.title);
  return d;
}

Dictionary toDictionary(const UI& ui) {
  Dictionary d;
  if (ui.type == UIType::view) d["type"] = "view";
  if (ui.type == UIType::popup) d["type"] = "popup";
  if (!(ui.background == View())) d["background"] = toDictionary(ui.background);
  if (!(ui.title == Label())) d["title"] = toDictionary(ui.title);
  if (!(ui.message == Label())) d["message"] = toDictionary(ui.message);
  // A button the configuration describes is there even when it holds nothing.
  if (ui.actionButton.enabled) d["action_button"] = toDictionary(ui.actionButton);
  if (ui.cancelButton.enabled) d["cancel_button"] = toDictionary(ui.cancelButton);
  return d;
}

Dictionary toDictionary(const Configuration& configuration) {
  // Written even when false, unlike the two flags below.
  Dictionary d{{kFrozenKey, configuration.frozen}};
  if (configuration.ui) d[kUIKey] = toDictionary(*configuration.ui);
  if (configuration.needsAvailableFonts) d[kNeedsAvailableFontsKey] = true;
  if (configuration.needsAppIcon) d[kNeedsAppIconKey] = true;
  return d;
}

std::string toJSON(const UI& ui) {
  // If serialization fails the result is an empty object, which keeps the text that
  // toJSON(Configuration) splices it into well formed.
  return base::JSONSerialization::write(toDictionary(ui), nullptr).value_or("{}");
}

// Joined by hand, so members keep a fixed order. Frozen comes first unconditionally, which lets
// each later member start with a comma. Its key is a literal here but kFrozenKey in toDictionary,
// so the two must change together.
std::string toJSON(const Configuration& configuration) {
  std::string out = configuration.frozen ? "{\"frozen\":true" : "{\"frozen\":false";
  if (configuration.ui) out += std::string(",\"") + kUIKey + "\":" + toJSON(*configuration.ui);
  if (configuration.needsAvailableFonts)
    out += std::string(",\"") + kNeedsAvailableFontsKey + "\":true";
  if (configuration.needsAppIcon) out += std::string(",\"") + kNeedsAppIconKey + "\":true";
  return out + "}";
}

}  // namespace kestrova::config
