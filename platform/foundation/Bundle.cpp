/*
 * Gives one interface to resources that lie in a folder or are held in memory. An empty path_
 * marks the in-memory kind, and each look-up branches on it. Resource names are checked before
 * they reach the disk or the map, and failures come back as empty results. The main bundle is a
 * shared slot behind a mutex.
 */
#include "platform/foundation/Bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "platform/foundation/PropertyList.hpp"

namespace platform {
namespace {

// Guards the slot below; both mainBundle and setMainBundle hold it while they touch the pointer.
std::mutex gMainMutex;
std::shared_ptr<const Bundle>& mainSlot() {
  static auto* slot = new std::shared_ptr<const Bundle>();  // never destroyed
  return *slot;
}

std::optional<Value> infoFrom(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  auto v = PropertyList::read(*bytes);
  if (!v || !v->isDictionary()) return std::nullopt;
  return v;
}

// Relative, and no part of it "..": the names a bundle's resources may have.
bool safeRelative(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  // Checks the name part by part, so "a/../b" is refused while "a..b" passes, its dots being
  // within a longer part.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::shared_ptr<const Bundle> Bundle::atPath(const std::filesystem::path& folder) {
  // The constructor is private, which std::make_shared could not call.
  std::shared_ptr<Bundle> b(new Bundle());
  b->path_ = folder;
  b->info_ = infoFrom(readFile(folder / "Info.plist"));
  return b;
}

std::shared_ptr<const Bundle> Bundle::embedded(std::map<std::string, std::string> files) {
  std::shared_ptr<Bundle> b(new Bundle());
  auto it = files.find("Info.plist");
  // Must be read before the map is moved into the bundle on the next step.
  if (it != files.end()) b->info_ = infoFrom(it->second);
  b->files_ = std::move(files);
  return b;
}

std::shared_ptr<const Bundle> Bundle::mainBundle() {
  std::lock_guard lock(gMainMutex);
  auto& slot = mainSlot();
  // The empty bundle is made on first use and kept, so callers share one until the host sets its
  // own. A caller keeps the bundle it was given alive even after the slot is replaced.
  if (!slot) slot = std::shared_ptr<const Bundle>(new Bundle());
  return slot;
}

void Bundle::setMainBundle(std::shared_ptr<const Bundle> bundle) {
  std::lock_guard lock(gMainMutex);
  mainSlot() = std::move(bundle);
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  if (const std::string* s = findString(infoDictionary(), "CFBundleIdentifier")) return *s;
  return std::nullopt;
}

std::optional<std::string> Bundle::contentsOfResource(const std::string& name) const {
  if (!safeRelative(name)) return std::nullopt;
  if (path_.empty()) {
    if (const std::string* bytes = embeddedResource(name)) return *bytes;
    return std::nullopt;
  }
  return readFile(path_ / name);
}

const std::string* Bundle::embeddedResource(const std::string& name) const {
  if (!path_.empty() || !safeRelative(name)) return nullptr;
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : &it->second;
}

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name) const {
  if (path_.empty() || !safeRelative(name)) return std::nullopt;
  // With an error code, a missing or unreadable file gives false instead of an exception.
  std::error_code ec;
  auto p = path_ / name;
  if (std::filesystem::is_regular_file(p, ec)) return p;
  return std::nullopt;
}

std::vector<std::string> Bundle::localizations() const {
  std::vector<std::string> out;
  auto take = [&](const std::string& name) {
    const std::string suffix = ".lproj";
    // The length test leaves out a folder named just ".lproj", which would give an empty name;
    // "en.lproj" gives "en".
    if (name.size() > suffix.size() && name.ends_with(suffix))
      out.push_back(name.substr(0, name.size() - suffix.size()));
  };
  if (path_.empty()) {
    // Embedded files have no folders of their own, so the part before the first slash stands for
    // one. A folder with two files is taken twice.
    for (const auto& [name, bytes] : files_) {
      auto slash = name.find('/');
      if (slash != std::string::npos) take(name.substr(0, slash));
    }
  } else {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec))
      if (e.is_directory(ec)) take(e.path().filename().string());
  }
  // Sorting has to come first, as std::unique removes only neighbouring duplicates.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace platform
