#pragma once
// An entry of the tables kestrova_embed (cmake/Kestrova.cmake) builds into an image: a file's
// name and bytes. Each table is <ns>::kFiles, kFileCount entries long.

#include <string_view>

namespace kestrova::base {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

}  // namespace kestrova::base
