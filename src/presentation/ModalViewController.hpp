#pragma once
// A view controller that shows itself in a window of its own, above the host application's
// windows, with its view pinned to the window by constraints, and that takes itself down when
// asked to dismiss while it holds that window. Main thread only.
//
// While shown, the window holds the controller (as its root) and the controller holds the
// window: the two keep each other alive until a hide operation breaks both links. A hide also
// ends the restriction's hold on the controller (ViewRestriction::controller).

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Bundle.hpp"
#include "platform/uikit/NSLayoutConstraint.hpp"
#include "platform/uikit/UIViewController.hpp"
#include "platform/uikit/UIWindow.hpp"
#include "presentation/ViewRestriction.hpp"

namespace kestrova {

class ModalViewController : public platform::UIViewController {
 public:
  // shown: the restriction whose content is shown (a default one when null).
  ModalViewController(std::optional<std::string> nibName,
                      std::shared_ptr<const platform::Bundle> bundle,
                      std::shared_ptr<ViewRestriction> shown = nullptr);
  explicit ModalViewController(const platform::NSCoder& coder);

  // The restriction whose content is shown; a default one until the owner sets it.
  std::shared_ptr<ViewRestriction> restriction;
  // The dedicated window while shown.
  std::shared_ptr<platform::UIWindow> window;
  // Ties the content's top edge to the window's: its constant is the content's offset down.
  std::shared_ptr<platform::NSLayoutConstraint> topConstraint;

  virtual void hide(bool animated, Completion completion);
  virtual void hideAnimated(Completion completion);
  virtual void showInWindow();
  virtual void constrainToWindow(const std::shared_ptr<platform::UIViewController>& controller);

  void viewDidLoad() override;
  void didReceiveMemoryWarning() override;
  // The window was resized with the screen (a desktop window the screen covers): the content's
  // height follows it, so that the screen keeps filling the window.
  void viewWillTransitionToSize(platform::CGSize size) override;
  // While holding its window: hide; otherwise the platform's dismissal.
  void dismissViewControllerAnimated(bool animated, Completion completion) override;

 private:
  void releaseWindowAndResignKey(Completion completion);
};

}  // namespace kestrova
