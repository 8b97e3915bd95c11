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

  // The screen made by the last display. Not owned: the screen owns its restriction, and
  // its window keeps it alive while it is shown; once taken down it is freed with everything
  // it holds, and this reads empty.
  std::weak_ptr<RestrictionViewController> controller;

  // Shows a new screen in a new window and sets isRestrictionDisplayed. Main thread only.
  void display() override;
};

}  // namespace kestrova
