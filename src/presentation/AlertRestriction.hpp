#pragma once
// A restriction shown as an alert, presented from a window of its own.

#include <memory>
#include <utility>
#include <vector>

#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIWindow.hpp"
#include "restriction/UIRestriction.hpp"

namespace kestrova {

class AlertRestriction : public UIRestriction {
 public:
  AlertRestriction() = default;
  explicit AlertRestriction(const platform::Dictionary& ui) : UIRestriction(ui) {}
  explicit AlertRestriction(config::UI&& ui) : UIRestriction(std::move(ui)) {}

  // The alert made by the last display. Its buttons refer back to this restriction without
  // owning it.
  std::shared_ptr<platform::UIAlertController> alert;

  // Shows a new alert, with a button for each non-empty button title, in a new window, and
  // sets isRestrictionDisplayed. Main thread only.
  void display() override;

  // The windows this restriction's alerts are presented from. Each is kept while its alert is
  // up, and hidden and released once a button has been pressed; while any is kept, the
  // restriction keeps itself alive, so that its alert works whatever the current restriction.
  const std::vector<std::shared_ptr<platform::UIWindow>>& alertWindows() const { return windows_; }

 private:
  void actionButtonPressed();
  void cancelButtonPressed();
  void releaseClosedWindows();

  std::vector<std::shared_ptr<platform::UIWindow>> windows_;
};

// Presents alert from a plain, clear view controller in a new window one level above the
// platform's alert level, made key and visible; returns that window, which nothing else keeps.
std::shared_ptr<platform::UIWindow> show(const std::shared_ptr<platform::UIAlertController>& alert);

}  // namespace kestrova
