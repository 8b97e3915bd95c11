#include "platform/uikit/UIFont.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

// One snapshot of the installed fonts: families in the order the catalogue reports them, each
// with its fonts' PostScript names, first sighting first; and each name's first family, for
// finding a font without walking the whole catalogue (hundreds of names on a desktop).
struct Snapshot {
  UIFont::Catalogue families;
  std::unordered_map<std::string, std::size_t> familyByName;

  explicit Snapshot(UIFont::Catalogue catalogue) : families(std::move(catalogue)) {
    for (std::size_t i = 0; i < families.size(); ++i)
      for (const auto& name : families[i].second)
        familyByName.emplace(name, i);
  }

  const std::string* familyOf(const std::string& fontName) const {
    auto it = familyByName.find(fontName);
    return it == familyByName.end() ? nullptr : &families[it->second].first;
  }
};

std::string patternString(FcPattern* pattern, const char* object) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(pattern, object, 0, &s) != FcResultMatch || s == nullptr) return {};
  return reinterpret_cast<const char*>(s);
}

// The machine's fonts through fontconfig. A face's family is its first family name (the
// others are localised or style-specific aliases); faces without a PostScript name are left out.
std::shared_ptr<const Snapshot> machineSnapshot() {
  UIFont::Catalogue families;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_POSTSCRIPT_NAME, nullptr);
  FcFontSet* set = (pattern && objects) ? FcFontList(nullptr, pattern, objects) : nullptr;
  if (set != nullptr) {
    for (int i = 0; i < set->nfont; ++i) {
      std::string family = patternString(set->fonts[i], FC_FAMILY);
      std::string name = patternString(set->fonts[i], FC_POSTSCRIPT_NAME);
      if (family.empty() || name.empty()) continue;
      auto it = std::find_if(families.begin(), families.end(),
                             [&](const auto& entry) { return entry.first == family; });
      if (it == families.end()) {
        families.emplace_back(family, std::vector<std::string>{});
        it = std::prev(families.end());
      }
      if (std::find(it->second.begin(), it->second.end(), name) == it->second.end())
        it->second.push_back(name);
    }
    FcFontSetDestroy(set);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return std::make_shared<const Snapshot>(std::move(families));
}

std::mutex gMutex;
std::shared_ptr<const Snapshot>& testingSlot() {
  static auto* slot = new std::shared_ptr<const Snapshot>();  // never destroyed
  return *slot;
}

// The installed fonts do not change while the app runs: the machine's list is read once.
std::shared_ptr<const Snapshot> current() {
  {
    std::lock_guard lock(gMutex);
    if (testingSlot()) return testingSlot();
  }
  static const auto* machine = new std::shared_ptr<const Snapshot>(machineSnapshot());
  return *machine;
}

}  // namespace

UIFont UIFont::systemFontOfSize(double size) {
  return {kSystemFontName, "System", size, true};
}

std::optional<UIFont> UIFont::fontWithName(const std::string& name, double size) {
  // Exact, case-sensitive PostScript names only: no substitution, no nearest match.
  auto snapshot = current();
  const std::string* family = snapshot->familyOf(name);
  if (family == nullptr) return std::nullopt;
  return UIFont{name, *family, size, false};
}

std::vector<std::string> UIFont::familyNames() {
  std::vector<std::string> out;
  for (const auto& entry : current()->families)
    out.push_back(entry.first);
  return out;
}

std::vector<std::string> UIFont::fontNamesForFamilyName(const std::string& family) {
  for (const auto& [name, fonts] : current()->families)
    if (name == family) return fonts;
  return {};
}

void UIFont::setCatalogueForTesting(std::optional<Catalogue> catalogue) {
  std::shared_ptr<const Snapshot> snapshot;
  if (catalogue) snapshot = std::make_shared<const Snapshot>(std::move(*catalogue));
  std::lock_guard lock(gMutex);
  testingSlot() = std::move(snapshot);
}

}  // namespace platform
