#pragma once
// Facts of the device that this machine cannot give (or that a host simulates). Set once by the
// host at start-up; read by UIDevice, UIScreen, Locale and ProcessInfo. Each has a default.

#include <filesystem>

#include "kestrova/device.hpp"

namespace platform {

// The one description of the device: the host header's, which the host fills in.
using DeviceProfile = kestrova::host::Device;

// The profile in force and the folder where the platform keeps its state for this app.
const DeviceProfile& currentDevice();
void setCurrentDevice(DeviceProfile profile);
std::filesystem::path stateDirectory();
void setStateDirectory(std::filesystem::path dir);

}  // namespace platform
