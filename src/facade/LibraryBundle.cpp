/*
 * Turns the table of files compiled into the image into one in-memory bundle, built on the first
 * call and then shared by all callers.
 */
#include "facade/LibraryBundle.hpp"

#include <string_view>

#include "platform/foundation/EmbeddedFiles.hpp"

namespace kestrova {
namespace embedded {
extern const platform::EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace embedded

std::shared_ptr<const platform::Bundle> libraryBundle() {
  static const auto* bundle = new std::shared_ptr<const platform::Bundle>([] {
    std::map<std::string, std::string> files;
    // emplace keeps the first of two files with the same name.
    for (std::size_t i = 0; i < embedded::kFileCount; ++i)
      files.emplace(std::string(embedded::kFiles[i].name), std::string(embedded::kFiles[i].bytes));
    return platform::Bundle::embedded(std::move(files));
  }());
  return *bundle;
}

}  // namespace kestrova
