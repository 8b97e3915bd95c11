/*
 * Lets fuzz targets drive the library in one long-lived process. Startup swaps process-wide pieces
 * once: main bundle, keychain, user-defaults domain and transport. A target calls startOffline()
 * first, and settle() after work that may put a restriction on screen, because windows and queued
 * work outlive an input. For structured input, dictionaryFrom() and valueFrom() call each other,
 * with maxDepth bounding the recursion; both draw from one Reader, so the same bytes give the same
 * value.
 */
#include "targets/Harness.hpp"

#include <atomic>
#include <cstring>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/host/AppBundle.hpp"
#include "platform/net/Transport.hpp"
#include "platform/security/Security.hpp"
#include "platform/testing/InMemoryKeychain.hpp"
#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIWindow.hpp"
#include "presentation/RestrictionViewController.hpp"
#include "restriction/UIRestriction.hpp"

namespace kestrova::fuzz {
namespace {

// Fails every request at once, as with no network, on a thread of its own.
class OfflineTransport final : public platform::Transport {
 public:
  void perform(platform::URLRequest, Completion completion) override {
    // Counted on the calling thread before queueing, so the count is right even while the failure
    // is still to be delivered.
    ++requests_;
    queue_.async([completion = std::move(completion)] {
      platform::TransportResult r;
      r.error = platform::URLError::make(platform::URLError::cannotConnectToHost);
      if (completion) completion(std::move(r));
    });
  }
  std::size_t requests() const { return requests_.load(); }

 private:
  platform::dispatch::Queue& queue_ = platform::dispatch::Queue::make(1);
  std::atomic<std::size_t> requests_{0};
};

OfflineTransport& offline() {
  // The holder is never deleted, so the transport and its counter last until the process ends.
  static auto* transport = new std::shared_ptr<OfflineTransport>(new OfflineTransport());
  return **transport;
}

const char* const kKeys[] = {
    "frozen",         "ui",
    "type",           "background",
    "title",          "message",
    "action_button",  "cancel_button",
    "color",          "alpha",
    "blur",           "text",
    "font",           "name",
    "size",           "target",
    "radius",         "needs_available_fonts",
    "needs_app_icon", "io.kestrova.config",
};
// Near misses sit beside usual forms: five and seven digits after "#", six letters that take
// twelve bytes, a number too large for a double, and bytes that are not UTF-8.
const char* const kTexts[] = {
    "popup",
    "view",
    "",
    "#FF0000",
    " #00ff7F\n",
    "#12345",
    "#1234567",
    "0x123456",
    "#ÄÖÜäöü",
    "#e\u0301e\u0301e\u0301",
    "0.5",
    "1e999",
    "-0",
    "nan",
    "inf",
    "0x1p3",
    "  12.5pt",
    "DejaVu Sans",
    "DejaVuSans-Bold",
    "Helvetica",
    "https://example.com/update",
    "mailto:a@b.c",
    "file:///etc/passwd",
    "not a url",
    "\xff\xfe",
    "\xe2\x80\x8b#ABCDEF",
};

}  // namespace

void useStandardMainBundle() {
  // Built once but installed again on each call, which undoes a main bundle set by an earlier
  // input.
  static const auto* bundle = new std::shared_ptr<const platform::Bundle>(platform::AppBundle{
      platform::Dictionary{
          {"CFBundleIdentifier", "com.example.fuzz"},
          {"CFBundleName", "Fuzz"},
          {"CFBundleExecutable", "Fuzz"},
          {"CFBundleShortVersionString", "1.0"},
          {"CFBundleVersion", "1"},
          {"KestrovaKey", "fuzz-key"},
      }}.embedded());
  platform::Bundle::setMainBundle(*bundle);
}

void startOffline() {
  // The static runs the setup on the first call only; later calls do not clear defaults or
  // keychain.
  static const bool started = [] {
    platform::dispatch::markMainThread();
    useStandardMainBundle();
    platform::setKeychainBackend(platform::makeInMemoryKeychain());
    platform::UserDefaults::setStandardDomainForTesting(
        std::make_shared<platform::InMemoryDomain>());
    // The deleter does nothing because offline() already owns the object; a second owner would
    // free it twice.
    platform::setSystemTransport(std::shared_ptr<platform::Transport>(&offline(), [](auto*) {}));
    return true;
  }();
  (void)started;
}

std::size_t offlineRequests() {
  return offline().requests();
}

void settle() {
  platform::dispatch::drainUntilIdle(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  // Leave every restriction the way a user would; an alert without buttons cannot be left, so
  // its window is only hidden.
  for (int round = 0; round < 16; ++round) {
    bool acted = false;
    for (const auto& window : platform::UIApplication::sharedApplication().windows()) {
      if (auto screen =
              std::dynamic_pointer_cast<RestrictionViewController>(window->rootViewController())) {
        screen->cancelButtonPressedWithSender(nullptr);
        acted = true;
      } else if (auto alert = std::dynamic_pointer_cast<platform::UIAlertController>(
                     window->topViewController())) {
        // The empty test must come first: with no actions, size() - 1 would wrap round to a huge
        // index.
        if (alert->actions().empty() || !alert->tapAction(alert->actions().size() - 1))
          window->setHidden(true);
        acted = true;
      }
      // One window per round, then the list is fetched afresh, as closing a screen can change it.
      if (acted) break;
    }
    if (!acted) break;
  }
  isRestrictionDisplayed = false;
  // Closing screens can queue more work, which must not run during the next input.
  platform::dispatch::drainUntilIdle(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

// Bytes 0x01 0xF4 give 1 * 256 + 244 = 500; if the input ends after 0x01, the result is 256.
// Beyond n = 8 the first bytes would be shifted out.
std::uint64_t Reader::number(std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v = (v << 8) | byte();
  return v;
}

std::string Reader::characters(std::size_t max) {
  const std::size_t n = std::min<std::size_t>(byte(), max);
  std::string out;
  // Stops at the end of input, so a short input gives a shorter text, not one padded with zeros.
  for (std::size_t i = 0; i < n && !atEnd(); ++i)
    out.push_back(static_cast<char>(byte()));
  return out;
}

platform::Dictionary dictionaryFrom(Reader& in, int maxDepth) {
  platform::Dictionary d;
  const int entries = in.byte() % 8;
  for (int i = 0; i < entries && !in.atEnd(); ++i) {
    const std::uint8_t k = in.byte();
    // Bytes below 200 pick a known key, 45 giving index 5, "message"; the rest spell a free one. A
    // repeated key replaces the earlier value.
    std::string key = k < 200 ? kKeys[k % std::size(kKeys)] : in.characters(16);
    d[std::move(key)] = valueFrom(in, maxDepth - 1);
  }
  return d;
}

platform::Value valueFrom(Reader& in, int maxDepth) {
  switch (in.byte() % 10) {
    case 0:
    case 1:
      return platform::Value(std::string(kTexts[in.byte() % std::size(kTexts)]));
    case 2:
      return platform::Value(in.characters());
    case 3:
      // Zero to eight bytes wide, so small numbers are common; only the full eight can give a
      // negative one.
      return platform::Value(static_cast<std::int64_t>(in.number(in.byte() % 9)));
    case 4: {
      const std::uint64_t bits = in.number(8);
      double d;
      // Copying the raw bits also reaches NaN, infinities and denormals.
      std::memcpy(&d, &bits, sizeof d);
      return platform::Value(d);
    }
    case 5:
      return platform::Value((in.byte() & 1) != 0);
    case 6:
    case 7:
      if (maxDepth > 0) return platform::Value(dictionaryFrom(in, maxDepth));
      return platform::Value(platform::Dictionary{});
    case 8: {
      platform::Array a;
      const int n = in.byte() % 4;
      // At depth zero the count byte is still consumed, but the array stays empty.
      for (int i = 0; i < n && maxDepth > 0 && !in.atEnd(); ++i)
        a.push_back(valueFrom(in, maxDepth - 1));
      return platform::Value(std::move(a));
    }
    default:
      switch (in.byte() % 3) {
        case 0:
          return platform::Value();  // null, as JSON carries it
        case 1:
          return platform::Value(platform::Data{in.byte(), in.byte()});
        default:
          return platform::Value(platform::Date{static_cast<double>(in.number(4))});
      }
  }
}

}  // namespace kestrova::fuzz
