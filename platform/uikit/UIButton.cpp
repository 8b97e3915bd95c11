/*
 * Implements target and action dispatch, simulated taps, and button titles and colours kept per
 * control state. A tap first checks that a touch at the control's centre would land on it, then
 * sends the touch-down actions followed by the touch-up ones. Title and colour lookups fall back
 * from the requested state to the normal one. The property setters also pass the name of what
 * changed to record.
 */
#include "platform/uikit/UIButton.hpp"

#include <algorithm>

#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIWindow.hpp"

namespace platform {

void UIControl::setEnabled(bool enabled) {
  enabled_ = enabled;
  record("enabled");
}

void UIControl::addTarget(const std::shared_ptr<UIResponder>& target, std::string selector,
                          UIControlEvents events) {
  // The same target and selector share one entry whose event masks are merged, so a repeated
  // registration does not make the action run twice for one event.
  for (auto& a : actions_)
    if (a.target.lock() == target && a.selector == selector) {
      a.events |= events;
      return;
    }
  actions_.push_back({target, std::move(selector), events});
}

// An empty selector removes all entries of the target. A null target matches entries whose target
// no longer exists.
void UIControl::removeTarget(const UIResponder* target, const std::string& selector) {
  std::erase_if(actions_, [&](const TargetAction& a) {
    return a.target.lock().get() == target && (selector.empty() || a.selector == selector);
  });
}

void UIControl::sendActionsForControlEvents(UIControlEvents events) {
  // The action may take down the screen that holds this control: keep it and its targets
  // alive until every action has been sent.
  auto self = sharedAs<UIView>();
  // The calls to make are collected first, because an action may add or remove targets, which
  // would invalidate a loop over actions_.
  std::vector<std::pair<std::shared_ptr<UIResponder>, std::string>> due;
  for (const auto& a : actions_)
    if (a.events & events)
      if (auto target = a.target.lock()) due.emplace_back(std::move(target), a.selector);
  for (const auto& [target, selector] : due)
    target->sendAction(selector, self);
}

bool UIControl::tap() {
  if (!enabled_) return false;
  {
    // The window is only needed to find where the touch lands; the action may release it.
    auto win = window();
    if (!win) return false;
    const CGRect inRoot = frameInRoot();
    const CGRect wf = win->frame();
    // frameInRoot() is relative to the window, while hitTest takes screen coordinates: a centre of
    // (40, 20) in a window at (100, 50) becomes (140, 70).
    const CGPoint centre{wf.origin.x + CGRectGetMidX(inRoot), wf.origin.y + CGRectGetMidY(inRoot)};
    auto hit = UIApplication::sharedApplication().hitTest(centre);
    // The touch may land on a view inside the control, so descendants count. A view covering the
    // centre makes the tap fail.
    if (!hit || !hit->isDescendantOfView(*this)) return false;
  }
  sendActionsForControlEvents(UIControlEventTouchDown);
  // Both events go in one mask, so an entry registered for both is called once.
  sendActionsForControlEvents(UIControlEventTouchUpInside | UIControlEventPrimaryActionTriggered);
  return true;
}

UIButton::UIButton() : titleLabel_(std::make_shared<UILabel>()) {
  titleLabel_->setFont(UIFont::systemFontOfSize(15));
  titleLabel_->setTextAlignment(NSTextAlignmentCenter);
  // Drops anything recorded while setting these defaults, so a new label does not look as if it
  // had been customised.
  titleLabel_->clearRecordedProperties();
}

void UIButton::setContentEdgeInsets(UIEdgeInsets insets) {
  insets_ = insets;
  record("contentEdgeInsets");
}

// Keeps the title clear of rounded corners by using the larger of inset and radius on each side.
// With bounds of 100 by 40, a corner radius of 30 and side insets of 10, the radius is limited to
// 20 and the title is 60 wide.
CGRect UIButton::titleRect() const {
  const CGRect b = bounds();
  const double radius =
      std::clamp(layer().cornerRadius(), 0.0, std::min(b.size.width, b.size.height) / 2);
  const double left = std::max(insets_.left, radius), right = std::max(insets_.right, radius);
  const double width = std::max(0.0, b.size.width - left - right);
  const double height = std::max(0.0, b.size.height - insets_.top - insets_.bottom);
  return CGRectMake(left, insets_.top, width, height);
}

// Searches titles_ directly because the result is a view into the stored string; the copy returned
// by titleForState would be gone by then. The result must not be used after that title is changed
// or erased.
BoundedText UIButton::displayedTitle() const {
  auto it = titles_.find(state());
  if (it == titles_.end()) it = titles_.find(UIControlStateNormal);
  if (it == titles_.end()) return {};
  return boundedText(it->second, titleLabel_->font(), titleRect().size);
}

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
  auto b = std::make_shared<UIButton>();
  b->type_ = type;
  return b;
}

void UIButton::setTitle(std::optional<std::string> title, UIControlState state) {
  // No title erases the entry, so the state falls back to the normal title again, whereas an empty
  // string is kept as a title of its own.
  if (title)
    titles_[state] = std::move(*title);
  else
    titles_.erase(state);
  record("title[" + std::to_string(state) + "]");
}

std::optional<std::string> UIButton::titleForState(UIControlState state) const {
  if (auto it = titles_.find(state); it != titles_.end()) return it->second;
  if (auto it = titles_.find(UIControlStateNormal); it != titles_.end()) return it->second;
  return std::nullopt;
}

void UIButton::setTitleColor(std::optional<UIColor> color, UIControlState state) {
  if (color)
    titleColors_[state] = *color;
  else
    titleColors_.erase(state);
  record("titleColor[" + std::to_string(state) + "]");
}

std::optional<UIColor> UIButton::titleColorForState(UIControlState state) const {
  if (auto it = titleColors_.find(state); it != titleColors_.end()) return it->second;
  if (auto it = titleColors_.find(UIControlStateNormal); it != titleColors_.end())
    return it->second;
  return std::nullopt;
}

// Tries the current state, then the normal one, and only then the default for the button's type,
// so there is always a colour to draw with.
UIColor UIButton::currentTitleColor() const {
  if (auto c = titleColorForState(state())) return *c;
  return type_ == UIButtonTypeSystem ? systemTintColor() : UIColor::whiteColor();
}

}  // namespace platform
