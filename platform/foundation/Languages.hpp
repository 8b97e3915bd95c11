#pragma once
// Locale.preferredLanguages: the user's languages in order, as BCP 47 tags ("fr-FR", "en").

#include <string>
#include <vector>

namespace platform {
// The device profile's list when it has one; else from LANGUAGE (colon-separated), LC_ALL,
// LC_MESSAGES, LANG ("fr_FR.UTF-8" becomes "fr-FR"); else "en-US". "C" and "POSIX" give nothing.
std::vector<std::string> preferredLanguages();
}  // namespace platform
