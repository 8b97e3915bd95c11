#pragma once
// Facts of the device that this machine cannot give (or that a host simulates). Set once by the
// host at start-up; read by UIDevice, UIScreen, Locale and ProcessInfo. Each has a default.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrova/device.hpp"

namespace platform {

// The one description of the device: the host header's, which the host fills in.
using DeviceProfile = kestrova::host::Device;

// The profile in force and the folder where the platform keeps its state for this app.
const DeviceProfile& currentDevice();
void setCurrentDevice(DeviceProfile profile);
std::filesystem::path stateDirectory();
void setStateDirectory(std::filesystem::path dir);
// A number that changes each time the state folder is set, so that whoever keeps something made
// for the folder can tell cheaply that it still holds; and the folder with its number, read
// together.
std::uint64_t stateDirectoryVersion();
std::filesystem::path stateDirectory(std::uint64_t* version);

// A file name for text from outside (a bundle identifier or a part of one) that keeps it readable
// but can never leave the folder: anything outside [A-Za-z0-9._-] is %-escaped, and a name longer
// than kMaxStateFileNameBytes is cut there and tagged with "-" and a hash of the whole text, so
// that it is stable for one text and leaves room for a prefix, a suffix and a temporary name.
inline constexpr std::size_t kMaxStateFileNameBytes = 160;
std::string stateFileName(std::string_view text);

}  // namespace platform
