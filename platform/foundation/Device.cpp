#include "platform/foundation/Device.hpp"

#include <mutex>

namespace platform {
namespace {
std::mutex gMutex;
DeviceProfile& profileSlot() {
  static auto* p = new DeviceProfile();
  return *p;
}
std::filesystem::path& stateSlot() {
  static auto* p = new std::filesystem::path();
  return *p;
}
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
}

}  // namespace platform
