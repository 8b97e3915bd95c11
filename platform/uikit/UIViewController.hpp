#pragma once
// UIViewController: owns a view, loaded on first use from an interface resource (when it has a
// resource name) or made empty; presents and dismisses other controllers modally.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Value.hpp"
#include "platform/uikit/UIResponder.hpp"
#include "platform/uikit/UIView.hpp"

namespace platform {

class UIWindow;

enum UIModalPresentationStyle : int {
  UIModalPresentationAutomatic = -2,
  UIModalPresentationNone = -1,
  UIModalPresentationFullScreen = 0,
  UIModalPresentationPageSheet = 1,
  UIModalPresentationFormSheet = 2,
  UIModalPresentationCurrentContext = 3,
  UIModalPresentationCustom = 4,
  UIModalPresentationOverFullScreen = 5,
  UIModalPresentationOverCurrentContext = 6,
  UIModalPresentationPopover = 7,
};

enum UIModalTransitionStyle : int {
  UIModalTransitionStyleCoverVertical = 0,
  UIModalTransitionStyleFlipHorizontal = 1,
  UIModalTransitionStyleCrossDissolve = 2,
  UIModalTransitionStylePartialCurl = 3,
};

// A keyed archive, as a controller made from a storyboard receives it: "UINibName" names the
// controller's interface resource, found in bundle (the main bundle when none).
struct NSCoder {
  Dictionary values;
  std::shared_ptr<const Bundle> bundle;
};

class UIViewController : public UIResponder {
 public:
  using Completion = std::function<void()>;

  // initWithNibName:bundle: (no bundle: the main bundle).
  explicit UIViewController(std::optional<std::string> nibName = std::nullopt,
                            std::shared_ptr<const Bundle> nibBundle = nullptr);
  // initWithCoder:
  explicit UIViewController(const NSCoder& coder);
  ~UIViewController() override;

  const std::optional<std::string>& nibName() const { return nibName_; }
  const std::shared_ptr<const Bundle>& nibBundle() const { return nibBundle_; }

  // The view, loaded (loadView, then viewDidLoad) on first use.
  std::shared_ptr<UIView> view();
  void setView(std::shared_ptr<UIView> view);
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { (void)view(); }
  // Why the interface resource could not be used, when it could not (the view is then empty).
  const std::string& nibLoadError() const { return nibError_; }

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void didReceiveMemoryWarning() {}
  // The window the controller's view fills is about to take size (the screen was resized).
  virtual void viewWillTransitionToSize(CGSize size) { (void)size; }

  UIModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(UIModalPresentationStyle style) { presentationStyle_ = style; }
  UIModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  void setModalTransitionStyle(UIModalTransitionStyle style) { transitionStyle_ = style; }

  // Presents controller over this one. Refused (with a console line, completion not called)
  // when this controller is not on screen, already presents one, or controller is already
  // presented. The completion runs once the controller is presented.
  virtual void presentViewController(const std::shared_ptr<UIViewController>& controller,
                                     bool animated, Completion completion);
  // Dismisses what this controller presents or, when it presents nothing, this controller
  // from its presenter. The completion runs once that is done (also when there was nothing to
  // dismiss).
  virtual void dismissViewControllerAnimated(bool animated, Completion completion);

  // Retained while presented.
  const std::shared_ptr<UIViewController>& presentedViewController() const { return presented_; }
  // Not retained.
  std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }
  // The window this controller is on screen in: its view's, or its presenter's.
  std::shared_ptr<UIWindow> hostWindow() const;

 protected:
  friend class UIAlertController;
  // Takes what this controller presents off screen, with everything presented above it. The
  // platform's own dismissal: no override of dismissViewControllerAnimated is involved.
  void removePresented();

 private:
  void registerViewOutlet();

  std::optional<std::string> nibName_;
  std::shared_ptr<const Bundle> nibBundle_;
  std::shared_ptr<UIView> view_;
  bool loading_ = false;
  std::string nibError_;
  UIModalPresentationStyle presentationStyle_ = UIModalPresentationAutomatic;
  UIModalTransitionStyle transitionStyle_ = UIModalTransitionStyleCoverVertical;
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
};

}  // namespace platform
