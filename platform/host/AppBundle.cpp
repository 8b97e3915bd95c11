/*
 * Turns an in-memory set of app files into a folder on disk or an embedded bundle. Both forms take
 * the property list from infoBytes(), so they carry the same serialized bytes. Writing stops at
 * the first failure, and files replaced before it stay replaced.
 */
#include "platform/host/AppBundle.hpp"

#include <cstdio>

namespace platform {
namespace {

// Judges by path component: "a..b" passes, while "a/../b" is refused although it would resolve
// inside the folder.
bool leavesFolder(const std::filesystem::path& name) {
  if (name.empty() || name.is_absolute()) return true;
  for (const auto& part : name)
    if (part == "..") return true;
  return false;
}

// Written to a temporary file beside it, then renamed over it: a reader sees the old file or
// the new one, never half of it.
bool replaceFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // In the same folder as the target, so the rename does not have to cross filesystems.
  const std::filesystem::path temporary = path.string() + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes buffered bytes, so a full disk may show only here. It comes first in the
  // condition so that a short write closes the file too.
  if (std::fclose(f) != 0 || !written) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

}  // namespace

std::optional<std::string> AppBundle::infoBytes() const {
  if (!info) return std::nullopt;
  return PropertyList::write(Value(*info), infoFormat);
}

bool AppBundle::write(const std::filesystem::path& folder, std::string* error) const {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) return fail("cannot make " + folder.string());
  if (info) {
    auto bytes = infoBytes();
    if (!bytes) return fail("the Info.plist cannot be written as a property list");
    if (!replaceFile(folder / "Info.plist", *bytes))
      return fail("cannot write " + (folder / "Info.plist").string());
  }
  for (const auto& [name, bytes] : resources) {
    if (leavesFolder(name) || name == "Info.plist") return fail("not a resource name: " + name);
    if (!replaceFile(folder / name, bytes)) return fail("cannot write " + (folder / name).string());
  }
  return true;
}

std::shared_ptr<const Bundle> AppBundle::embedded() const {
  std::map<std::string, std::string> files = resources;
  // Bytes made from info replace a resource of the same name.
  if (auto bytes = infoBytes()) files["Info.plist"] = std::move(*bytes);
  return Bundle::embedded(std::move(files));
}

}  // namespace platform
