// The host side of the platform: what the operating system sets up before an app runs.

#include <cstdlib>

#include "kestrova/host.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Device.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace kestrova::host {
namespace {

std::filesystem::path defaultStateRoot() {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "state";
  return std::filesystem::temp_directory_path();
}

// The bundle identifier names the default state folder; it comes from the Info.plist, so only a
// plain name is taken ([A-Za-z0-9._-], not starting with a dot), else "app".
std::string folderName(const std::optional<std::string>& identifier) {
  if (!identifier || identifier->empty() || identifier->size() > 200 || (*identifier)[0] == '.')
    return "app";
  for (char c : *identifier) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return "app";
  }
  return *identifier;
}

}  // namespace

void start(const Options& options) {
  platform::dispatch::markMainThread();
  auto bundle = platform::Bundle::atPath(options.bundle);
  platform::Bundle::setMainBundle(bundle);

  std::filesystem::path state = options.state;
  if (state.empty()) state = defaultStateRoot() / folderName(bundle->bundleIdentifier());
  std::error_code ec;
  std::filesystem::create_directories(state, ec);
  platform::setStateDirectory(state);

  platform::setCurrentDevice(options.device);

  if (options.mainExecutor) platform::dispatch::setMainExecutor(options.mainExecutor);
}

void becomeActive() {
  platform::NotificationCenter::defaultCenter().post(
      platform::UIApplicationDidBecomeActiveNotification);
}

bool drain(std::chrono::milliseconds deadline) {
  return platform::dispatch::drainUntilIdle(std::chrono::steady_clock::now() + deadline);
}

}  // namespace kestrova::host
