#include "facade/ContextManager.hpp"

#include "context/Context.hpp"
#include "restriction/RestrictionManager.hpp"
#include "service/APIManager.hpp"

namespace kestrova {

ContextManager& ContextManager::shared() {
  static auto* instance = new ContextManager();
  return *instance;
}

void ContextManager::sendContext() {
  Context context;
  APIManager::checkIn(context.dic, [](const platform::Dictionary* configuration) {
    if (configuration)
      RestrictionManager::saveConfiguration(*configuration);
    else
      RestrictionManager::applyStoredConfiguration();
  });
}

}  // namespace kestrova
