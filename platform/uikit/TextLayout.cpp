/*
 * Estimates from the font size how many characters a box could show, cuts the text there on a
 * character boundary, and appends an ellipsis to what was cut.
 */
#include "platform/uikit/TextLayout.hpp"

#include <algorithm>
#include <cmath>

#include "platform/uikit/UIFont.hpp"

namespace platform {
namespace {

constexpr double kMinLineAdvance = 1.0;    // em
constexpr double kMinGlyphAdvance = 0.15;  // em

}  // namespace

double displayFontSize(const UIFont& font) {
  const double size = font.pointSize > 0 && std::isfinite(font.pointSize) ? font.pointSize : 17;
  return std::min(size, 1000.0);
}

BoundedText boundedText(std::string_view text, const UIFont& font, CGSize box) {
  const double size = displayFontSize(font);
  const double width = std::isfinite(box.width) ? std::max(box.width, 0.0) : 0;
  const double height = std::isfinite(box.height) ? std::max(box.height, 0.0) : 0;
  // At size 20, a box 310 wide and 50 high gives floor(2.5) + 1 = 3 lines of floor(103.3) + 2 =
  // 105 characters, so 315 in all.
  const double lines = std::floor(height / (size * kMinLineAdvance)) + 1;
  const double perLine = std::floor(width / (size * kMinGlyphAdvance)) + 2;  // + the line feed
  // The cap is applied while still in double, because converting a huge product to size_t would be
  // undefined.
  const double bound = std::min(lines * perLine, double(kMaxLaidOutCharacters));
  const auto limit = static_cast<std::size_t>(bound);
  // Count characters (UTF-8 lead bytes) up to the limit; cut before the first one past it.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut waits for one more lead byte, so a text of exactly limit characters comes back
    // whole.
    if (characters == limit) return {text.substr(0, i), true};
    ++characters;
  }
  return {text, false};
}

std::string textToLayOut(const BoundedText& bounded) {
  std::string out(bounded.text);
  if (bounded.cut) out += "\u2026";
  return out;
}

}  // namespace platform
