#include "platform/uikit/UIVisualEffectView.hpp"

namespace platform {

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
    content_->clearRecordedProperties();
    addSubview(content_);
  }
  return content_;
}

}  // namespace platform
