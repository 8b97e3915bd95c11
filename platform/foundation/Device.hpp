#pragma once
// Facts of the device that this machine cannot give (or that a host simulates). Set once by the
// host at start-up; read by UIDevice, UIScreen, Locale and ProcessInfo. Each has a default.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DeviceProfile {
  // Empty: taken from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), else "en-US".
  std::vector<std::string> preferredLanguages;
  // Empty: the process locale (ICU's default, from LC_ALL / LC_MESSAGES / LANG).
  std::string locale;
  // Empty: the process time zone (TZ, else /etc/localtime).
  std::string timeZone;
  std::string osVersion = "17.5.1";
  // nullopt: the platform keeps one per vendor in the state folder (made on first use);
  // set to "" by the host to say the device gives none.
  std::optional<std::string> vendorIdentifier;
  double screenWidth = 390;
  double screenHeight = 844;
};

// The profile in force and the folder where the platform keeps its state for this app.
const DeviceProfile& currentDevice();
void setCurrentDevice(DeviceProfile profile);
std::filesystem::path stateDirectory();
void setStateDirectory(std::filesystem::path dir);

// A file name for text from outside (a bundle identifier or a part of one) that keeps it readable
// but can never leave the folder: anything outside [A-Za-z0-9._-] is %-escaped, and a name longer
// than kMaxStateFileNameBytes is cut there and tagged with "-" and a hash of the whole text, so
// that it is stable for one text and leaves room for a prefix, a suffix and a temporary name.
inline constexpr std::size_t kMaxStateFileNameBytes = 160;
std::string stateFileName(std::string_view text);

}  // namespace platform
