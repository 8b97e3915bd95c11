#pragma once
// Keeps the service's configuration and decides, from the stored copy, what to show.

#include <memory>

#include "platform/foundation/Value.hpp"
#include "restriction/UIRestriction.hpp"

namespace kestrova {

class RestrictionManager {
 public:
  static void saveConfiguration(const platform::Dictionary& configuration);
  static void applyStoredConfiguration();
  static void displayCurrentRestriction();
  // The restriction chosen by the last apply that found a stored configuration (or nullptr).
  static std::shared_ptr<UIRestriction> currentRestriction();
};

}  // namespace kestrova
