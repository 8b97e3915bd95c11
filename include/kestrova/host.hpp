#pragma once
// What a C++ host application on this platform calls, standing in for what the operating
// system does on a phone: say where the app bundle and its state live, describe the device,
// deliver the activation notification and run the main queue. It never configures the library
// and needs nothing of it: the library's own API is kestrova/Kestrova.hpp.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "kestrova/device.hpp"  // Device: the facts of the device a host describes
#include "kestrova/export.hpp"

namespace kestrova::host {

struct Options {
  std::filesystem::path bundle;  // the app bundle folder: Info.plist and resources
  // Or the bundle's files held in memory, by relative name ("Info.plist", "AppIcon60x60@2x.png",
  // "fr.lproj/Localizable.strings"), used when bundle is empty.
  std::map<std::string, std::string> bundleFiles;
  // Text values for Info.plist keys that the in-memory bundle's Info.plist lacks (the identity
  // a toolkit knows: CFBundleIdentifier, CFBundleName, CFBundleShortVersionString, ...).
  std::map<std::string, std::string> infoDefaults;
  std::filesystem::path state;  // user defaults and keychain; empty: $XDG_STATE_HOME or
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
