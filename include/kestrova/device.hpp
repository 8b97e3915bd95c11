#pragma once
// The facts of the device that this machine cannot give, or that a host simulates: handed to
// the platform by host::start() (host.hpp) and read there by UIDevice, UIScreen, Locale and
// ProcessInfo. Each has a default.

#include <optional>
#include <string>
#include <vector>

namespace kestrova::host {

struct Device {
  // Preferred languages in order ("fr-FR", "en"); empty: from LANGUAGE, LC_ALL, LC_MESSAGES or
  // LANG, else "en-US".
  std::vector<std::string> preferredLanguages;
  // ICU locale identifier ("fr_FR"); empty: the process locale (LC_ALL / LC_MESSAGES / LANG).
  std::string locale;
  // Olson time zone identifier ("Europe/Paris"); empty: TZ, else the system's (/etc/localtime).
  std::string timeZone;
  std::string osVersion = "17.5.1";
  // nullopt: the platform keeps one per vendor in the state folder (made on first use); "": the
  // device gives none.
  std::optional<std::string> vendorIdentifier;
  double screenWidth = 390;  // points
  double screenHeight = 844;
};

}  // namespace kestrova::host
