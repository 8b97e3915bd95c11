#pragma once
// UIScreen: the device's main screen; its size comes from the device profile.

#include "platform/uikit/Geometry.hpp"

namespace platform {

class UIScreen {
 public:
  static UIScreen& mainScreen();
  // Origin 0, the profile's screen width and height in points.
  CGRect bounds() const;

 private:
  UIScreen() = default;
};

}  // namespace platform
