#include "restriction/RestrictionManager.hpp"

#include "facade/Logger.hpp"

namespace kestrova {

void RestrictionManager::saveConfiguration(const platform::Dictionary&) {
  applyStoredConfiguration();
}
void RestrictionManager::applyStoredConfiguration() {
  Logger::info("No local configuration found");
}
void RestrictionManager::displayCurrentRestriction() {}

}  // namespace kestrova

namespace kestrova {
std::shared_ptr<UIRestriction> RestrictionManager::currentRestriction() {
  return nullptr;
}
}  // namespace kestrova
