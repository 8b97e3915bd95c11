#include "platform/uikit/UIFont.hpp"

namespace platform {

UIFont UIFont::systemFontOfSize(double size) {
  return {kSystemFontName, "System", size, true};
}
std::optional<UIFont> UIFont::fontWithName(const std::string&, double) {
  return std::nullopt;
}
std::vector<std::string> UIFont::familyNames() {
  return {};
}
std::vector<std::string> UIFont::fontNamesForFamilyName(const std::string&) {
  return {};
}
void UIFont::setCatalogueForTesting(std::optional<Catalogue>) {}

}  // namespace platform
