// The host side of the platform: what the operating system sets up before an app runs.

#include <cstdlib>

#include "kestrova/host.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Device.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/PropertyList.hpp"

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

// The Info.plist with the keys it lacks filled in. One that cannot be read stays as it is: the
// bundle then has no information dictionary, as with any unreadable Info.plist.
void fillInfoDefaults(std::map<std::string, std::string>& files,
                      const std::map<std::string, std::string>& defaults) {
  if (defaults.empty()) return;
  auto it = files.find("Info.plist");
  platform::Value info = platform::Dictionary{};
  if (it != files.end()) {
    auto read = platform::PropertyList::read(it->second);
    if (!read || !read->isDictionary()) return;
    info = std::move(*read);
  }
  platform::Dictionary& dict = *info.mutableDictionary();
  bool changed = false;
  for (const auto& [key, value] : defaults)
    if (!dict.contains(key)) {
      dict.emplace(key, value);
      changed = true;
    }
  if (!changed) return;
  if (auto bytes = platform::PropertyList::write(info, platform::PropertyList::Format::XML))
    files["Info.plist"] = std::move(*bytes);
}

std::shared_ptr<const platform::Bundle> mainBundleFor(const Options& options) {
  if (!options.bundle.empty() || options.bundleFiles.empty())
    return platform::Bundle::atPath(options.bundle);
  auto files = options.bundleFiles;
  fillInfoDefaults(files, options.infoDefaults);
  return platform::Bundle::embedded(std::move(files));
}

}  // namespace

void start(const Options& options) {
  platform::dispatch::markMainThread();
  auto bundle = mainBundleFor(options);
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
