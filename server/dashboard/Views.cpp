#include "dashboard/Views.hpp"

#include <cstddef>
#include <memory>

#include "platform/foundation/EmbeddedFiles.hpp"

namespace kestrova::server {
namespace embedded_templates {
extern const ::platform::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace embedded_templates

namespace views {

const html::Templates& templates() {
  static const auto* all = [] {
    auto set = std::make_unique<html::Templates>();
    constexpr std::string_view kSuffix = ".html";
    for (std::size_t i = 0; i < embedded_templates::kFileCount; ++i) {
      std::string_view name = embedded_templates::kFiles[i].name;
      if (name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix)
        set->add(std::string(name.substr(0, name.size() - kSuffix.size())),
                 embedded_templates::kFiles[i].bytes);
    }
    return set.release();
  }();
  return *all;
}

std::vector<html::Scope> notice(const std::string& text, const char* kind) {
  if (text.empty()) return {};
  html::Scope s;
  s.set("kind", kind)
      .set("role", std::string_view(kind) == "error" ? "alert" : "status")
      .set("text", text);
  return {std::move(s)};
}

}  // namespace views
}  // namespace kestrova::server
