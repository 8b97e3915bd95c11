#pragma once
// A restriction shown as a full-screen screen in a window of its own.

#include <memory>
#include <utility>

#include "restriction/UIRestriction.hpp"

namespace kestrova {

class RestrictionViewController;

class ViewRestriction : public UIRestriction {
 public:
  ViewRestriction() = default;
  explicit ViewRestriction(const platform::Dictionary& ui) : UIRestriction(ui) {}
  explicit ViewRestriction(config::UI&& ui) : UIRestriction(std::move(ui)) {}

  // The screen made by the last display, while it is on screen. A screen that is taken down
  // lets go of it: the screen owns its restriction, and the two would otherwise keep each
  // other alive for ever.
  std::shared_ptr<RestrictionViewController> controller;

  // Shows a new screen in a new window, or the one prepare() built if it is still held, and
  // sets isRestrictionDisplayed. Main thread only.
  void display() override;
  // Builds the screen and loads its view, not shown. The screen owns its restriction, so the
  // restriction only refers to it: the hold returned keeps it.
  std::shared_ptr<void> prepare() override;

 private:
  std::shared_ptr<RestrictionViewController> makeScreen();
  std::weak_ptr<RestrictionViewController> prepared_;
};

}  // namespace kestrova
