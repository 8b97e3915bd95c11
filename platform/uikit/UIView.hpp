#pragma once
// UIView: a rectangle in its superview with a background colour, an opacity, a layer and
// subviews, laid out by the constraints installed on it and its ancestors. Every property that
// a caller sets is also recorded by name, in order, so that what was set can be read back.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/Geometry.hpp"
#include "platform/uikit/NSLayoutConstraint.hpp"
#include "platform/uikit/UIColor.hpp"
#include "platform/uikit/UIResponder.hpp"

namespace platform {

class UIWindow;

using UIViewAutoresizing = unsigned;
inline constexpr UIViewAutoresizing UIViewAutoresizingNone = 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleWidth = 1u << 1;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleHeight = 1u << 4;

// CALayer, as far as views use it: rounded corners and clipping.
class CALayer {
 public:
  CGFloat cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(CGFloat radius);
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool masks);

 private:
  friend class UIView;
  explicit CALayer(UIView& owner) : owner_(owner) {}
  UIView& owner_;
  CGFloat cornerRadius_ = 0;
  bool masksToBounds_ = false;
};

class UIView : public UIResponder {
 public:
  UIView();
  explicit UIView(CGRect frame);
  ~UIView() override;

  // The class name as the platform would report it ("UIView", "UILabel", ...).
  virtual const char* className() const { return "UIView"; }

  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame);
  CGRect bounds() const { return {{0, 0}, frame_.size}; }

  // nullopt: no background (drawn as clear).
  const std::optional<UIColor>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<UIColor> color);
  CGFloat alpha() const { return alpha_; }
  void setAlpha(CGFloat alpha);
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool hidden);
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled);
  bool clipsToBounds() const { return layer_.masksToBounds(); }
  void setClipsToBounds(bool clips) { layer_.setMasksToBounds(clips); }
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
  // Only flexible width and height together are modelled: while the mask is translated into
  // constraints, such a view fills its superview's bounds.
  UIViewAutoresizing autoresizingMask() const { return autoresizing_; }
  void setAutoresizingMask(UIViewAutoresizing mask);
  const std::string& accessibilityIdentifier() const { return identifier_; }
  void setAccessibilityIdentifier(std::string identifier);

  CALayer& layer() { return layer_; }
  const CALayer& layer() const { return layer_; }

  // Hierarchy. A subview is owned by its superview; the superview is not owned by it.
  void addSubview(const std::shared_ptr<UIView>& view);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }
  // The window the view is in, if any.
  virtual std::shared_ptr<UIWindow> window() const;
  bool isDescendantOfView(const UIView& view) const;
  // This view or the first descendant (depth first) with that accessibility identifier.
  std::shared_ptr<UIView> viewWithAccessibilityIdentifier(const std::string& identifier);

  // Constraints installed on this view (owned by it).
  void addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
  void addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
  void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
  const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const {
    return constraints_;
  }

  NSLayoutXAxisAnchor leadingAnchor() { return {selfWeak(), NSLayoutAttributeLeading}; }
  NSLayoutXAxisAnchor trailingAnchor() { return {selfWeak(), NSLayoutAttributeTrailing}; }
  NSLayoutXAxisAnchor leftAnchor() { return {selfWeak(), NSLayoutAttributeLeft}; }
  NSLayoutXAxisAnchor rightAnchor() { return {selfWeak(), NSLayoutAttributeRight}; }
  NSLayoutXAxisAnchor centerXAnchor() { return {selfWeak(), NSLayoutAttributeCenterX}; }
  NSLayoutYAxisAnchor topAnchor() { return {selfWeak(), NSLayoutAttributeTop}; }
  NSLayoutYAxisAnchor bottomAnchor() { return {selfWeak(), NSLayoutAttributeBottom}; }
  NSLayoutYAxisAnchor centerYAnchor() { return {selfWeak(), NSLayoutAttributeCenterY}; }
  NSLayoutDimension widthAnchor() { return {selfWeak(), NSLayoutAttributeWidth}; }
  NSLayoutDimension heightAnchor() { return {selfWeak(), NSLayoutAttributeHeight}; }

  // Lays out the whole hierarchy this view belongs to (from its topmost ancestor), now.
  void layoutIfNeeded();
  // Layout passes run with this view as the topmost ancestor.
  std::size_t layoutPassCount() const { return layoutPasses_; }

  // The view's frame in the coordinates of its topmost ancestor (its window, if it has one).
  CGRect frameInRoot() const;
  // The deepest visible, interactive view at point (in this view's coordinates), or nullptr.
  virtual std::shared_ptr<UIView> hitTest(CGPoint point);

  // Names of the properties set through the API, in order ("backgroundColor", "alpha",
  // "layer.cornerRadius", "title[0]", ...); at most kMaxRecorded, oldest dropped first.
  static constexpr std::size_t kMaxRecorded = 256;
  const std::vector<std::string>& recordedProperties() const { return recorded_; }
  bool hasRecorded(const std::string& property) const;
  void clearRecordedProperties() { recorded_.clear(); }

 protected:
  friend class CALayer;
  friend class UIWindow;
  friend struct LayoutSolver;
  void record(std::string property);
  // This view, not retained; empty while it is not owned by a shared_ptr.
  const std::weak_ptr<UIView>& selfWeak() {
    if (self_.expired()) self_ = sharedAs<UIView>();  // kept once owned: taking it costs
    return self_;
  }
  // Frame change by layout (not recorded).
  void setLayoutFrame(CGRect frame) { frame_ = frame; }
  void setDefaultAutoresizingMask(UIViewAutoresizing mask) { autoresizing_ = mask; }
  // A kind's own defaults (not recorded).
  void setDefaultUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  void setDefaultHidden(bool hidden) { hidden_ = hidden; }

 private:
  CGRect frame_;
  std::optional<UIColor> backgroundColor_;
  CGFloat alpha_ = 1;
  bool hidden_ = false;
  bool userInteractionEnabled_ = true;
  bool translatesMask_ = true;
  UIViewAutoresizing autoresizing_ = UIViewAutoresizingNone;
  std::string identifier_;
  CALayer layer_{*this};
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
  std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
  std::vector<std::string> recorded_;
  std::size_t layoutPasses_ = 0;
  std::weak_ptr<UIView> self_;
};

}  // namespace platform
