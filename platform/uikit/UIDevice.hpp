#pragma once
// UIDevice: the current device's system version and its identifier for the app's vendor.

#include <optional>
#include <string>

#include "platform/foundation/UUID.hpp"

namespace platform {

class UIDevice {
 public:
  static UIDevice& currentDevice();

  // The device profile's osVersion ("17.5.1").
  std::string systemVersion() const;

  // The device profile's vendorIdentifier when set (nullopt when it is "" or not a UUID).
  // Otherwise one identifier per vendor (the main bundle identifier up to its last "."), made on
  // first use and kept in the state folder; nullopt when it can be neither read nor kept.
  std::optional<UUID> identifierForVendor() const;

 private:
  UIDevice() = default;
};

}  // namespace platform
