#pragma once
// The service client: the base address, the JSON requests and the two uploads.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.hpp"
#include "platform/net/JSONSession.hpp"
#include "platform/uikit/UIImage.hpp"

namespace kestrova {

class APIManager {
 public:
  // What post's callbacks receive: the response (status, header fields), the raw body and the
  // parsed JSON value (null for 204 and 205); the error's localizedDescription.
  using Response = platform::JSONResponse;
  using Error = platform::JSONSessionError;

  // "https://" + the service host + "/api/", unless KESTROVA_SERVICE_URL names another valid
  // base (an absolute http or https address without credentials, query or fragment; plain
  // http only for a loopback host; a missing final "/" is added). Read once, when first
  // needed; KESTROVA_CA_BUNDLE (CA certificates to trust instead of the system's) likewise.
  static std::string serviceBaseURL();
  // Why text cannot serve as the base address (the rule it breaks), or "" when it can.
  static std::string baseURLRejection(const std::string& text);

  // POSTs parameters as a JSON body to url through the shared session. Exactly one callback
  // runs, once, on the main queue; a failure is first logged as
  // "Failed to reach kestrova servers: <description>". Either callback may be empty.
  static void post(const std::string& url, const platform::Dictionary& parameters,
                   std::function<void(const Response&)> success,
                   std::function<void(const Error&)> failure);

  // The check-in: POST the record to "devices/log"; the completion gets the configuration
  // dictionary, or nullptr, exactly once on the main queue. The dictionary lives only during
  // the call.
  static void checkIn(const platform::Dictionary& parameters,
                      std::function<void(const platform::Dictionary*)> completion);

  // Uploads the service can ask for; each returns at once.
  static void sendFonts();
  static void sendIcon();
  // The last file of CFBundleIcons / CFBundlePrimaryIcon / CFBundleIconFiles, as an image.
  static std::shared_ptr<const platform::UIImage> appIcon();
  // Encodes the icon and sends it as multipart form data with the system's shared URL session;
  // sends nothing when the image cannot be encoded. Runs on a background queue.
  static void uploadIcon(const std::string& url, const std::map<std::string, std::string>& fields,
                         const std::shared_ptr<const platform::UIImage>& image);
};

}  // namespace kestrova
