#pragma once
// The check-in record: seventeen text facts about the device and the host app.

#include <cstddef>
#include <string>

#include "platform/foundation/Value.hpp"

namespace kestrova {

class Context {
 public:
  // Computes the seventeen entries in order, synchronously; never fails.
  Context();

  // The check-in body; every value is a string, missing facts are empty.
  platform::Dictionary dic;

  // Each accessor computes its value afresh, but for what cannot change while the process runs:
  // the kernel's machine type and the library's version are read once, a bundle's Info.plist
  // facts once for each main bundle.
  std::string developerKey() const;
  std::string deviceId() const;
  std::string deviceModel() const;
  std::string os() const;
  std::string osVersion() const;
  std::string systemTime() const;
  std::string systemDate() const;
  std::string timezone() const;
  std::string country() const;
  std::string language() const;
  std::string appName() const;
  std::string appBundleId() const;
  std::string appVersion() const;
  std::string appBuildVersion() const;
  std::string idfv() const;
  std::string idfa() const;
  std::string sdkVersion() const;
};

// The hardware model from uname's machine field: all size bytes read as ASCII (empty text when
// one is not), with control characters (the trailing NULs) trimmed from both ends.
std::string machineName(const char* field, std::size_t size);

}  // namespace kestrova
