#pragma once
// Keeps the service's configuration and decides, from the stored copy, what to show.

#include <memory>

#include "platform/foundation/Value.hpp"
#include "restriction/UIRestriction.hpp"

namespace kestrova {

class RestrictionManager {
 public:
  // User-defaults keys: the last configuration received, and the app version and build
  // ({"CFBundleShortVersionString", "CFBundleVersion"}) it was received for.
  static constexpr const char* kConfigurationKey = "io.kestrova.config";
  static constexpr const char* kConfigurationVersionKey = "io.kestrova.config.version";

  // Stores the configuration just received (without its null members and elements) and the
  // version it came for, applies the stored copy, then starts the uploads it asks for. One that
  // cannot be stored leaves the earlier one, which applies as after a failed check-in.
  static void saveConfiguration(const platform::Dictionary& configuration);
  // After a failed check-in: applies the stored configuration, unless it was received for
  // another version or build of the app (then it counts as none stored).
  static void applyStoredConfiguration();
  // While a check-in is on its way: makes the restriction that the configuration applied last
  // asked for, if it was frozen (before any apply in the process: the stored configuration, if
  // it came for the running version), and builds what its display would, shown by nothing.
  // The next apply takes it if the configuration it applies has an equal "ui", and lets it go
  // otherwise. Main thread only.
  static void prepareRestriction();
  // Posts the display of the current restriction, unless one is on screen.
  static void displayCurrentRestriction();
  // The restriction chosen by the last apply that found a stored configuration (or nullptr).
  static std::shared_ptr<UIRestriction> currentRestriction();
};

}  // namespace kestrova
