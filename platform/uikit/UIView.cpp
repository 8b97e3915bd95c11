/*
 * Keeps a tree of views and the constraints installed on them. Property setters store the value,
 * then call record, which logs the property name and notifies the display; edits to the tree
 * notify it directly. A superview holds its subviews strongly while the link upward is weak, so a
 * parent and child do not keep each other alive. Frames are relative to the superview, so
 * frameInRoot adds origins on the way up and hitTest subtracts them on the way down.
 */
#include "platform/uikit/UIView.hpp"

#include <algorithm>

#include "platform/uikit/DisplayObserver.hpp"
#include "platform/uikit/UIWindow.hpp"

namespace platform {

void CALayer::setCornerRadius(CGFloat radius) {
  cornerRadius_ = radius;
  owner_.record("layer.cornerRadius");
}

void CALayer::setMasksToBounds(bool masks) {
  masksToBounds_ = masks;
  owner_.record("layer.masksToBounds");
}

UIView::UIView() = default;
UIView::UIView(CGRect frame) : frame_(frame) {}
UIView::~UIView() = default;

void UIView::record(std::string property) {
  if (recorded_.capacity() == 0) recorded_.reserve(8);  // a view set up at all sets several
  // At the limit the oldest name is dropped, so hasRecorded can return false for a property set
  // long ago.
  if (recorded_.size() >= kMaxRecorded) recorded_.erase(recorded_.begin());
  recorded_.push_back(std::move(property));
  notifyDisplay(DisplayChange::viewChanged, this);
}

bool UIView::hasRecorded(const std::string& property) const {
  return std::find(recorded_.begin(), recorded_.end(), property) != recorded_.end();
}

void UIView::setFrame(CGRect frame) {
  frame_ = frame;
  record("frame");
}

void UIView::setBackgroundColor(std::optional<UIColor> color) {
  backgroundColor_ = color;
  record("backgroundColor");
}

void UIView::setAlpha(CGFloat alpha) {
  alpha_ = alpha;
  record("alpha");
}

void UIView::setHidden(bool hidden) {
  hidden_ = hidden;
  record("hidden");
}

void UIView::setUserInteractionEnabled(bool enabled) {
  userInteractionEnabled_ = enabled;
  record("userInteractionEnabled");
}

void UIView::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
  translatesMask_ = translates;
  record("translatesAutoresizingMaskIntoConstraints");
}

void UIView::setAutoresizingMask(UIViewAutoresizing mask) {
  autoresizing_ = mask;
  record("autoresizingMask");
}

void UIView::setAccessibilityIdentifier(std::string identifier) {
  identifier_ = std::move(identifier);
  record("accessibilityIdentifier");
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
  // Refusing itself and its own ancestors keeps the tree free of cycles, which would make the
  // upward walks endless.
  if (!view || view.get() == this || isDescendantOfView(*view)) return;
  auto keep = view;  // it may be held only by its old superview
  // Detaching first keeps a view out of two lists; adding it again to the same parent moves it to
  // the end.
  keep->removeFromSuperview();
  keep->superview_ = selfWeak();
  subviews_.push_back(keep);
  notifyDisplay(DisplayChange::viewChanged, this);
}

void UIView::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& list = parent->subviews_;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v.get() == this; });
  if (it == list.end()) return;
  auto keep = *it;  // this view must outlive the erase
  list.erase(it);
  notifyDisplay(DisplayChange::viewChanged, parent.get());
}

std::shared_ptr<UIWindow> UIView::window() const {
  // The walk starts at the superview, so a window does not find itself.
  for (auto v = superview(); v; v = v->superview())
    if (auto w = std::dynamic_pointer_cast<UIWindow>(v)) return w;
  return nullptr;
}

bool UIView::isDescendantOfView(const UIView& view) const {
  for (const UIView* v = this; v != nullptr;) {
    // Compared before moving up, so a view counts as its own descendant.
    if (v == &view) return true;
    auto parent = v->superview_.lock();
    v = parent.get();
  }
  return false;
}

std::shared_ptr<UIView> UIView::viewWithAccessibilityIdentifier(const std::string& identifier) {
  // Depth first, itself before its subviews: among duplicates the first in that order wins.
  if (identifier_ == identifier) return sharedAs<UIView>();
  for (const auto& sub : subviews_)
    if (auto found = sub->viewWithAccessibilityIdentifier(identifier)) return found;
  return nullptr;
}

void UIView::addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
  if (!constraint) return;
  // A constraint is listed on one view at a time, so installing it here takes it off the previous
  // one.
  if (!constraint->installedOn_.expired())
    if (auto old = constraint->installedOn(); old && old.get() != this)
      old->removeConstraint(constraint);
  if (std::find(constraints_.begin(), constraints_.end(), constraint) != constraints_.end()) return;
  constraint->installedOn_ = selfWeak();
  constraints_.push_back(constraint);
}

void UIView::addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
  for (const auto& c : constraints)
    addConstraint(c);
}

void UIView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
  auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
  if (it == constraints_.end()) return;
  (*it)->installedOn_.reset();
  constraints_.erase(it);
}

CGRect UIView::frameInRoot() const {
  CGRect r = frame_;
  auto parent = superview();
  if (!parent) return {{0, 0}, frame_.size};
  for (auto v = parent; v; v = v->superview()) {
    // With the root at (10, 20), its child at (5, 5) and this view at (1, 2) in that child, the
    // origin becomes (6, 7).
    if (!v->superview()) break;  // the root's own origin is its position in its container
    r.origin.x += v->frame_.origin.x;
    r.origin.y += v->frame_.origin.y;
  }
  return r;
}

std::shared_ptr<UIView> UIView::hitTest(CGPoint point) {
  if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01) return nullptr;
  // Failing here also rules out the subviews, so a part sticking out of its parent gets no hit.
  if (!CGRectContainsPoint(bounds(), point)) return nullptr;
  // Later subviews count as being in front, so the last added is asked first.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    const auto& sub = *it;
    // A point of (30, 40) becomes (20, 30) for a subview at (10, 10).
    CGPoint local{point.x - sub->frame_.origin.x, point.y - sub->frame_.origin.y};
    if (auto hit = sub->hitTest(local)) return hit;
  }
  return sharedAs<UIView>();
}

}  // namespace platform
