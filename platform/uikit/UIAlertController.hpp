#pragma once
// UIAlertController and UIAlertAction: a system alert with a title, a message and buttons.
// When the user taps a button, the platform dismisses the alert from its presenter and then
// calls the button's handler; tapAction stands in for that tap.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIViewController.hpp"

namespace platform {

enum UIAlertControllerStyle : int {
  UIAlertControllerStyleActionSheet = 0,
  UIAlertControllerStyleAlert = 1,
};

enum UIAlertActionStyle : int {
  UIAlertActionStyleDefault = 0,
  UIAlertActionStyleCancel = 1,
  UIAlertActionStyleDestructive = 2,
};

class UIAlertAction {
 public:
  using Handler = std::function<void(const std::shared_ptr<UIAlertAction>& action)>;

  static std::shared_ptr<UIAlertAction> actionWithTitle(std::optional<std::string> title,
                                                        UIAlertActionStyle style, Handler handler);

  const std::optional<std::string>& title() const { return title_; }
  UIAlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // Retained by the action.
  const Handler& handler() const { return handler_; }

 private:
  UIAlertAction() = default;
  std::optional<std::string> title_;
  UIAlertActionStyle style_ = UIAlertActionStyleDefault;
  bool enabled_ = true;
  Handler handler_;
};

class UIAlertController : public UIViewController {
 public:
  static std::shared_ptr<UIAlertController> alertControllerWithTitle(
      std::optional<std::string> title, std::optional<std::string> message,
      UIAlertControllerStyle preferredStyle);

  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& message() const { return message_; }
  UIAlertControllerStyle preferredStyle() const { return style_; }

  // Buttons in the order added. An alert takes one cancel button: a second is ignored.
  void addAction(const std::shared_ptr<UIAlertAction>& action);
  const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }

  // Whether the alert is on screen: presented from a controller in a visible window.
  bool isPresented() const;
  // The user taps the button at index (in actions() order): when the alert is on screen and
  // the button enabled, the alert is dismissed and then the handler called. True when tapped.
  bool tapAction(std::size_t index);
  // The same for the first button with that title.
  bool tapActionWithTitle(const std::string& title);

 private:
  UIAlertController() = default;
  std::optional<std::string> title_, message_;
  UIAlertControllerStyle style_ = UIAlertControllerStyleAlert;
  std::vector<std::shared_ptr<UIAlertAction>> actions_;
};

}  // namespace platform
