#pragma once
// Auto Layout as far as it is used here: anchors, equality constraints with a multiplier,
// a constant and a priority, installed on a view. The solver (UIView::layoutIfNeeded) handles
// edges, centres and sizes tied to constants or to other views' anchors; constraints that
// conflict with ones of higher priority, or installed earlier, are left unsatisfied.

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/Geometry.hpp"

namespace platform {

class UIView;

enum NSLayoutAttribute : int {
  NSLayoutAttributeNotAnAttribute = 0,
  NSLayoutAttributeLeft = 1,
  NSLayoutAttributeRight = 2,
  NSLayoutAttributeTop = 3,
  NSLayoutAttributeBottom = 4,
  NSLayoutAttributeLeading = 5,
  NSLayoutAttributeTrailing = 6,
  NSLayoutAttributeWidth = 7,
  NSLayoutAttributeHeight = 8,
  NSLayoutAttributeCenterX = 9,
  NSLayoutAttributeCenterY = 10,
};

enum NSLayoutRelation : int { NSLayoutRelationEqual = 0 };

using UILayoutPriority = float;
inline constexpr UILayoutPriority UILayoutPriorityRequired = 1000;

class NSLayoutConstraint {
 public:
  // firstItem.firstAttribute = multiplier * secondItem.secondAttribute + constant; without a
  // second item, firstItem.firstAttribute = constant.
  static std::shared_ptr<NSLayoutConstraint> constraintWithItem(
      const std::shared_ptr<UIView>& firstItem, NSLayoutAttribute firstAttribute,
      NSLayoutRelation relation, const std::shared_ptr<UIView>& secondItem,
      NSLayoutAttribute secondAttribute, CGFloat multiplier, CGFloat constant);

  // Installs each constraint on the closest common ancestor of its items.
  static void activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& list);
  static void deactivateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& list);

  // The items are not retained, as on the platform.
  std::shared_ptr<UIView> firstItem() const { return first_.lock(); }
  std::shared_ptr<UIView> secondItem() const { return second_.lock(); }
  NSLayoutAttribute firstAttribute() const { return firstAttribute_; }
  NSLayoutAttribute secondAttribute() const { return secondAttribute_; }
  NSLayoutRelation relation() const { return relation_; }
  CGFloat multiplier() const { return multiplier_; }

  CGFloat constant() const { return constant_; }
  void setConstant(CGFloat constant) { constant_ = constant; }
  UILayoutPriority priority() const { return priority_; }
  void setPriority(UILayoutPriority priority) { priority_ = priority; }
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

  // Installed on a view (by addConstraint(s): or activation).
  bool isActive() const { return !installedOn_.expired(); }
  std::shared_ptr<UIView> installedOn() const { return installedOn_.lock(); }

 private:
  friend class UIView;
  friend struct LayoutSolver;
  NSLayoutConstraint() = default;
  std::weak_ptr<UIView> first_, second_;
  // The items' addresses, for the solver to find them by without taking references; they
  // mean something only while the item lives.
  const UIView* firstAddress_ = nullptr;
  const UIView* secondAddress_ = nullptr;
  NSLayoutAttribute firstAttribute_ = NSLayoutAttributeNotAnAttribute;
  NSLayoutAttribute secondAttribute_ = NSLayoutAttributeNotAnAttribute;
  NSLayoutRelation relation_ = NSLayoutRelationEqual;
  CGFloat multiplier_ = 1;
  CGFloat constant_ = 0;
  UILayoutPriority priority_ = UILayoutPriorityRequired;
  std::string identifier_;
  std::weak_ptr<UIView> installedOn_;
};

// An anchor names one attribute of one view; constraints are made between anchors of one kind.
template <class Kind>
class NSLayoutAnchor {
 public:
  NSLayoutAnchor(std::weak_ptr<UIView> item, NSLayoutAttribute attribute)
      : item_(std::move(item)), attribute_(attribute) {}

  std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const Kind& anchor,
                                                              CGFloat constant = 0) const {
    return NSLayoutConstraint::constraintWithItem(item_.lock(), attribute_, NSLayoutRelationEqual,
                                                  anchor.item_.lock(), anchor.attribute_, 1,
                                                  constant);
  }

  std::shared_ptr<UIView> item() const { return item_.lock(); }
  NSLayoutAttribute attribute() const { return attribute_; }

 protected:
  std::weak_ptr<UIView> item_;
  NSLayoutAttribute attribute_;
};

class NSLayoutXAxisAnchor : public NSLayoutAnchor<NSLayoutXAxisAnchor> {
  using NSLayoutAnchor::NSLayoutAnchor;
};

class NSLayoutYAxisAnchor : public NSLayoutAnchor<NSLayoutYAxisAnchor> {
  using NSLayoutAnchor::NSLayoutAnchor;
};

class NSLayoutDimension : public NSLayoutAnchor<NSLayoutDimension> {
 public:
  using NSLayoutAnchor::constraintEqualToAnchor;
  using NSLayoutAnchor::NSLayoutAnchor;

  std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(CGFloat constant) const {
    return NSLayoutConstraint::constraintWithItem(item_.lock(), attribute_, NSLayoutRelationEqual,
                                                  nullptr, NSLayoutAttributeNotAnAttribute, 1,
                                                  constant);
  }
  std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutDimension& anchor,
                                                              CGFloat multiplier,
                                                              CGFloat constant) const {
    return NSLayoutConstraint::constraintWithItem(item_.lock(), attribute_, NSLayoutRelationEqual,
                                                  anchor.item(), anchor.attribute(), multiplier,
                                                  constant);
  }
};

}  // namespace platform
