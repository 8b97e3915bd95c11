#pragma once
// NSProcessInfo: the process name and the operating system version of the device profile.

#include <string>

namespace platform {

struct OperatingSystemVersion {
  long majorVersion = 0, minorVersion = 0, patchVersion = 0;
};

struct ProcessInfo {
  static std::string processName();
  // Parsed from the device profile's osVersion ("17.5.1", "17.5" or "17").
  static OperatingSystemVersion operatingSystemVersion();
};

}  // namespace platform
