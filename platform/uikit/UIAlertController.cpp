/*
 * Builds alerts and their actions, and carries out the user's tap on a button. Both types come
 * from factory functions that return shared pointers. A tap by title is turned into a tap by
 * index, which checks the alert and the action before it dismisses anything.
 */
#include "platform/uikit/UIAlertController.hpp"

#include "platform/uikit/UIWindow.hpp"

namespace platform {

std::shared_ptr<UIAlertAction> UIAlertAction::actionWithTitle(std::optional<std::string> title,
                                                              UIAlertActionStyle style,
                                                              Handler handler) {
  std::shared_ptr<UIAlertAction> a(new UIAlertAction());
  a->title_ = std::move(title);
  a->style_ = style;
  a->handler_ = std::move(handler);
  return a;
}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(
    std::optional<std::string> title, std::optional<std::string> message,
    UIAlertControllerStyle preferredStyle) {
  std::shared_ptr<UIAlertController> a(new UIAlertController());
  a->title_ = std::move(title);
  a->message_ = std::move(message);
  a->style_ = preferredStyle;
  a->setModalPresentationStyle(UIModalPresentationOverFullScreen);
  return a;
}

void UIAlertController::addAction(const std::shared_ptr<UIAlertAction>& action) {
  if (!action) return;
  if (action->style() == UIAlertActionStyleCancel)
    for (const auto& a : actions_)
      if (a->style() == UIAlertActionStyleCancel) return;
  actions_.push_back(action);
}

bool UIAlertController::isPresented() const {
  auto presenter = presentingViewController();
  // Both directions of the link must agree, since the presenter may by now present another
  // controller or none.
  if (!presenter || presenter->presentedViewController().get() != this) return false;
  auto window = presenter->hostWindow();
  return window && !window->isHidden();
}

bool UIAlertController::tapAction(std::size_t index) {
  if (index >= actions_.size() || !isPresented()) return false;
  // Dismissal can drop the last outside reference to this alert, so self keeps it, and action its
  // button, alive to the end of the call.
  auto self = sharedAs<UIAlertController>();
  auto action = actions_[index];
  if (!action->isEnabled()) return false;
  if (auto presenter = presentingViewController()) presenter->removePresented();
  // An action without a handler still dismisses the alert and counts as tapped.
  if (const auto& handler = action->handler()) {
    auto call = handler;  // the handler may release the alert and its actions
    call(action);
  }
  return true;
}

// The first action with the title decides: if it is disabled the result is false, even when a
// later one has the same title.
bool UIAlertController::tapActionWithTitle(const std::string& title) {
  for (std::size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i]->title() == title) return tapAction(i);
  return false;
}

}  // namespace platform
