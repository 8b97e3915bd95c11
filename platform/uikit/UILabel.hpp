#pragma once
// UILabel: text drawn in a font and a colour, aligned and wrapped in its frame.

#include <string>

#include "platform/uikit/TextLayout.hpp"
#include "platform/uikit/UIFont.hpp"
#include "platform/uikit/UIView.hpp"

namespace platform {

enum NSTextAlignment : int {
  NSTextAlignmentLeft = 0,
  NSTextAlignmentCenter = 1,
  NSTextAlignmentRight = 2,
  NSTextAlignmentJustified = 3,
  NSTextAlignmentNatural = 4,
};

class UILabel : public UIView {
 public:
  UILabel();
  explicit UILabel(CGRect frame);
  const char* className() const override { return "UILabel"; }

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const UIFont& font() const { return font_; }
  void setFont(UIFont font);
  const UIColor& textColor() const { return textColor_; }
  void setTextColor(UIColor color);
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment alignment);
  // 0: as many lines as the text needs.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int lines);
  // What of the text a backend lays out in the label's bounds (see TextLayout.hpp).
  BoundedText displayedText() const { return boundedText(text_, font_, bounds().size); }

 private:
  std::string text_;
  UIFont font_;
  UIColor textColor_ = UIColor::blackColor();
  NSTextAlignment alignment_ = NSTextAlignmentNatural;
  int lines_ = 1;
};

}  // namespace platform
