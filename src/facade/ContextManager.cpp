#include "facade/ContextManager.hpp"

#include "context/Context.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "restriction/RestrictionManager.hpp"
#include "service/APIManager.hpp"

namespace kestrova {

ContextManager& ContextManager::shared() {
  static auto* instance = new ContextManager();
  return *instance;
}

void ContextManager::sendContext() {
  Context context;
  // Runs while the answer is on its way (it is posted first, so before the answer's block).
  platform::dispatch::asyncMain([] { RestrictionManager::prepareRestriction(); });
  APIManager::checkIn(context.dic, [](const platform::Dictionary* configuration) {
    if (configuration)
      RestrictionManager::saveConfiguration(*configuration);
    else
      RestrictionManager::applyStoredConfiguration();
  });
}

}  // namespace kestrova
