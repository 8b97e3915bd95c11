#pragma once
// UIVisualEffectView with a blur effect: what lies behind it, blurred, under its content view.

#include <memory>
#include <optional>

#include "platform/uikit/UIColor.hpp"
#include "platform/uikit/UIView.hpp"

namespace platform {

enum UIBlurEffectStyle : int {
  UIBlurEffectStyleExtraLight = 0,
  UIBlurEffectStyleLight = 1,
  UIBlurEffectStyleDark = 2,
  UIBlurEffectStyleRegular = 4,
  UIBlurEffectStyleProminent = 5,
};

struct UIBlurEffect {
  UIBlurEffectStyle style = UIBlurEffectStyleLight;
  static UIBlurEffect effectWithStyle(UIBlurEffectStyle style) { return {style}; }
  bool operator==(const UIBlurEffect&) const = default;
};

// How a blur of that style is drawn off the device: a translucent wash over what lies below.
UIColor blurWashColor(UIBlurEffectStyle style);

class UIVisualEffectView : public UIView {
 public:
  explicit UIVisualEffectView(std::optional<UIBlurEffect> effect = std::nullopt);
  const char* className() const override { return "UIVisualEffectView"; }

  const std::optional<UIBlurEffect>& effect() const { return effect_; }
  void setEffect(std::optional<UIBlurEffect> effect);
  // Subviews go here; it always fills the effect view.
  std::shared_ptr<UIView> contentView();

 private:
  std::optional<UIBlurEffect> effect_;
  std::shared_ptr<UIView> content_;
};

}  // namespace platform
