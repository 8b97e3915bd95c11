#include "platform/foundation/Localization.hpp"

#include <unicode/locid.h>

#include <algorithm>
#include <unordered_map>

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

// Language and script after adding ICU's likely subtags: "zh-TW" -> "zh_Hant". ICU takes
// microseconds for each, and every check-in asks again for the same few tags, so each thread
// keeps the answers it found (they depend on the tag alone).
std::string languageAndScript(const std::string& tag) {
  constexpr std::size_t kCacheLimit = 64;
  thread_local std::unordered_map<std::string, std::string> known;
  if (auto it = known.find(tag); it != known.end()) return it->second;
  icu::Locale locale = icu::Locale::createCanonical(tag.c_str());
  UErrorCode status = U_ZERO_ERROR;
  locale.addLikelySubtags(status);
  std::string result;
  if (!U_FAILURE(status) && !locale.isBogus() && *locale.getLanguage())
    result = std::string(locale.getLanguage()) + "_" + locale.getScript();
  if (known.size() >= kCacheLimit) known.clear();
  known.emplace(tag, result);
  return result;
}

// The bundle's *.lproj names; the folder is read once per bundle and thread, as a bundle's
// localizations do not change while it is loaded.
const std::vector<std::string>& lprojNames(const std::shared_ptr<const Bundle>& bundle) {
  thread_local std::weak_ptr<const Bundle> lastBundle;
  thread_local std::vector<std::string> lastNames;
  if (lastBundle.expired() || lastBundle.lock() != bundle) {
    lastNames = bundle->localizations();
    std::erase(lastNames, std::string("Base"));
    lastBundle = bundle;
  }
  return lastNames;
}

std::vector<std::string> computePreferredLocalizations(
    const std::shared_ptr<const Bundle>& bundle, const std::vector<std::string>& preferences) {
  std::vector<std::string> localizations = lprojNames(bundle);
  const std::string* region = findString(bundle->infoDictionary(), "CFBundleDevelopmentRegion");
  if (localizations.empty() && region && !region->empty()) localizations.push_back(*region);
  if (localizations.empty()) return {};
  auto out = preferredLocalizationsFromArray(localizations, preferences);
  if (!out.empty()) return out;
  if (region) {
    auto wanted = normalized(*region);
    for (const auto& l : localizations)
      if (normalized(l) == wanted) return {l};
  }
  return {localizations.front()};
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
  // The answer follows from the bundle (which does not change while it is loaded) and the
  // preferred languages alone: each thread keeps its last one.
  thread_local std::weak_ptr<const Bundle> lastBundle;
  thread_local std::vector<std::string> lastPreferences, lastAnswer;
  std::vector<std::string> preferences = preferredLanguages();
  if (lastBundle.expired() || lastBundle.lock() != bundle || preferences != lastPreferences) {
    lastAnswer = computePreferredLocalizations(bundle, preferences);
    lastPreferences = std::move(preferences);
    lastBundle = bundle;
  }
  return lastAnswer;
}

}  // namespace platform
