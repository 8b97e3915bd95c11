/*
 * Tracks which windows are visible and which is key, and checks, records and hands over URLs. The
 * windowDid functions maintain two lists of weak references, from which windows(), keyWindow() and
 * hitTest() work out their answers at each call. openURL passes an accepted address to the handler
 * or else to an external program, whose exit is awaited on a detached thread. Those threads share
 * only the Openers state, under its mutex; the application object itself takes no lock.
 */
#include "platform/uikit/UIApplication.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/foundation/Process.hpp"
#include "platform/uikit/UIWindow.hpp"

namespace platform {

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters a URL may hold as they are (RFC 3986 unreserved, reserved and "%").
bool isURLCharacter(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':  // gen-delims
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':  // sub-delims
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
      return true;
    default:
      return false;
  }
}

// Changes only A to Z, whatever the locale, so that "HTTPS" and "https" compare equal as schemes.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Openers started and not yet reaped. Never destroyed: reaper threads may outlive main().
struct Openers {
  // Guards running and unreaped; changed is notified while it is held.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  std::vector<std::shared_ptr<Process>> unreaped;
};
Openers& openers() {
  static auto* o = new Openers();
  return *o;
}

// Returns as soon as the program has started or failed to start, without waiting for it to finish.
bool spawnOpener(const std::string& program, const std::string& url) {
  auto& o = openers();
  {
    std::lock_guard lock(o.mutex);
    // Counted before the launch, so the matching decrement cannot come first and wrap the unsigned
    // count.
    ++o.running;
  }
  // The capture refers to the Openers object itself, not to this function's local reference, so
  // the copy in the thread stays valid after the return.
  auto done = [&o] {
    std::lock_guard lock(o.mutex);
    --o.running;
    o.changed.notify_all();
  };
  // The opener must not read the host's input nor write into its output.
  Process::Launch launch({program, url});
  launch.searchPath = true;
  launch.standardOutput = Process::Stream::discard;
  launch.standardError = Process::Stream::inherit;
  auto opener = std::make_shared<Process>(std::move(launch));
  if (!opener->running()) {
    done();
    return false;
  }
  try {
    // The thread's own shared pointer keeps the Process object alive until the program has exited.
    std::thread([opener, done] {
      opener->waitUntilExit();
      done();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the opener is left to the end of the process, never killed.
    {
      std::lock_guard lock(o.mutex);
      o.unreaped.push_back(std::move(opener));
    }
    done();
  }
  return true;
}

}  // namespace

bool isWellFormedAbsoluteURL(std::string_view text) {
  constexpr std::size_t kMaxLength = 8192;
  if (text.empty() || text.size() > kMaxLength || !isAlpha(text[0])) return false;
  // Starts at 1 because the first character has already been checked to be a letter.
  std::size_t colon = 1;
  while (colon < text.size() && (isAlpha(text[colon]) || isDigit(text[colon]) ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.'))
    ++colon;
  // The rest must not be empty: "mailto:" is refused.
  if (colon >= text.size() || text[colon] != ':' || colon + 1 >= text.size()) return false;
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (!isURLCharacter(c)) return false;
    // Both digits must lie inside the text: "a:%41" passes, "a:%4" does not.
    if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
      return false;
  }
  const std::string scheme = lower(text.substr(0, colon));
  if (scheme == "http" || scheme == "https") {
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    // Without a path, query or fragment, end is npos and the authority is all that remains.
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // Only what follows the last "@" can name the host: "user@:80" shrinks to ":80", which has a
    // port but no host and is refused.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    if (authority.empty() || authority[0] == ':') return false;
  }
  return true;
}

UIApplication& UIApplication::sharedApplication() {
  static auto* app = new UIApplication();
  return *app;
}

// Const so that the getters can call it; dropping expired entries from the mutable lists changes
// none of their answers.
void UIApplication::purge() const {
  std::erase_if(visible_, [](const auto& w) { return w.expired(); });
  std::erase_if(keyOrder_, [](const auto& w) { return w.expired(); });
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  purge();
  std::vector<std::shared_ptr<UIWindow>> out;
  for (const auto& weak : visible_)
    if (auto w = weak.lock(); w && !w->isHidden()) out.push_back(std::move(w));
  // The sort must be stable: windows of equal level keep the order in which they were shown.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a->windowLevel() < b->windowLevel();
  });
  return out;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const {
  purge();
  // A hidden window is skipped but keeps its place, so it is key again once shown, unless another
  // visible window was made key after it.
  for (auto it = keyOrder_.rbegin(); it != keyOrder_.rend(); ++it)
    if (auto w = it->lock(); w && !w->isHidden()) return w;
  return nullptr;
}

std::shared_ptr<UIView> UIApplication::hitTest(CGPoint point) const {
  auto list = windows();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // Each window is asked in its own coordinates: screen point (110, 60) is (10, 10) in a window
    // at (100, 50).
    const CGRect f = (*it)->frame();
    if (auto hit = (*it)->hitTest({point.x - f.origin.x, point.y - f.origin.y})) return hit;
  }
  return nullptr;
}

void UIApplication::windowDidShow(const std::shared_ptr<UIWindow>& window) {
  // Removing the window first prevents a second entry and moves it in front of the others at its
  // level.
  windowDidHide(window.get());
  visible_.push_back(window);
}

// The pointer is only compared, never dereferenced.
void UIApplication::windowDidHide(const UIWindow* window) {
  std::erase_if(visible_, [&](const auto& w) {
    auto locked = w.lock();
    return !locked || locked.get() == window;
  });
  purge();
}

void UIApplication::windowDidBecomeKey(const std::shared_ptr<UIWindow>& window) {
  std::erase_if(keyOrder_, [&](const auto& w) {
    auto locked = w.lock();
    return !locked || locked == window;
  });
  keyOrder_.push_back(window);
}

bool UIApplication::openURL(const std::string& url) {
  URLRequest request{url, isWellFormedAbsoluteURL(url), false};
  // Stays true when nothing is to be started, so an accepted address succeeds without an opener,
  // and so does a "file" one.
  bool started = true;
  if (request.accepted && (handler_ || opener_)) {
    // An accepted address has a colon, so find succeeds. Lowering the scheme holds back "FILE:" as
    // well.
    const std::string scheme = lower(std::string_view(url).substr(0, url.find(':')));
    if (scheme != "file") {
      // The handler takes precedence; the program is used only when no handler is set.
      started = handler_ ? handler_(url) : spawnOpener(*opener_, url);
      request.handedToSystem = started;
    }
  }
  // The oldest request makes room before the new one is added, which keeps the record within its
  // limit. Refused requests are recorded too.
  if (requests_.size() >= kMaxRecordedURLs) requests_.pop_front();
  requests_.push_back(request);
  return request.accepted && started;
}

std::vector<std::string> UIApplication::openedURLs() const {
  std::vector<std::string> out;
  for (const auto& r : requests_)
    if (r.accepted) out.push_back(r.url);
  return out;
}

void UIApplication::setSystemURLOpener(std::optional<std::string> program) {
  if (program && program->empty()) program.reset();
  opener_ = std::move(program);
}

bool UIApplication::waitForSystemURLOpeners(std::chrono::milliseconds timeout) {
  auto& o = openers();
  std::unique_lock lock(o.mutex);
  // The predicate is tested before any waiting, so this returns true at once when nothing runs,
  // and again after each wake-up, since one exit may leave others running.
  return o.changed.wait_for(lock, timeout, [&] { return o.running == 0; });
}

}  // namespace platform
