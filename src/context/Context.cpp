/*
 * Gathers the device and app facts of the check-in as strings; the constructor asks each accessor
 * once and files its answer in dic under a fixed key. A fact that cannot be found becomes an empty
 * string, so the set of keys stays the same. App facts come through a per-thread copy of the main
 * bundle's Info.plist values, the machine type and library version are kept for the whole process,
 * and the clock, locale and device facts are asked for on each call.
 */
#include "context/Context.hpp"

#include <sys/utsname.h>

#include <memory>

#include "context/DeviceIdentifier.hpp"
#include "context/KeychainStore.hpp"
#include "facade/LibraryBundle.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/DateFormatter.hpp"
#include "platform/foundation/Locale.hpp"
#include "platform/foundation/Localization.hpp"
#include "platform/uikit/UIDevice.hpp"

namespace kestrova {
namespace {

std::string infoString(const platform::Dictionary* info, const char* key) {
  const std::string* s = platform::findString(info, key);
  return s ? *s : std::string();
}

// The facts the main bundle's Info.plist gives. A bundle does not change once made, so each
// thread keeps them with the last main bundle it read them from.
struct InfoFacts {
  std::string developerKey, appName, appBundleId, appVersion, appBuildVersion;
};

const InfoFacts& infoFacts() {
  // A weak pointer, so the cache does not keep a replaced bundle alive; being per thread, both
  // variables need no lock.
  thread_local std::weak_ptr<const platform::Bundle> last;
  thread_local InfoFacts facts;
  const std::shared_ptr<const platform::Bundle> bundle = platform::Bundle::mainBundle();
  // Comparing owning pointers, not a remembered address, keeps a new bundle placed at a freed
  // one's address from passing as the old one.
  if (!last.expired() && last.lock() == bundle) return facts;
  const platform::Dictionary* info = bundle->infoDictionary();
  facts.developerKey = infoString(info, "KestrovaKey");
  // facts outlives a change of main bundle: without the clear, a bundle with neither name key
  // would report the previous bundle's name.
  facts.appName.clear();
  if (const std::string* name = platform::findString(info, "CFBundleDisplayName"))
    facts.appName = *name;
  else if (const std::string* other = platform::findString(info, "CFBundleName"))
    facts.appName = *other;
  facts.appBundleId = infoString(info, "CFBundleIdentifier");
  facts.appVersion = infoString(info, "CFBundleShortVersionString");
  facts.appBuildVersion = infoString(info, "CFBundleVersion");
  last = bundle;
  return facts;
}

std::string now(const char* pattern) {
  platform::DateFormatter formatter;
  formatter.setDateFormat(pattern);
  return formatter.stringFromDate(platform::currentDate());
}

}  // namespace

std::string machineName(const char* field, std::size_t size) {
  // Copies by length, not up to the first NUL. A field of eight bytes holding arm64 and three NULs
  // gives a text of eight; end then steps from 8 to 5 and the result is arm64.
  std::string text(field, size);
  // The cast matters where char is signed: a byte such as 0x80 would be negative there and pass
  // the test.
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7F) return {};  // not ASCII: no text
  auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && control(text[begin]))
    ++begin;
  while (end > begin && control(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

// Has a side effect through deviceId(), which may store a new identifier in the keychain.
Context::Context() {
  dic.emplace("developer_key", developerKey());
  dic.emplace("device_id", deviceId());
  dic.emplace("device_model", deviceModel());
  dic.emplace("os", os());
  dic.emplace("os_version", osVersion());
  dic.emplace("system_time", systemTime());
  dic.emplace("system_date", systemDate());
  dic.emplace("timezone", timezone());
  dic.emplace("country", country());
  dic.emplace("language", language());
  dic.emplace("app_name", appName());
  dic.emplace("app_bundle_id", appBundleId());
  dic.emplace("app_version", appVersion());
  dic.emplace("app_build_version", appBuildVersion());
  dic.emplace("idfv", idfv());
  dic.emplace("idfa", idfa());
  dic.emplace("sdk_version", sdkVersion());
}

std::string Context::developerKey() const {
  return infoFacts().developerKey;
}

std::string Context::deviceId() const {
  KeychainStore::shared();
  return deviceIdentifier();
}

std::string Context::deviceModel() const {
  // The kernel's machine type does not change while it runs: read once per process.
  static const auto* model = new std::string([] {
    struct utsname u {};
    // A failed call is kept as well: the model then stays empty until the process ends.
    if (::uname(&u) != 0) return std::string();
    return machineName(u.machine, sizeof u.machine);
  }());
  return *model;
}

std::string Context::os() const {
  return "ios";
}

std::string Context::osVersion() const {
  return platform::UIDevice::currentDevice().systemVersion();
}

std::string Context::systemTime() const {
  return now("HH:mm:ss");
}

std::string Context::systemDate() const {
  return now("yyyy-MM-dd");
}

std::string Context::timezone() const {
  // Worded in the current locale, so one zone can give different text to users of different
  // languages.
  return platform::TimeZone::current()
      .localizedName(platform::TimeZone::NameStyle::standard, platform::Locale::current())
      .value_or("");
}

std::string Context::country() const {
  return platform::Locale::current().regionCode().value_or("");
}

std::string Context::language() const {
  // Picks among the localizations the bundle offers, so an app without French reports another
  // language even to a user who prefers French.
  auto preferred = platform::preferredLocalizations(platform::Bundle::mainBundle());
  return preferred.empty() ? std::string() : preferred.front();
}

std::string Context::appName() const {
  return infoFacts().appName;
}

std::string Context::appBundleId() const {
  return infoFacts().appBundleId;
}

std::string Context::appVersion() const {
  return infoFacts().appVersion;
}

std::string Context::appBuildVersion() const {
  return infoFacts().appBuildVersion;
}

std::string Context::idfv() const {
  auto id = platform::UIDevice::currentDevice().identifierForVendor();
  return id ? id->uuidString() : std::string();
}

std::string Context::idfa() const {
  return {};
}

std::string Context::sdkVersion() const {
  // The library's bundle is built into it: the same for the whole process.
  static const auto* version =
      new std::string(infoString(libraryBundle()->infoDictionary(), "CFBundleShortVersionString"));
  return *version;
}

}  // namespace kestrova
