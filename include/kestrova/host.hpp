#pragma once
// What a C++ host application on this platform calls, standing in for what the operating
// system does on a phone: say where the app bundle and its state live, describe the device,
// deliver the activation notification and run the main queue. It never configures the library.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrova/Kestrova.hpp"

namespace kestrova::host {

struct Device {
  // Preferred languages in order ("fr-FR", "en"); empty: from LANGUAGE / LANG, else "en-US".
  std::vector<std::string> preferredLanguages;
  // ICU locale identifier ("fr_FR"); empty: the process locale (LC_ALL / LC_MESSAGES / LANG).
  std::string locale;
  // Olson time zone identifier ("Europe/Paris"); empty: TZ, else the system's.
  std::string timeZone;
  std::string osVersion = "17.5.1";
  // nullopt: one kept per vendor in the state folder; "": the device gives none.
  std::optional<std::string> vendorIdentifier;
  double screenWidth = 390;  // points
  double screenHeight = 844;
};

struct Options {
  std::filesystem::path bundle;  // the app bundle folder: Info.plist and resources
  std::filesystem::path state;   // user defaults and keychain; empty: $XDG_STATE_HOME or
                                 // ~/.local/state, then the bundle identifier
  Device device;
  // Optional: route main-queue work into the host's own event loop (run it on the main thread).
  std::function<void(std::function<void()>)> mainExecutor;
};

// Once, on the main thread, before the first activation.
KESTROVA_API void start(const Options& options);
// The platform's activation notification (call on the main thread).
KESTROVA_API void becomeActive();
// Runs main-queue work on the calling (main) thread until nothing is pending or the time is up;
// true when idle.
KESTROVA_API bool drain(std::chrono::milliseconds deadline);

}  // namespace kestrova::host
