#include "context/Context.hpp"

#include <sys/utsname.h>

#include "facade/LibraryBundle.hpp"
#include "platform/foundation/Bundle.hpp"

namespace kestrova {
namespace {

std::string mainInfoString(const char* key) {
  const std::string* s =
      platform::findString(platform::Bundle::mainBundle()->infoDictionary(), key);
  return s ? *s : std::string();
}

}  // namespace

Context::Context() {
  dic["developer_key"] = developerKey();
  dic["device_id"] = deviceId();
  dic["device_model"] = deviceModel();
  dic["os"] = os();
  dic["os_version"] = osVersion();
  dic["system_time"] = systemTime();
  dic["system_date"] = systemDate();
  dic["timezone"] = timezone();
  dic["country"] = country();
  dic["language"] = language();
  dic["app_name"] = appName();
  dic["app_bundle_id"] = appBundleId();
  dic["app_version"] = appVersion();
  dic["app_build_version"] = appBuildVersion();
  dic["idfv"] = idfv();
  dic["idfa"] = idfa();
  dic["sdk_version"] = sdkVersion();
}

std::string Context::developerKey() const {
  const platform::Value* v =
      platform::Bundle::mainBundle()->objectForInfoDictionaryKey("KestrovaKey");
  return v && v->string() ? *v->string() : std::string();
}
std::string Context::deviceId() const {
  return {};
}
std::string Context::deviceModel() const {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return u.machine;
}
std::string Context::os() const {
  return "ios";
}
std::string Context::osVersion() const {
  return {};
}
std::string Context::systemTime() const {
  return {};
}
std::string Context::systemDate() const {
  return {};
}
std::string Context::timezone() const {
  return {};
}
std::string Context::country() const {
  return {};
}
std::string Context::language() const {
  return {};
}
std::string Context::appName() const {
  std::string name = mainInfoString("CFBundleDisplayName");
  return name.empty() ? mainInfoString("CFBundleName") : name;
}
std::string Context::appBundleId() const {
  return mainInfoString("CFBundleIdentifier");
}
std::string Context::appVersion() const {
  return mainInfoString("CFBundleShortVersionString");
}
std::string Context::appBuildVersion() const {
  return mainInfoString("CFBundleVersion");
}
std::string Context::idfv() const {
  return {};
}
std::string Context::idfa() const {
  return {};
}
std::string Context::sdkVersion() const {
  const std::string* s =
      platform::findString(libraryBundle()->infoDictionary(), "CFBundleShortVersionString");
  return s ? *s : std::string();
}

}  // namespace kestrova
