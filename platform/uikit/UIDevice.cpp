#include "platform/uikit/UIDevice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Device.hpp"

namespace platform {
namespace {

// The vendor of an app: its bundle identifier without the last component.
std::string vendorOf(const std::string& bundleIdentifier) {
  auto dot = bundleIdentifier.rfind('.');
  return dot == std::string::npos ? bundleIdentifier : bundleIdentifier.substr(0, dot);
}

std::optional<UUID> readIdentifier(const std::filesystem::path& file) {
  auto text = readFile(file, 64);
  if (!text) return std::nullopt;
  return UUID::fromString(*text);
}

// Writes the identifier to a private temporary file, then links it in place: the first of
// several processes wins and the others read its value. With replace, an unreadable file is
// renamed over instead.
std::optional<UUID> storeIdentifier(const std::filesystem::path& file, bool replace) {
  UUID made;
  const std::string text = made.uuidString();
  std::filesystem::path temporary = file;
  temporary += ".tmp-" + UUID().uuidString();
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 ::fsync(fd) == 0;
  ::close(fd);
  std::optional<UUID> result;
  if (written) {
    if (replace) {
      if (::rename(temporary.c_str(), file.c_str()) == 0) return made;
    } else if (::link(temporary.c_str(), file.c_str()) == 0) {
      result = made;
    } else if (errno == EEXIST) {
      result = readIdentifier(file);
    } else if (::rename(temporary.c_str(), file.c_str()) == 0) {  // no hard links here
      return made;
    }
  }
  ::unlink(temporary.c_str());
  return result;
}

}  // namespace

UIDevice& UIDevice::currentDevice() {
  static auto* device = new UIDevice();  // never destroyed
  return *device;
}

std::string UIDevice::systemVersion() const {
  return platform::currentDevice().osVersion;
}

std::optional<UUID> UIDevice::identifierForVendor() const {
  if (const auto& given = platform::currentDevice().vendorIdentifier)
    return UUID::fromString(*given);

  // Once kept, a vendor's identifier does not change while the app runs. The last one found is
  // also kept with what named its file (the state folder's version and the main bundle), so that
  // the name is not made again while they stay.
  struct Last {
    std::uint64_t folderVersion = 0;
    std::weak_ptr<const Bundle> bundle;
    std::optional<UUID> id;
  };
  static auto* mutex = new std::mutex();
  static auto* known = new std::map<std::filesystem::path, UUID>();
  static auto* last = new Last();
  const std::shared_ptr<const Bundle> bundle = Bundle::mainBundle();
  std::uint64_t folderVersion = stateDirectoryVersion();
  {
    std::lock_guard lock(*mutex);
    if (last->id && last->folderVersion == folderVersion && !last->bundle.expired() &&
        last->bundle.lock() == bundle)
      return last->id;
  }

  const std::filesystem::path folder = stateDirectory(&folderVersion);
  if (folder.empty()) return std::nullopt;
  const std::string vendor = vendorOf(bundle->bundleIdentifier().value_or(""));
  const std::filesystem::path file = folder / ("VendorIdentifier-" + stateFileName(vendor));

  std::lock_guard lock(*mutex);
  auto remember = [&](const UUID& id) {
    last->folderVersion = folderVersion;
    last->bundle = bundle;
    last->id = id;
  };
  if (auto it = known->find(file); it != known->end()) {
    remember(it->second);
    return it->second;
  }
  std::optional<UUID> id = readIdentifier(file);
  if (!id) {
    std::error_code ec;
    id = storeIdentifier(file, std::filesystem::exists(file, ec));
  }
  if (id) {
    known->emplace(file, *id);
    remember(*id);
  }
  return id;
}

}  // namespace platform
