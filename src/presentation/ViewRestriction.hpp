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

  std::shared_ptr<RestrictionViewController> controller;

  void display() override;
};

}  // namespace kestrova
