#include "kestrova/Kestrova.hpp"

#include <optional>
#include <string>

#include "facade/ContextManager.hpp"
#include "facade/LibraryBundle.hpp"
#include "facade/Logger.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/SystemLog.hpp"

extern "C" {
const double KestrovaVersionNumber = 1.0;
const unsigned char KestrovaVersionString[] =
    "@(#)PROGRAM:Kestrova  PROJECT:" KESTROVA_PROJECT_NAME "-1\n";
}

namespace kestrova {
namespace {

// The library's own bundle is built into it, so its version line is the same for the whole
// process (none without a version). Never destroyed, like the bundle.
const std::optional<std::string>& versionLine() {
  static const auto* line = new std::optional<std::string>([]() -> std::optional<std::string> {
    if (const platform::Value* version =
            platform::find(libraryBundle()->infoDictionary(), "CFBundleShortVersionString"))
      return "[KESTROVA] Version " + version->description();
    return std::nullopt;
  }());
  return *line;
}

}  // namespace

void Kestrova::run() {
  try {
    if (const auto& line = versionLine()) platform::NSLog(*line);

    const platform::Value* key =
        platform::Bundle::mainBundle()->objectForInfoDictionaryKey("KestrovaKey");
    if (key == nullptr || !key->isString()) {
      platform::NSLog("[KESTROVA] Missing KestrovaKey in your info.plist");
      return;
    }
    ContextManager::shared().sendContext();
  } catch (...) {
    // Nothing the library does may throw into its host.
  }
}

void Kestrova::setLogLevel(LogLevel level) {
  Logger::level().store(level, std::memory_order_relaxed);
}

namespace {

// The load-time hook: once per process, register for the activation notification.
struct LoadHook {
  LoadHook() {
    static platform::dispatch::once_t once;
    platform::dispatch::once(once, [] {
      platform::NotificationCenter::defaultCenter().addObserver(
          platform::UIApplicationDidBecomeActiveNotification, [] { Kestrova::run(); });
    });
  }
};
const LoadHook gLoadHook;

}  // namespace
}  // namespace kestrova
