// The two uploads the service can ask for: the device's font names and the app icon.

#include "service/Uploads.hpp"

#include "context/Context.hpp"
#include "facade/Logger.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/URL.hpp"
#include "platform/net/URLSession.hpp"
#include "platform/uikit/UIFont.hpp"
#include "service/APIManager.hpp"

namespace kestrova {

// The map iterates in key order, so the same input gives the same bytes: for sendIcon's fields
// that is app_bundle_id, app_version, developer_key, os, then the icon.
std::string iconUploadBody(const std::map<std::string, std::string>& fields,
                           const std::string& png) {
  const std::string boundary = kIconBoundary;
  std::string body;
  for (const auto& [key, value] : fields) {
    // A delimiter line is the boundary with two more hyphens in front, so it starts with 29
    // hyphens where the constant has 27. The empty line after the part's header separates it from
    // the value.
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + key + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"icon\"; filename=\"icon.png\"\r\n";
  body += "Content-Type: image/png\r\n\r\n";
  // Appended by length, so zero bytes inside the image data are kept.
  body += png;
  body += "\r\n";
  // The two trailing hyphens mark the end of the whole body; without them a parser would expect
  // another part.
  body += "--" + boundary + "--\r\n";
  return body;
}

// Flattens the fonts of all families into one array of names; the family names themselves are not
// sent.
void APIManager::sendFonts() {
  Context context;
  platform::Array fonts;
  for (const auto& family : platform::UIFont::familyNames())
    for (auto& name : platform::UIFont::fontNamesForFamilyName(family))
      fonts.emplace_back(name);
  platform::Dictionary body{
      {"app_bundle_id", context.appBundleId()},
      {"app_version", context.appVersion()},
      {"developer_key", context.developerKey()},
      {"os", "ios"},
      {"fonts", std::move(fonts)},
  };
  // No callbacks are needed: post tests each one before calling it and logs a failure itself.
  post(serviceBaseURL() + "apps/fonts", body, nullptr, nullptr);
}

std::shared_ptr<const platform::UIImage> APIManager::appIcon() {
  const platform::Dictionary* info = platform::Bundle::mainBundle()->infoDictionary();
  const platform::Value* icons = platform::find(info, "CFBundleIcons");
  const platform::Value* primary =
      icons ? platform::find(icons->dictionary(), "CFBundlePrimaryIcon") : nullptr;
  const platform::Value* files =
      primary ? platform::find(primary->dictionary(), "CFBundleIconFiles") : nullptr;
  // The emptiness test has to come before back(), which needs at least one element.
  if (files == nullptr || files->array() == nullptr || files->array()->empty()) return nullptr;
  // With ["IconSmall", "IconLarge"] this takes "IconLarge". If the last element is not a string
  // the result is nullptr; earlier elements are not tried.
  const std::string* name = files->array()->back().string();
  if (name == nullptr) return nullptr;
  return platform::UIImage::imageNamed(*name);
}

// Looks up the icon and collects the fields on the calling thread, and leaves encoding and sending
// to the background queue. Without an icon it stops before any of that work.
void APIManager::sendIcon() {
  auto icon = appIcon();
  if (!icon) return;
  Context context;
  std::map<std::string, std::string> fields{
      {"app_bundle_id", context.appBundleId()},
      {"app_version", context.appVersion()},
      {"developer_key", context.developerKey()},
      {"os", "ios"},
  };
  std::string url = serviceBaseURL() + "apps/icons";
  // The block outlives this call, so it owns the address, the fields and a share of the image
  // instead of referring to the locals.
  platform::dispatch::asyncGlobalBackground(
      [url = std::move(url), fields = std::move(fields), icon = std::move(icon)] {
        uploadIcon(url, fields, icon);
      });
}

void APIManager::uploadIcon(const std::string& url,
                            const std::map<std::string, std::string>& fields,
                            const std::shared_ptr<const platform::UIImage>& image) {
  if (!platform::URL::URLWithString(url)) return;  // the base is validated; nothing to send to
  auto png = platform::UIImagePNGRepresentation(image);
  if (!png) return;

  platform::URLRequest request;
  request.url = url;
  request.httpMethod = "POST";
  request.cachePolicy = platform::URLRequestCachePolicy::reloadIgnoringLocalCacheData;
  request.timeoutInterval = std::chrono::seconds(60);
  // This must name the same boundary that iconUploadBody writes, without the two extra hyphens of
  // the delimiter lines; otherwise the receiver cannot split the body.
  request.setValue(std::string("multipart/form-data; boundary=") + kIconBoundary, "Content-Type");
  request.httpBody = iconUploadBody(fields, *png);
  // Computed from the finished body, so it has to follow the assignment above. It counts bytes,
  // image data included.
  request.setValue(std::to_string(request.httpBody.size()), "Content-Length");

  auto task = platform::URLSession::sharedSession().dataTaskWithRequest(
      std::move(request),
      [](std::optional<std::string> data, std::optional<platform::HTTPURLResponse>,
         std::optional<platform::URLError>) {
        // Only a transfer that brought no data back is reported; any status is fine.
        if (!data) Logger::error("Failed to reach kestrova servers");
      });
  // Creating the task sends nothing yet; resume starts the transfer, and this function returns
  // without waiting for it.
  task->resume();
}

}  // namespace kestrova
