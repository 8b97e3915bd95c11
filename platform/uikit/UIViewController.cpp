/*
 * Builds a controller's view on demand and keeps the chain of modal presentations. Both
 * constructors register the "view" outlet, through which an interface resource hands its view back
 * while loadView runs. Each presentation is a pair of links, a strong one to the presented
 * controller and a weak one back to its presenter; they are set and cleared together, and no
 * ownership cycle forms between them.
 */
#include "platform/uikit/UIViewController.hpp"

#include "platform/foundation/SystemLog.hpp"
#include "platform/uikit/DisplayObserver.hpp"
#include "platform/uikit/UINib.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "platform/uikit/UIWindow.hpp"

namespace platform {

UIViewController::UIViewController(std::optional<std::string> nibName,
                                   std::shared_ptr<const Bundle> nibBundle)
    : nibName_(std::move(nibName)), nibBundle_(std::move(nibBundle)) {
  registerViewOutlet();
}

UIViewController::UIViewController(const NSCoder& coder) : nibBundle_(coder.bundle) {
  if (const std::string* name = findString(&coder.values, "UINibName")) nibName_ = *name;
  registerViewOutlet();
}

UIViewController::~UIViewController() = default;

void UIViewController::registerViewOutlet() {
  registerOutlet("view", [this](const std::shared_ptr<UIView>& v) {
    if (!v) return false;
    view_ = v;
    return true;
  });
}

std::shared_ptr<UIView> UIViewController::view() {
  // loading_ makes a call from inside loadView return the still unset view instead of recursing
  // without end. It is cleared before viewDidLoad, so an override can use view() freely. A view
  // given through setView beforehand skips this block, viewDidLoad included.
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    if (!view_) view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
    loading_ = false;
    viewDidLoad();
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) {
  view_ = std::move(view);
}

void UIViewController::loadView() {
  if (nibName_) {
    auto bundle = nibBundle_ ? nibBundle_ : Bundle::mainBundle();
    auto nib = UINib::nibWithNibName(*nibName_, bundle);
    std::string error;
    if (!nib->instantiateWithOwner(*this, &error)) {
      nibError_ = error;
      // The outlet may have been connected before the failure; dropping that view lets the empty
      // one below take its place.
      view_.reset();
    } else if (!view_) {
      nibError_ = "the resource connects no view";
    }
  }
  if (!view_) view_ = std::make_shared<UIView>(UIScreen::mainScreen().bounds());
}

std::shared_ptr<UIWindow> UIViewController::hostWindow() const {
  if (view_)
    if (auto w = view_->window()) return w;
  // Presenting does not add the controller's view to a window, so the window is then found by
  // walking up the presenters.
  if (auto p = presentingViewController()) return p->hostWindow();
  return nullptr;
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller,
                                             bool, Completion completion) {
  if (!controller || controller.get() == this) return;
  auto self = sharedAs<UIViewController>();
  auto host = hostWindow();
  if (!self || !host || host->isHidden()) {
    NSLog(
        "Warning: Attempt to present a view controller whose presenter is not in the window "
        "hierarchy");
    return;
  }
  if (presented_ || controller->presentingViewController()) {
    NSLog(
        "Warning: Attempt to present a view controller on a view controller that is already "
        "presenting, or that is already presented");
    return;
  }
  controller->loadViewIfNeeded();
  presented_ = controller;
  controller->presenting_ = self;
  notifyDisplay(DisplayChange::presentationChanged, host.get());
  if (completion) completion();
}

void UIViewController::removePresented() {
  // Unlinked before recursing, with the local keeping the controller alive. If A presents B and B
  // presents C, C is taken off and announced first, then B.
  auto presented = std::move(presented_);
  presented_.reset();
  if (!presented) return;
  presented->removePresented();
  presented->presenting_.reset();
  notifyDisplay(DisplayChange::presentationChanged, nullptr);
}

void UIViewController::dismissViewControllerAnimated(bool, Completion completion) {
  auto self = sharedAs<UIViewController>();  // may be the presenter's last owner
  if (presented_) {
    removePresented();
  } else if (auto presenter = presentingViewController()) {
    presenter->removePresented();
  }
  if (completion) completion();
}

}  // namespace platform
