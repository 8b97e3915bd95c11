/*
 * Shows a restriction as an alert in its own window and takes it down after a button press.
 * display() builds the alert, keeps its window and enters the restriction in a process-wide list
 * that owns it while windows remain. A button press dismisses the alert, after which
 * releaseClosedWindows() drops the finished windows and, with the last one, the list entry.
 */
#include "presentation/AlertRestriction.hpp"

#include <algorithm>

#include "facade/Logger.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIScreen.hpp"

namespace kestrova {

namespace {

// Restrictions with an alert up. Never destroyed: an alert on screen at exit is still
// reachable.
std::vector<std::shared_ptr<AlertRestriction>>& restrictionsOnScreen() {
  static auto* list = new std::vector<std::shared_ptr<AlertRestriction>>();
  return *list;
}

// Returns a reference, so the fallback must be a static string that outlives the call.
const std::string& textOf(const std::shared_ptr<const LabelModel>& m) {
  static const std::string empty;
  return m ? m->text : empty;
}

const std::string& titleOf(const std::shared_ptr<const ButtonModel>& m) {
  static const std::string empty;
  return m ? textOf(m->title) : empty;
}

}  // namespace

std::shared_ptr<platform::UIWindow> show(
    const std::shared_ptr<platform::UIAlertController>& alert) {
  const platform::CGRect bounds = platform::UIScreen::mainScreen().bounds();
  auto window = std::make_shared<platform::UIWindow>(bounds);
  auto root = std::make_shared<platform::UIViewController>();
  root->view()->setBackgroundColor(platform::UIColor::clearColor());
  window->setRootViewController(root);
  window->setWindowLevel(platform::UIWindowLevelAlert + 1.0);
  window->makeKeyAndVisible();
  // The window is made visible first, because a controller can present only once its view is in a
  // window.
  root->presentViewController(alert, true, nullptr);
  return window;
}

void AlertRestriction::display() {
  Logger::info("Alert restriction will display");
  alert = platform::UIAlertController::alertControllerWithTitle(
      textOf(title), textOf(message), platform::UIAlertControllerStyleAlert);

  // Null when no shared_ptr owns this object; the buttons then do nothing and the list gets no
  // entry.
  auto self = std::static_pointer_cast<AlertRestriction>(weak_from_this().lock());
  // A strong capture would form a cycle: the restriction owns the alert, which owns its actions
  // and their handlers.
  std::weak_ptr<AlertRestriction> weak = self;
  if (const std::string& text = titleOf(actionButton); !text.empty())
    alert->addAction(platform::UIAlertAction::actionWithTitle(
        text, platform::UIAlertActionStyleDefault, [weak](const auto&) {
          if (auto r = weak.lock()) r->actionButtonPressed();
        }));
  if (const std::string& text = titleOf(cancelButton); !text.empty())
    alert->addAction(platform::UIAlertAction::actionWithTitle(
        text, platform::UIAlertActionStyleCancel, [weak](const auto&) {
          if (auto r = weak.lock()) r->cancelButtonPressed();
        }));

  // Appended, not assigned: a second display while an alert is still up must not release the first
  // one's window.
  windows_.push_back(show(alert));
  if (self) {
    auto& onScreen = restrictionsOnScreen();
    if (std::find(onScreen.begin(), onScreen.end(), self) == onScreen.end())
      onScreen.push_back(self);
  }
  isRestrictionDisplayed = true;
}

void AlertRestriction::actionButtonPressed() {
  if (actionButton && !actionButton->target.empty())
    platform::UIApplication::sharedApplication().openURL(actionButton->target);
  // Dismissal has to come before releaseClosedWindows(), which keeps any window whose root still
  // presents something.
  if (alert) alert->dismissViewControllerAnimated(true, nullptr);
  isRestrictionDisplayed = false;
  releaseClosedWindows();
}

void AlertRestriction::cancelButtonPressed() {
  if (alert) alert->dismissViewControllerAnimated(true, nullptr);
  isRestrictionDisplayed = false;
  releaseClosedWindows();
}

// A window whose alert is gone would stay over the host application, invisible, and take its
// touches: hide and release it.
void AlertRestriction::releaseClosedWindows() {
  std::erase_if(windows_, [](const std::shared_ptr<platform::UIWindow>& w) {
    const auto& root = w->rootViewController();
    if (root && root->presentedViewController()) return false;
    w->setHidden(true);
    return true;
  });
  if (!windows_.empty()) return;
  // The list may hold the last lasting reference. The button handler's locked pointer keeps this
  // object alive until the press returns, so a new caller must hold one too.
  std::erase_if(restrictionsOnScreen(),
                [this](const std::shared_ptr<AlertRestriction>& r) { return r.get() == this; });
}

}  // namespace kestrova
