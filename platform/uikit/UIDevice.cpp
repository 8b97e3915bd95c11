#include "platform/uikit/UIDevice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// A file name that keeps the vendor readable but can never leave the folder: anything outside
// [A-Za-z0-9._-] is %-escaped, and a long name is cut and tagged with a hash of the whole.
std::string fileNameFor(const std::string& vendor) {
  static const char* hex = "0123456789ABCDEF";
  std::string escaped;
  for (char ch : vendor) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += hex[c >> 4];
      escaped += hex[c & 15];
    }
  }
  constexpr std::size_t kMax = 160;
  if (escaped.size() > kMax) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : vendor)
      h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    escaped.resize(kMax);
    escaped += '-';
    for (int shift = 60; shift >= 0; shift -= 4)
      escaped += hex[(h >> shift) & 15];
  }
  return "VendorIdentifier-" + escaped;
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
  const std::filesystem::path file = folder / fileNameFor(vendor);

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
