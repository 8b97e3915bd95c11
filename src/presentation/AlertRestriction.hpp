#pragma once
// A restriction shown as an alert, presented from a window of its own.

#include <memory>

#include "restriction/UIRestriction.hpp"

namespace platform {
class UIAlertController;
}

namespace kestrova {

class AlertRestriction : public UIRestriction {
 public:
  AlertRestriction() = default;
  explicit AlertRestriction(const platform::Dictionary& ui) : UIRestriction(ui) {}

  std::shared_ptr<platform::UIAlertController> alert;

  void display() override;
};

}  // namespace kestrova
