#include "restriction/RestrictionManager.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "facade/Logger.hpp"
#include "kestrova/config/Read.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "service/APIManager.hpp"

namespace kestrova {
namespace {

constexpr const char* kVersionKeys[] = {"CFBundleShortVersionString", "CFBundleVersion"};

std::shared_ptr<UIRestriction>& currentSlot() {
  static auto* slot = new std::shared_ptr<UIRestriction>();  // made once, never destroyed
  return *slot;
}

// The "ui" of the last configuration applied, if it was frozen (nullopt if it was not); before
// the first apply, unknown. The next answer nearly always asks for the same. Main thread only.
struct LastApplied {
  bool known = false;
  std::optional<platform::Dictionary> ui;
};
LastApplied& lastApplied() {
  static auto* last = new LastApplied();  // made once, never destroyed
  return *last;
}

// A restriction made from that "ui" while a check-in is on its way, with what its display
// builds (held by `built`). Every apply takes it, so while it waits, the last "ui" applied is
// still the one it was made from. One use; main thread only.
struct Prepared {
  std::shared_ptr<UIRestriction> restriction;
  std::shared_ptr<void> built;
};
std::optional<Prepared>& preparedSlot() {
  static auto* slot = new std::optional<Prepared>();  // made once, never destroyed
  return *slot;
}
// What the chosen restriction built ahead, kept until its posted display has run.
std::shared_ptr<void>& builtForDisplay() {
  static auto* hold = new std::shared_ptr<void>();  // made once, never destroyed
  return *hold;
}

// The running app's version and build, empty text for one its Info.plist lacks.
platform::Dictionary runningVersion() {
  const platform::Dictionary* info = platform::Bundle::mainBundle()->infoDictionary();
  platform::Dictionary out;
  for (const char* key : kVersionKeys) {
    const std::string* value = platform::findString(info, key);
    out[key] = value ? *value : std::string();
  }
  return out;
}

// Whether the stored configuration came for another version or build than the running one.
// One stored without the record (by an earlier release) counts as the running version's.
bool receivedForAnotherVersion(platform::UserDefaults& defaults) {
  auto record = defaults.objectForKey(RestrictionManager::kConfigurationVersionKey);
  if (!record || !record->isDictionary()) return false;
  const platform::Dictionary running = runningVersion();
  for (const char* key : kVersionKeys) {
    const std::string* stored = platform::findString(record->dictionary(), key);
    if ((stored ? *stored : std::string()) != running.at(key)) return true;
  }
  return false;
}

// The stored configuration, unless it was received for another version or build of the app
// (then it counts as none stored).
std::optional<platform::Value> storedForRunningVersion() {
  auto& defaults = platform::UserDefaults::standardUserDefaults();
  std::optional<platform::Value> stored =
      defaults.objectForKey(RestrictionManager::kConfigurationKey);
  if (stored && receivedForAnotherVersion(defaults)) stored.reset();
  return stored;
}

bool holdsNull(const platform::Dictionary& dictionary) {
  return !std::all_of(dictionary.begin(), dictionary.end(),
                      [](const auto& member) { return member.second.isPropertyList(); });
}

// Chooses the restriction a stored configuration asks for and posts its display.
void apply(const platform::Dictionary& configuration) {
  std::optional<Prepared> prepared = std::exchange(preparedSlot(), std::nullopt);
  builtForDisplay().reset();
  if (const platform::Dictionary* ui = config::frozenUIDictionary(configuration)) {
    LastApplied& last = lastApplied();
    const bool same = last.ui && *last.ui == *ui;
    if (prepared && same) {
      // Made from an equal "ui": the same restriction, already made and built.
      currentSlot() = std::move(prepared->restriction);
      builtForDisplay() = std::move(prepared->built);
    } else {
      currentSlot() = UIRestriction::makeRestriction(*ui);
      if (!same) last = {true, *ui};
    }
  } else {
    Logger::info("Active version detected");
    currentSlot() = std::make_shared<UIRestriction>();
    lastApplied() = {true, std::nullopt};
  }
  RestrictionManager::displayCurrentRestriction();
}

void displayIfNoneShown() {
  // Another request may have put a restriction on screen since this one was posted.
  if (isRestrictionDisplayed) {
    Logger::info("Restriction view already displayed");
    return;
  }
  if (auto restriction = currentSlot()) restriction->display();
  builtForDisplay().reset();  // taken by the display, or no longer wanted
}

}  // namespace

void RestrictionManager::saveConfiguration(const platform::Dictionary& configuration) {
  try {
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    // A property list cannot hold a JSON null: the configuration is kept without them.
    std::optional<platform::Dictionary> cleaned;
    if (holdsNull(configuration)) cleaned = platform::Value::withoutNulls(configuration);
    const platform::Dictionary& kept = cleaned ? *cleaned : configuration;
    const bool stored = defaults.setObject(kept, kConfigurationKey);
    if (stored) defaults.setObject(platform::Value(runningVersion()), kConfigurationVersionKey);
    defaults.synchronizeInBackground();  // the main thread does not wait for the disk
    // What was stored is what a read would give back. One that could not be stored leaves the
    // earlier configuration in place, with the record of the version it came for: it applies
    // only if that is the running version, as after a failed check-in.
    if (stored)
      apply(kept);
    else
      applyStoredConfiguration();
    if (config::readFlag(configuration, config::kNeedsAvailableFontsKey)) APIManager::sendFonts();
    if (config::readFlag(configuration, config::kNeedsAppIconKey)) APIManager::sendIcon();
  } catch (...) {
    // Nothing may throw into the host.
  }
}

void RestrictionManager::applyStoredConfiguration() {
  try {
    std::optional<platform::Value> stored = storedForRunningVersion();
    if (!stored) {
      Logger::info("No local configuration found");
      return;
    }
    if (const platform::Dictionary* configuration = stored->dictionary()) apply(*configuration);
  } catch (...) {
  }
}

void RestrictionManager::prepareRestriction() {
  try {
    // One made for an earlier check-in still waits for its answer; a restriction on screen
    // stays, and nothing shows after it.
    if (preparedSlot() || isRestrictionDisplayed) return;
    LastApplied& last = lastApplied();
    if (!last.known) {
      // Nothing applied yet in this process: the stored configuration, if it came for the
      // running version, is what the last one applied asked for.
      last.known = true;
      std::optional<platform::Value> stored = storedForRunningVersion();
      if (const platform::Dictionary* configuration = stored ? stored->dictionary() : nullptr)
        if (const platform::Dictionary* ui = config::frozenUIDictionary(*configuration))
          last.ui = *ui;
    }
    if (!last.ui) return;
    Prepared prepared;
    prepared.restriction = UIRestriction::makeRestriction(*last.ui);
    prepared.built = prepared.restriction->prepare();
    preparedSlot() = std::move(prepared);
  } catch (...) {
    preparedSlot().reset();
  }
}

void RestrictionManager::displayCurrentRestriction() {
  if (!currentSlot()) return;
  if (isRestrictionDisplayed) {
    Logger::info("Restriction view already displayed");
    return;
  }
  platform::dispatch::asyncMain([] {
    try {
      displayIfNoneShown();
    } catch (...) {
    }
  });
}

std::shared_ptr<UIRestriction> RestrictionManager::currentRestriction() {
  return currentSlot();
}

}  // namespace kestrova
