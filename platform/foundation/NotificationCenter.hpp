#pragma once
// NSNotificationCenter: observers by name, delivered synchronously on the posting thread.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* UIApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";

class NotificationCenter {
 public:
  static NotificationCenter& defaultCenter();
  void addObserver(const std::string& name, std::function<void()> handler);
  void post(const std::string& name);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::function<void()>>> observers_;
};

}  // namespace platform
