#pragma once
// The service client: the base address, the JSON requests and the two uploads.

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Value.hpp"

namespace kestrova {

class APIManager {
 public:
  // "https://" + the service host + "/api/", unless the documented override points elsewhere.
  static std::string serviceBaseURL();

  // The check-in: POST the record to "devices/log"; the completion gets the configuration
  // dictionary, or nothing, exactly once on the main queue.
  static void checkIn(const platform::Dictionary& parameters,
                      std::function<void(std::optional<platform::Dictionary>)> completion);

  // Uploads the service can ask for; each returns at once.
  static void sendFonts();
  static void sendIcon();
};

}  // namespace kestrova
