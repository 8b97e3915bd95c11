#pragma once
// A restriction shown as a full-screen screen in a window of its own.

#include <memory>

#include "restriction/UIRestriction.hpp"

namespace kestrova {

class RestrictionViewController;

class ViewRestriction : public UIRestriction {
 public:
  ViewRestriction() = default;
  explicit ViewRestriction(const platform::Dictionary& ui) : UIRestriction(ui) {}

  // The screen made by the last display, while it is on screen. A screen that is taken down
  // lets go of it: the screen owns its restriction, and the two would otherwise keep each
  // other alive for ever.
  std::shared_ptr<RestrictionViewController> controller;

  // Shows a new screen in a new window and sets isRestrictionDisplayed. Main thread only.
  void display() override;
};

}  // namespace kestrova
