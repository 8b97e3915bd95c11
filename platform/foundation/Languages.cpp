/*
 * Finds the user's languages by trying one source after another until one decides. Nothing is
 * cached: each call reads the profile and, if that lists none, the environment.
 */
#include "platform/foundation/Languages.hpp"

#include <cstdlib>
#include <sstream>

#include "platform/foundation/Device.hpp"

namespace platform {
namespace {

// "fr_FR.UTF-8@euro" -> "fr-FR"; "" for C/POSIX.
std::string toTag(std::string s) {
  s = s.substr(0, s.find_first_of(".@"));
  if (s.empty() || s == "C" || s == "POSIX") return {};
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

}  // namespace

std::vector<std::string> preferredLanguages() {
  const auto& profile = currentDevice().preferredLanguages;
  if (!profile.empty()) return profile;
  std::vector<std::string> out;
  const char* lcAll = std::getenv("LC_ALL");
  const char* language = std::getenv("LANGUAGE");
  // LANGUAGE is honoured unless the locale is C (as gettext does).
  if (language && *language && !(lcAll && toTag(lcAll).empty() && *lcAll)) {
    std::stringstream ss(language);
    std::string item;
    while (std::getline(ss, item, ':'))
      if (auto tag = toTag(item); !tag.empty()) out.push_back(tag);
    if (!out.empty()) return out;
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // The first variable that is not empty decides alone: LC_ALL=C gives an empty list even when
    // LANG names a language.
    if (v && *v) {
      auto tag = toTag(v);
      if (!tag.empty()) return {tag};
      return {};
    }
  }
  return {"en-US"};
}

}  // namespace platform
