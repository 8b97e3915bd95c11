/*
 * Links a window to the application's window list, to display observers and to its root
 * controller's view. Showing, hiding and becoming key update the application first and notify
 * observers afterwards. Entering the list or becoming key needs a shared_ptr to the window, so
 * those steps are skipped for a window that has no such owner.
 */
#include "platform/uikit/UIWindow.hpp"

#include "platform/uikit/DisplayObserver.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "platform/uikit/UIViewController.hpp"

namespace platform {

UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen().bounds()) {}

UIWindow::UIWindow(CGRect frame) : UIView(frame) {
  setDefaultHidden(true);
}

UIWindow::~UIWindow() {
  // The last shared_ptr is already gone, so the window is identified by its raw address.
  UIApplication::sharedApplication().windowDidHide(this);
  notifyDisplay(DisplayChange::windowHidden, this);
}

void UIWindow::setWindowLevel(UIWindowLevel level) {
  level_ = level;
  record("windowLevel");
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  record("rootViewController");
  if (controller == root_) return;
  // An old view that was never loaded is not loaded just to be removed, and one that has since
  // moved to another superview is left there.
  if (root_ && root_->isViewLoaded()) {
    auto old = root_->view();
    if (old->superview().get() == this) old->removeFromSuperview();
  }
  root_ = std::move(controller);
  if (!root_) return;
  auto view = root_->view();
  // The fields are written directly so that this sizing is not recorded as set by a caller.
  if (view->translatesMask_) {
    view->frame_ = bounds();
    view->autoresizing_ = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  }
  addSubview(view);
}

std::shared_ptr<UIViewController> UIWindow::topViewController() const {
  auto top = root_;
  while (top && top->presentedViewController())
    top = top->presentedViewController();
  return top;
}

void UIWindow::setHidden(bool hidden) {
  UIView::setHidden(hidden);
  auto& app = UIApplication::sharedApplication();
  if (hidden)
    app.windowDidHide(this);
  else if (auto self = sharedAs<UIWindow>())
    app.windowDidShow(self);
  notifyDisplay(hidden ? DisplayChange::windowHidden : DisplayChange::windowShown, this);
}

void UIWindow::makeKeyAndVisible() {
  record("makeKeyAndVisible");
  // Bypasses setHidden, which would send windowShown a second time.
  setDefaultHidden(false);
  if (auto self = sharedAs<UIWindow>()) {
    auto& app = UIApplication::sharedApplication();
    app.windowDidShow(self);
    app.windowDidBecomeKey(self);
    notifyDisplay(DisplayChange::windowShown, this);
    notifyDisplay(DisplayChange::windowBecameKey, this);
  }
}

void UIWindow::makeKeyWindow() {
  record("makeKeyWindow");
  if (auto self = sharedAs<UIWindow>()) {
    UIApplication::sharedApplication().windowDidBecomeKey(self);
    notifyDisplay(DisplayChange::windowBecameKey, this);
  }
}

bool UIWindow::isKeyWindow() const {
  return UIApplication::sharedApplication().keyWindow().get() == this;
}

void UIWindow::resignKeyWindow() {
  record("resignKeyWindow");
  ++resignKeyCount_;
}

std::shared_ptr<UIWindow> UIWindow::window() const {
  return std::const_pointer_cast<UIWindow>(sharedAs<UIWindow>());
}

std::shared_ptr<UIView> UIWindow::hitTest(CGPoint point) {
  if (isHidden() || !isUserInteractionEnabled() || alpha() < 0.01) return nullptr;
  if (!CGRectContainsPoint(bounds(), point)) return nullptr;
  auto top = topViewController();
  // The presented controller's view itself is returned, without a search among its subviews or a
  // test of its bounds.
  if (top && top != root_) return top->view();
  return UIView::hitTest(point);
}

}  // namespace platform
