#pragma once
// UIScreen: the device's main screen; its size comes from the device profile.

#include <optional>

#include "platform/uikit/Geometry.hpp"

namespace platform {

class UIScreen {
 public:
  static UIScreen& mainScreen();
  // Origin 0, the profile's screen width and height in points (or the size a display backend
  // set).
  CGRect bounds() const;
  // A display backend's screen size (see resizeScreen); nullopt goes back to the profile's.
  void setBoundsSize(std::optional<CGSize> size) { size_ = size; }

 private:
  UIScreen() = default;
  std::optional<CGSize> size_;
};

}  // namespace platform
