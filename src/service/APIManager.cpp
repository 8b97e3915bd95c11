#include "service/APIManager.hpp"

#include "platform/dispatch/Dispatch.hpp"

namespace kestrova {

std::string APIManager::serviceBaseURL() {
  return "https://" KESTROVA_SERVICE_HOST "/api/";
}

void APIManager::checkIn(const platform::Dictionary&,
                         std::function<void(std::optional<platform::Dictionary>)> completion) {
  platform::dispatch::asyncMain([completion = std::move(completion)] { completion(std::nullopt); });
}

}  // namespace kestrova
