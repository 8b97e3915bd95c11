/*
 * Stores a label's text, font, colour, alignment and line count; each setter writes its field
 * first and then calls record with the property's name. Both constructors start from the 17-point
 * system font with default user interaction off.
 */
#include "platform/uikit/UILabel.hpp"

namespace platform {

UILabel::UILabel() : font_(UIFont::systemFontOfSize(17)) {
  setDefaultUserInteractionEnabled(false);
}
UILabel::UILabel(CGRect frame) : UIView(frame), font_(UIFont::systemFontOfSize(17)) {
  setDefaultUserInteractionEnabled(false);
}

void UILabel::setText(std::string text) {
  text_ = std::move(text);
  record("text");
}

void UILabel::setFont(UIFont font) {
  font_ = std::move(font);
  record("font");
}

void UILabel::setTextColor(UIColor color) {
  textColor_ = color;
  record("textColor");
}

void UILabel::setTextAlignment(NSTextAlignment alignment) {
  alignment_ = alignment;
  record("textAlignment");
}

void UILabel::setNumberOfLines(int lines) {
  lines_ = lines;
  record("numberOfLines");
}

}  // namespace platform
