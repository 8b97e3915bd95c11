/*
 * Shows a view controller as the root of its own window and takes it down again. showInWindow()
 * makes the window, pins the view to it and moves the view from below the screen to the top
 * through topConstraint. Both ways of hiding clear the window's root and finish in
 * releaseWindowAndResignKey(), which drops the window and the restriction's link back to this
 * controller.
 */
#include "presentation/ModalViewController.hpp"

#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "presentation/RestrictionViewController.hpp"

namespace kestrova {

using platform::CGRectGetHeight;
using platform::UIColor;

// A null shown is replaced by an empty ViewRestriction, so restriction is set from the start.
ModalViewController::ModalViewController(std::optional<std::string> nibName,
                                         std::shared_ptr<const platform::Bundle> bundle,
                                         std::shared_ptr<ViewRestriction> shown)
    : UIViewController(std::move(nibName), std::move(bundle)),
      restriction(shown ? std::move(shown) : std::make_shared<ViewRestriction>()) {}

ModalViewController::ModalViewController(const platform::NSCoder& coder)
    : UIViewController(coder), restriction(std::make_shared<ViewRestriction>()) {}

void ModalViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
}

void ModalViewController::didReceiveMemoryWarning() {
  UIViewController::didReceiveMemoryWarning();
}

// The height is pinned to a constant and does not follow the window, so it is rewritten for the
// new size. The constraint is recognised by having the view as first item and no second item.
void ModalViewController::viewWillTransitionToSize(platform::CGSize size) {
  UIViewController::viewWillTransitionToSize(size);
  if (!window || !isViewLoaded()) return;
  const auto content = view();
  for (const auto& c : window->constraints())
    if (c->firstItem() == content && c->firstAttribute() == platform::NSLayoutAttributeHeight &&
        !c->secondItem())
      c->setConstant(size.height);
}

void ModalViewController::showInWindow() {
  window = std::make_shared<platform::UIWindow>();
  // The controller now holds the window and the window its root controller; clearing the root in
  // hide() or hideAnimated() breaks that cycle.
  window->setRootViewController(sharedAs<platform::UIViewController>());
  window->setBackgroundColor(UIColor::clearColor());
  window->makeKeyAndVisible();
  constrainToWindow(sharedAs<platform::UIViewController>());
  // constrainToWindow() must have run, since it creates topConstraint. On a screen 800 points high
  // the first layout puts the view's top at 800, and the later one brings it to 0.
  if (topConstraint)
    topConstraint->setConstant(CGRectGetHeight(platform::UIScreen::mainScreen().bounds()));
  window->layoutIfNeeded();
  if (topConstraint) topConstraint->setConstant(0);
  if (window) {
    window->setBackgroundColor(UIColor::clearColor());
    window->layoutIfNeeded();
  }
}

void ModalViewController::constrainToWindow(
    const std::shared_ptr<platform::UIViewController>& controller) {
  if (!window || !controller) return;
  auto content = controller->view();
  // Otherwise the constraints derived from the autoresizing mask would conflict with those added
  // below.
  content->setTranslatesAutoresizingMaskIntoConstraints(false);
  topConstraint = content->topAnchor().constraintEqualToAnchor(window->topAnchor());
  // A fixed height instead of a bottom anchor lets topConstraint move the view without squeezing
  // it.
  auto height =
      content->heightAnchor().constraintEqualToConstant(CGRectGetHeight(window->bounds()));
  auto leading = content->leadingAnchor().constraintEqualToAnchor(window->leadingAnchor());
  auto trailing = content->trailingAnchor().constraintEqualToAnchor(window->trailingAnchor());
  window->addConstraints({topConstraint, height, leading, trailing});
}

void ModalViewController::hide(bool animated, Completion completion) {
  if (animated) {
    hideAnimated(std::move(completion));
    return;
  }
  auto self = sharedAs<ModalViewController>();  // the window may hold the last reference
  if (window) window->setRootViewController(nullptr);
  releaseWindowAndResignKey(std::move(completion));
}

void ModalViewController::hideAnimated(Completion completion) {
  // Holds this controller while the root is cleared, which may drop the window's reference to it.
  auto self = sharedAs<ModalViewController>();
  if (topConstraint) topConstraint->setConstant(CGRectGetHeight(view()->bounds()));
  if (window) {
    window->setBackgroundColor(UIColor::clearColor());
    window->layoutIfNeeded();
    window->setRootViewController(nullptr);
  }
  releaseWindowAndResignKey(std::move(completion));
}

// Callers must hold a strong reference to this controller, because dropping the window and the
// restriction's pointer can release the others. The completion runs last, when both are already
// gone.
void ModalViewController::releaseWindowAndResignKey(Completion completion) {
  window.reset();
  // Taken down, this screen is no longer its restriction's: neither keeps the other alive.
  if (restriction && restriction->controller.get() == this) restriction->controller.reset();
  auto windows = platform::UIApplication::sharedApplication().windows();
  if (!windows.empty()) windows.back()->resignKeyWindow();
  if (completion) completion();
}

// Routes the ordinary dismissal call to hide() while the controller has its own window; without
// one it was presented the usual way and the base class handles it.
void ModalViewController::dismissViewControllerAnimated(bool animated, Completion completion) {
  if (window)
    hide(animated, std::move(completion));
  else
    UIViewController::dismissViewControllerAnimated(animated, std::move(completion));
}

}  // namespace kestrova
