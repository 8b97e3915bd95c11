#pragma once
// UIFont: a font by name and size. Names are the installed fonts' PostScript names, found
// through fontconfig by exact, case-sensitive name (no substitution); the system font stands
// for the platform's UI font. The installed fonts are listed once per process.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct UIFont {
  std::string fontName;  // PostScript name; for the system font, kSystemFontName
  std::string familyName;
  double pointSize = 16;
  bool isSystemFont = false;

  static constexpr const char* kSystemFontName = ".SFUI-Regular";

  static UIFont systemFontOfSize(double size);
  // The installed font with exactly this PostScript name; nullopt when there is none.
  static std::optional<UIFont> fontWithName(const std::string& name, double size);
  // Installed families and their fonts' names, in the order the font catalogue reports them.
  static std::vector<std::string> familyNames();
  static std::vector<std::string> fontNamesForFamilyName(const std::string& family);

  // Test seam: a fixed catalogue (family, font names) in place of the machine's fonts;
  // nullopt goes back to the machine's.
  using Catalogue = std::vector<std::pair<std::string, std::vector<std::string>>>;
  static void setCatalogueForTesting(std::optional<Catalogue> catalogue);

  bool operator==(const UIFont&) const = default;
};

}  // namespace platform
