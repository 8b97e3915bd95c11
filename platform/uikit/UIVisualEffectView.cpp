/*
 * Keeps a view's blur effect, maps each blur style to a translucent colour, and creates the
 * content view, sized to the effect view, when it is first asked for.
 */
#include "platform/uikit/UIVisualEffectView.hpp"

namespace platform {

UIColor blurWashColor(UIBlurEffectStyle style) {
  switch (style) {
    case UIBlurEffectStyleExtraLight:
      return {0.97, 0.97, 0.97, 0.85};
    case UIBlurEffectStyleDark:
      return {0.11, 0.11, 0.12, 0.72};
    case UIBlurEffectStyleRegular:
      return {0.95, 0.95, 0.96, 0.6};
    case UIBlurEffectStyleProminent:
      return {0.98, 0.98, 0.98, 0.75};
    case UIBlurEffectStyleLight:
      break;
  }
  // Light ends up here, and so does a value outside the enum, such as 3.
  return {1, 1, 1, 0.7};
}

UIVisualEffectView::UIVisualEffectView(std::optional<UIBlurEffect> effect) : effect_(effect) {}

void UIVisualEffectView::setEffect(std::optional<UIBlurEffect> effect) {
  effect_ = effect;
  record("effect");
}

std::shared_ptr<UIView> UIVisualEffectView::contentView() {
  if (!content_) {
    // Made on first use: the effect view must already be owned for the content to join it.
    content_ = std::make_shared<UIView>(bounds());
    content_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                  UIViewAutoresizingFlexibleHeight);
    // The mask set above is the view's own setup, so it is wiped from the record of what callers
    // set.
    content_->clearRecordedProperties();
    addSubview(content_);
  }
  return content_;
}

}  // namespace platform
