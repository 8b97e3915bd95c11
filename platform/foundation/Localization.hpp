#pragma once
// NSBundle's preferredLocalizations: which of a bundle's localizations the user's preferred
// languages pick, best first.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.hpp"

namespace platform {

// +[NSBundle preferredLocalizationsFromArray:forPreferences:]. For the first preference that
// matches any localization: its exact match, then its shorter forms ("zh-Hant-TW", "zh-Hant",
// "zh"), then a localization of the same language and script ("pt-PT" for "pt-BR"). Tags compare
// without regard to case or to "_" against "-". Empty when no preference matches.
std::vector<std::string> preferredLocalizationsFromArray(
    const std::vector<std::string>& localizations, const std::vector<std::string>& preferences);

// -[NSBundle preferredLocalizations] against preferredLanguages(). The bundle's localizations are
// its *.lproj folders ("Base" is none); a bundle without any has its development region
// (CFBundleDevelopmentRegion) as its only one. When no preferred language matches: the
// development region when the bundle has it, else the bundle's first localization. A bundle with
// no localization and no development region gives an empty list.
std::vector<std::string> preferredLocalizations(const std::shared_ptr<const Bundle>& bundle);

}  // namespace platform
