/*
 * Yields the screen rectangle, from an override size or else the device profile.
 */
#include "platform/uikit/UIScreen.hpp"

#include "platform/foundation/Device.hpp"

namespace platform {

UIScreen& UIScreen::mainScreen() {
  // Never deleted, so it stays usable during static destruction.
  static auto* screen = new UIScreen();
  return *screen;
}

CGRect UIScreen::bounds() const {
  if (size_) return CGRectMake(0, 0, size_->width, size_->height);
  const DeviceProfile& d = currentDevice();
  return CGRectMake(0, 0, d.screenWidth, d.screenHeight);
}

}  // namespace platform
