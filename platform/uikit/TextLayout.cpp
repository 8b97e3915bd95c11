/*
 * Lets callers holding a UIFont use the size-based text functions.
 */
#include "platform/uikit/TextLayout.hpp"

#include "platform/uikit/UIFont.hpp"

namespace platform {

double displayFontSize(const UIFont& font) {
  return displayFontSize(font.pointSize);
}

BoundedText boundedText(std::string_view text, const UIFont& font, CGSize box) {
  // Only the point size counts; family and weight never change the bound.
  return boundedText(text, font.pointSize, box);
}

}  // namespace platform
