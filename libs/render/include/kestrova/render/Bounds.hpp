#pragma once
// What of a text any backend lays out: never more than its box can show. A label's text may
// come from the network (a 300,000-character title, a 40,000-character word); laying all of it
// out would cost the main thread seconds for lines nobody can see, so every backend lays out
// the same bounded prefix and draws an ellipsis where it was cut. Header-only: the platform's
// description of the screen bounds its texts with the same rule, without the text layout.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::render {

// The font size a backend draws with: the font's, or 17 when it is not a positive number;
// at most 1000.
inline double displayFontSize(double pointSize) {
  const double size = pointSize > 0 && std::isfinite(pointSize) ? pointSize : 17;
  return std::min(size, 1000.0);
}

// The most characters laid out for one box, whatever its size.
inline constexpr std::size_t kMaxLaidOutCharacters = 8192;

struct BoundedText {
  std::string_view text;  // a prefix of the text, whole UTF-8 sequences
  bool cut = false;       // true when text is shorter than the whole
};

// The prefix of text that a box could show at most in a font of that size (as displayFontSize
// gives it): every line the box can hold (lines at least 1 em apart, one more for a line cut by
// the box's edge), every line filled with characters 0.15 em wide (narrower than any visible
// glyph), a line feed each; never more than kMaxLaidOutCharacters. What lies beyond it can
// never be on screen.
inline BoundedText boundedText(std::string_view text, double fontSize, double boxWidth,
                               double boxHeight) {
  constexpr double kMinLineAdvance = 1.0;    // em
  constexpr double kMinGlyphAdvance = 0.15;  // em
  const double size = displayFontSize(fontSize);
  const double width = std::isfinite(boxWidth) ? std::max(boxWidth, 0.0) : 0;
  const double height = std::isfinite(boxHeight) ? std::max(boxHeight, 0.0) : 0;
  const double lines = std::floor(height / (size * kMinLineAdvance)) + 1;
  const double perLine = std::floor(width / (size * kMinGlyphAdvance)) + 2;  // + the line feed
  const double bound = std::min(lines * perLine, double(kMaxLaidOutCharacters));
  const auto limit = static_cast<std::size_t>(bound);
  // Count characters (UTF-8 lead bytes) up to the limit; cut before the first one past it.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == limit) return {text.substr(0, i), true};
    ++characters;
  }
  return {text, false};
}

// The text a backend lays out for a bounded one: the prefix, followed by an ellipsis when it
// was cut (the backend's own ellipsizing hides it again when the prefix overflows the box).
inline std::string textToLayOut(const BoundedText& bounded) {
  std::string out(bounded.text);
  if (bounded.cut) out += "\u2026";
  return out;
}

}  // namespace kestrova::render
