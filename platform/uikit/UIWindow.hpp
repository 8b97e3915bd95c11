#pragma once
// UIWindow: a view that the application shows on screen, at a level, with a root view
// controller whose view fills it. A window is hidden until made visible; visible windows join
// the application's window list, which does not keep them alive: the window's owner does, and
// a window that is released leaves the screen.

#include <cstddef>
#include <memory>

#include "platform/uikit/UIView.hpp"

namespace platform {

class UIViewController;

using UIWindowLevel = CGFloat;
inline constexpr UIWindowLevel UIWindowLevelNormal = 0;
inline constexpr UIWindowLevel UIWindowLevelStatusBar = 1000;
inline constexpr UIWindowLevel UIWindowLevelAlert = 2000;

class UIWindow : public UIView {
 public:
  // The main screen's bounds.
  UIWindow();
  explicit UIWindow(CGRect frame);
  ~UIWindow() override;
  const char* className() const override { return "UIWindow"; }

  UIWindowLevel windowLevel() const { return level_; }
  void setWindowLevel(UIWindowLevel level);

  // Retained. Setting it loads the controller's view and installs it in the window (removing
  // the previous root's view); none removes it.
  const std::shared_ptr<UIViewController>& rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<UIViewController> controller);
  // The controller on top: the root, or the last one presented over it.
  std::shared_ptr<UIViewController> topViewController() const;

  void setHidden(bool hidden) override;
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  // The platform's notification that the window stopped being key. Sending it directly, as
  // callers may, is recorded and changes nothing else.
  void resignKeyWindow();
  std::size_t resignKeyWindowCount() const { return resignKeyCount_; }

  std::shared_ptr<UIWindow> window() const override;
  // A controller presented over the root covers the whole window and takes its touches.
  std::shared_ptr<UIView> hitTest(CGPoint point) override;

 private:
  UIWindowLevel level_ = UIWindowLevelNormal;
  std::shared_ptr<UIViewController> root_;
  std::size_t resignKeyCount_ = 0;
};

}  // namespace platform
