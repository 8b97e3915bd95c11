#pragma once
// Keeps the service's configuration and decides, from the stored copy, what to show.

#include "platform/foundation/Value.hpp"

namespace kestrova {

class RestrictionManager {
 public:
  static void saveConfiguration(const platform::Dictionary& configuration);
  static void applyStoredConfiguration();
  static void displayCurrentRestriction();
};

}  // namespace kestrova
