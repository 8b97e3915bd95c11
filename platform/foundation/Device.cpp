/*
 * Keeps the process-wide device profile, the state folder and that folder's change counter behind
 * one mutex, and turns text into file names. Each setting of the folder raises the counter under
 * the same lock, so the overload that reads both returns a matching pair, which two separate calls
 * could not promise.
 */
#include "platform/foundation/Device.hpp"

#include <cstdint>
#include <mutex>

namespace platform {
namespace {
std::mutex gMutex;
// Allocated once and never deleted, so code that runs during static destruction can still read it.
DeviceProfile& profileSlot() {
  static auto* p = new DeviceProfile();
  return *p;
}
std::filesystem::path& stateSlot() {
  static auto* p = new std::filesystem::path();
  return *p;
}
std::uint64_t gStateVersion = 0;  // under gMutex
}  // namespace

const DeviceProfile& currentDevice() {
  std::lock_guard lock(gMutex);
  return profileSlot();  // set before the app runs, not changed afterwards
}

void setCurrentDevice(DeviceProfile profile) {
  std::lock_guard lock(gMutex);
  profileSlot() = std::move(profile);
}

std::filesystem::path stateDirectory() {
  std::lock_guard lock(gMutex);
  return stateSlot();
}

void setStateDirectory(std::filesystem::path dir) {
  std::lock_guard lock(gMutex);
  stateSlot() = std::move(dir);
  ++gStateVersion;
}

std::uint64_t stateDirectoryVersion() {
  std::lock_guard lock(gMutex);
  return gStateVersion;
}

std::filesystem::path stateDirectory(std::uint64_t* version) {
  std::lock_guard lock(gMutex);
  *version = gStateVersion;
  return stateSlot();
}

// "a b/c" gives "a%20b%2Fc". The percent sign is escaped too ("%25"), so an escaped name cannot be
// mistaken for plain text.
std::string stateFileName(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string escaped;
  for (char ch : text) {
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
  // The hash covers the unescaped text; the longest result is 160 + 1 + 16 = 177 bytes.
  if (escaped.size() > kMaxStateFileNameBytes) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : text)
      h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    escaped.resize(kMaxStateFileNameBytes);
    escaped += '-';
    for (int shift = 60; shift >= 0; shift -= 4)
      escaped += hex[(h >> shift) & 15];
  }
  return escaped;
}

}  // namespace platform
