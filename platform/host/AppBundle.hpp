#pragma once
// An app bundle as a build lays it out: the Info.plist and resource files (localisations under
// "<language>.lproj/", icons), written to a folder or held in memory as an embedded bundle. The
// one builder of the simulated hosts: the tools' demo, the tests, the benchmarks and the fuzz
// targets. Not part of the shipped library.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Value.hpp"

namespace platform {

struct AppBundle {
  explicit AppBundle(std::optional<Dictionary> infoDictionary = std::nullopt)
      : info(std::move(infoDictionary)) {}

  // nullopt: the bundle has no Info.plist.
  std::optional<Dictionary> info;
  PropertyList::Format infoFormat = PropertyList::Format::XML;
  // Relative path ("fr.lproj/Localizable.strings", "AppIcon60x60@2x.png") -> bytes.
  std::map<std::string, std::string> resources;

  // Writes the bundle into folder (made when missing), each file replaced whole; false with the
  // reason in *error when a file cannot be written or a resource name leaves the folder.
  bool write(const std::filesystem::path& folder, std::string* error = nullptr) const;
  // The same files as an embedded bundle.
  std::shared_ptr<const Bundle> embedded() const;
  // The Info.plist's bytes in infoFormat; nullopt without one (or when it cannot be written).
  std::optional<std::string> infoBytes() const;
};

}  // namespace platform
