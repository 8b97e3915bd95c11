#pragma once
// What of a text any backend lays out (kestrova/render/Bounds.hpp), for the platform's fonts and
// sizes.

#include <string_view>

#include "kestrova/render/Bounds.hpp"
#include "platform/uikit/Geometry.hpp"

namespace platform {

struct UIFont;

using kestrova::render::BoundedText;
using kestrova::render::displayFontSize;
using kestrova::render::kMaxLaidOutCharacters;
using kestrova::render::textToLayOut;

double displayFontSize(const UIFont& font);
BoundedText boundedText(std::string_view text, const UIFont& font, CGSize box);
inline BoundedText boundedText(std::string_view text, double fontSize, CGSize box) {
  return kestrova::render::boundedText(text, fontSize, box.width, box.height);
}

}  // namespace platform
