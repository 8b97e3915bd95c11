#pragma once
// UIApplication: the shared application, its window list, its key window and openURL:.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/Geometry.hpp"

namespace platform {

class UIView;
class UIWindow;

// An absolute address as the platform's URL parser accepts it: a scheme (a letter, then
// letters, digits, "+", "-" or "."), a colon and a non-empty rest of printable ASCII that URLs
// allow, with every "%" followed by two hexadecimal digits; http and https need a host.
bool isWellFormedAbsoluteURL(std::string_view text);

class UIApplication {
 public:
  static UIApplication& sharedApplication();

  // The visible windows that are still alive, back to front: by level, then in the order they
  // became visible. The list names the windows but does not keep them alive.
  std::vector<std::shared_ptr<UIWindow>> windows() const;
  // The window made key most recently that is still alive and visible, or nullptr.
  std::shared_ptr<UIWindow> keyWindow() const;
  // Where a touch at point (screen coordinates) lands: the deepest view hit in the topmost
  // window that takes it, or nullptr.
  std::shared_ptr<UIView> hitTest(CGPoint point) const;

  // Asks the system to open an address. Every request is recorded; a well-formed absolute
  // address is accepted and, when a system opener is set, handed to it. True when accepted
  // (and, with an opener, when the opener was started).
  bool openURL(const std::string& url);

  struct URLRequest {
    std::string url;
    bool accepted = false;
    bool handedToSystem = false;
  };
  static constexpr std::size_t kMaxRecordedURLs = 256;
  // The most recent requests, oldest first (at most kMaxRecordedURLs).
  const std::deque<URLRequest>& urlRequests() const { return requests_; }
  // The accepted addresses among them, in order.
  std::vector<std::string> openedURLs() const;

  // The desktop's opener that accepted addresses are handed to, as its one argument, without
  // a shell (looked up in PATH unless it holds a "/"); nullopt (the default) opens nothing, as
  // tests and headless runs need. "file" addresses are never handed over.
  static constexpr const char* kDesktopOpener = "xdg-open";
  void setSystemURLOpener(std::optional<std::string> program);
  const std::optional<std::string>& systemURLOpener() const { return opener_; }
  // A display backend's own opener, in place of the program: accepted addresses other than
  // "file" ones are handed to it; it returns whether it started opening. Empty: none.
  using URLHandler = std::function<bool(const std::string& url)>;
  void setSystemURLHandler(URLHandler handler) { handler_ = std::move(handler); }
  // Waits until every opener started so far has exited, or the timeout passes; true when none
  // is left running.
  static bool waitForSystemURLOpeners(std::chrono::milliseconds timeout);

 private:
  friend class UIWindow;
  UIApplication() = default;
  void windowDidShow(const std::shared_ptr<UIWindow>& window);
  void windowDidHide(const UIWindow* window);
  void windowDidBecomeKey(const std::shared_ptr<UIWindow>& window);
  void purge() const;

  mutable std::vector<std::weak_ptr<UIWindow>> visible_;   // in the order they became visible
  mutable std::vector<std::weak_ptr<UIWindow>> keyOrder_;  // most recent last
  std::deque<URLRequest> requests_;
  std::optional<std::string> opener_;
  URLHandler handler_;
};

}  // namespace platform
