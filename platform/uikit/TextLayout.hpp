#pragma once
// What of a text any backend lays out: never more than its box can show. A label's text may
// come from the network (a 300,000-character title, a 40,000-character word); laying all of it
// out would cost the main thread seconds for lines nobody can see, so every backend lays out
// the same bounded prefix and draws an ellipsis where it was cut.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/uikit/Geometry.hpp"

namespace platform {

struct UIFont;

// The font size a backend draws with: the font's, or 17 when it is not a positive number;
// at most 1000.
double displayFontSize(const UIFont& font);

// The most characters laid out for one box, whatever its size.
inline constexpr std::size_t kMaxLaidOutCharacters = 8192;

struct BoundedText {
  std::string_view text;  // a prefix of the text, whole UTF-8 sequences
  bool cut = false;       // true when text is shorter than the whole
};

// The prefix of text that a box of size could show at most in font: every line the box can hold
// (lines at least 1 em apart, one more for a line cut by the box's edge), every line filled with
// characters 0.15 em wide (narrower than any visible glyph), a line feed each; never more than
// kMaxLaidOutCharacters. What lies beyond it can never be on screen.
BoundedText boundedText(std::string_view text, const UIFont& font, CGSize box);

// The text a backend lays out for a bounded one: the prefix, followed by an ellipsis when it
// was cut (the backend's own ellipsizing hides it again when the prefix overflows the box).
std::string textToLayOut(const BoundedText& bounded);

}  // namespace platform
