#include "platform/uikit/UIDevice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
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

  const std::filesystem::path folder = stateDirectory();
  if (folder.empty()) return std::nullopt;
  const std::string vendor = vendorOf(Bundle::mainBundle()->bundleIdentifier().value_or(""));
  const std::filesystem::path file = folder / ("VendorIdentifier-" + stateFileName(vendor));

  // Once kept, a vendor's identifier does not change while the app runs.
  static auto* mutex = new std::mutex();
  static auto* known = new std::map<std::filesystem::path, UUID>();
  std::lock_guard lock(*mutex);
  if (auto it = known->find(file); it != known->end()) return it->second;
  std::optional<UUID> id = readIdentifier(file);
  if (!id) {
    std::error_code ec;
    id = storeIdentifier(file, std::filesystem::exists(file, ec));
  }
  if (id) known->emplace(file, *id);
  return id;
}

}  // namespace platform
