#pragma once
// NSBundle: a folder with an Info.plist (XML or binary) and resources, or a bundle embedded in a
// library image. The information dictionary is read once, when the bundle is made.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrova/base/Files.hpp"
#include "platform/foundation/Value.hpp"

namespace platform {

class Bundle {
 public:
  // A bundle folder: Info.plist at its root. A missing, unreadable or corrupt Info.plist, or
  // one whose root is not a dictionary, gives a bundle without an information dictionary.
  static std::shared_ptr<const Bundle> atPath(const std::filesystem::path& folder);
  // A bundle whose files are held in memory, by file name ("Info.plist" among them).
  static std::shared_ptr<const Bundle> embedded(std::map<std::string, std::string> files);

  // The application's bundle (set by the host at start-up; before that, an empty bundle).
  static std::shared_ptr<const Bundle> mainBundle();
  static void setMainBundle(std::shared_ptr<const Bundle> bundle);

  // nullptr when the bundle has no information dictionary.
  const Dictionary* infoDictionary() const { return info_ ? info_->dictionary() : nullptr; }
  const Value* objectForInfoDictionaryKey(const std::string& key) const {
    return find(infoDictionary(), key);
  }
  // CFBundleIdentifier when it is a string.
  std::optional<std::string> bundleIdentifier() const;

  // The bytes of a resource file (relative name, no "..", no absolute path), or nullopt.
  std::optional<std::string> contentsOfResource(const std::string& name) const;
  // The bytes of an embedded bundle's resource where the bundle holds them (as long as it
  // lives), without a copy; nullptr when it has none of that name, and for a folder bundle.
  const std::string* embeddedResource(const std::string& name) const;
  // A resource's path on disk (folder bundles only) when the file exists.
  std::optional<std::filesystem::path> pathForResource(const std::string& name) const;
  // The localizations the bundle holds: the names of its "<name>.lproj" folders, sorted.
  std::vector<std::string> localizations() const;

  const std::filesystem::path& bundlePath() const { return path_; }

 private:
  Bundle() = default;
  std::optional<Value> info_;
  std::filesystem::path path_;                // empty for embedded bundles
  std::map<std::string, std::string> files_;  // embedded bundles only
};

using kestrova::base::readFile;

}  // namespace platform
