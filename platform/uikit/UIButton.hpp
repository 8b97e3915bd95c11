#pragma once
// UIControl and UIButton: target-action on control events, per-state titles and title
// colours, a title label whose font the caller may set.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UIView.hpp"

namespace platform {

using UIControlState = std::uint32_t;
inline constexpr UIControlState UIControlStateNormal = 0;
inline constexpr UIControlState UIControlStateHighlighted = 1u << 0;
inline constexpr UIControlState UIControlStateDisabled = 1u << 1;
inline constexpr UIControlState UIControlStateSelected = 1u << 2;

using UIControlEvents = std::uint32_t;
inline constexpr UIControlEvents UIControlEventTouchDown = 1u << 0;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1u << 6;
inline constexpr UIControlEvents UIControlEventValueChanged = 1u << 12;
inline constexpr UIControlEvents UIControlEventPrimaryActionTriggered = 1u << 13;

class UIControl : public UIView {
 public:
  struct TargetAction {
    std::weak_ptr<UIResponder> target;  // not retained, as on the platform
    std::string selector;
    UIControlEvents events;
  };

  const char* className() const override { return "UIControl"; }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  UIControlState state() const { return enabled_ ? UIControlStateNormal : UIControlStateDisabled; }

  void addTarget(const std::shared_ptr<UIResponder>& target, std::string selector,
                 UIControlEvents events);
  void removeTarget(const UIResponder* target, const std::string& selector);
  const std::vector<TargetAction>& targetActions() const { return actions_; }
  // Sends the actions registered for any of events to their (still living) targets.
  void sendActionsForControlEvents(UIControlEvents events);

  // A user's tap in the middle of the control, delivered as the system delivers touches: only
  // when the control is enabled and is what the application's topmost window hits there
  // (visible, not covered by another window). True when the tap reached the control.
  bool tap();

 private:
  bool enabled_ = true;
  std::vector<TargetAction> actions_;
};

enum UIButtonType : int { UIButtonTypeCustom = 0, UIButtonTypeSystem = 1 };

struct UIEdgeInsets {
  CGFloat top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const UIEdgeInsets&) const = default;
};

class UIButton : public UIControl {
 public:
  UIButton();
  static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);
  const char* className() const override { return "UIButton"; }

  UIButtonType buttonType() const { return type_; }

  void setTitle(std::optional<std::string> title, UIControlState state);
  // The title for state, else the normal title (as the platform falls back).
  std::optional<std::string> titleForState(UIControlState state) const;
  std::optional<std::string> currentTitle() const { return titleForState(state()); }
  // nullopt: the tint colour of a system button, white for a custom one.
  void setTitleColor(std::optional<UIColor> color, UIControlState state);
  std::optional<UIColor> titleColorForState(UIControlState state) const;
  UIColor currentTitleColor() const;

  // The label that draws the title; always present. Its number of lines (1 unless set) is how
  // many the title may wrap to.
  const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }

  // Space kept free around the title inside the bounds.
  const UIEdgeInsets& contentEdgeInsets() const { return insets_; }
  void setContentEdgeInsets(UIEdgeInsets insets);
  // Where the title is laid out: the bounds less the content insets and, at either end, at
  // least the corner radius, so that a title never runs into a rounded end. Never negative.
  CGRect titleRect() const;
  // What of the current title a backend lays out in titleRect() (see TextLayout.hpp).
  BoundedText displayedTitle() const;

  static UIColor systemTintColor() { return UIColor::initWithRed(0, 122 / 255.0, 1, 1); }

 private:
  UIButtonType type_ = UIButtonTypeCustom;
  std::map<UIControlState, std::string> titles_;
  std::map<UIControlState, UIColor> titleColors_;
  std::shared_ptr<UILabel> titleLabel_;
  UIEdgeInsets insets_{4, 12, 4, 12};
};

}  // namespace platform
