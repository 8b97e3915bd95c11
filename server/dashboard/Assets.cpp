/*
 * Finds a dashboard asset by its exact name, scanning the table of embedded files in order; an
 * unknown name gives an empty view.
 */
#include "dashboard/Assets.hpp"

#include <cstddef>

#include "kestrova/base/EmbeddedFiles.hpp"

namespace kestrova::server {
namespace embedded {
extern const ::kestrova::base::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace embedded

std::string_view dashboardAsset(std::string_view name) {
  for (std::size_t i = 0; i < embedded::kFileCount; ++i)
    if (embedded::kFiles[i].name == name) return embedded::kFiles[i].bytes;
  return {};
}

}  // namespace kestrova::server
