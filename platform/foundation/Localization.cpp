#include "platform/foundation/Localization.hpp"

#include <unicode/locid.h>

#include <algorithm>

#include "platform/foundation/Languages.hpp"

namespace platform {
namespace {

std::string normalized(std::string tag) {
  for (char& c : tag) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tag;
}

// Language and script after adding ICU's likely subtags: "zh-TW" -> "zh_Hant".
std::string languageAndScript(const std::string& tag) {
  icu::Locale locale = icu::Locale::createCanonical(tag.c_str());
  UErrorCode status = U_ZERO_ERROR;
  locale.addLikelySubtags(status);
  if (U_FAILURE(status) || locale.isBogus() || !*locale.getLanguage()) return {};
  return std::string(locale.getLanguage()) + "_" + locale.getScript();
}

// The bundle's *.lproj names; the folder is read once per bundle and thread, as a bundle's
// localizations do not change while it is loaded.
std::vector<std::string> lprojNames(const std::shared_ptr<const Bundle>& bundle) {
  thread_local std::weak_ptr<const Bundle> lastBundle;
  thread_local std::vector<std::string> lastNames;
  if (lastBundle.expired() || lastBundle.lock() != bundle) {
    lastNames = bundle->localizations();
    std::erase(lastNames, std::string("Base"));
    lastBundle = bundle;
  }
  return lastNames;
}

}  // namespace

std::vector<std::string> preferredLocalizationsFromArray(
    const std::vector<std::string>& localizations, const std::vector<std::string>& preferences) {
  std::vector<std::string> keys;
  for (const auto& l : localizations)
    keys.push_back(normalized(l));
  for (const auto& preference : preferences) {
    std::vector<std::string> out;
    auto take = [&](std::size_t i) {
      if (std::find(out.begin(), out.end(), localizations[i]) == out.end())
        out.push_back(localizations[i]);
    };
    for (std::string want = normalized(preference); !want.empty();) {
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == want) take(i);
      auto dash = want.rfind('-');
      want = dash == std::string::npos ? std::string() : want.substr(0, dash);
    }
    if (std::string ls = languageAndScript(preference); !ls.empty())
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (languageAndScript(localizations[i]) == ls) take(i);
    if (!out.empty()) return out;
  }
  return {};
}

std::vector<std::string> preferredLocalizations(const std::shared_ptr<const Bundle>& bundle) {
  if (!bundle) return {};
  std::vector<std::string> localizations = lprojNames(bundle);
  const std::string* region = findString(bundle->infoDictionary(), "CFBundleDevelopmentRegion");
  if (localizations.empty() && region && !region->empty()) localizations.push_back(*region);
  if (localizations.empty()) return {};
  auto out = preferredLocalizationsFromArray(localizations, preferredLanguages());
  if (!out.empty()) return out;
  if (region) {
    auto wanted = normalized(*region);
    for (const auto& l : localizations)
      if (normalized(l) == wanted) return {l};
  }
  return {localizations.front()};
}

}  // namespace platform
