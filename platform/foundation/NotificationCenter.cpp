/*
 * Keeps name and handler pairs in one mutex-guarded list and, on each post, calls the handlers
 * whose name matches, in the order they were added.
 */
#include "platform/foundation/NotificationCenter.hpp"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();  // lives as long as the process
  return *center;
}

void NotificationCenter::addObserver(const std::string& name, std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  observers_.emplace_back(name, std::move(handler));
}

void NotificationCenter::post(const std::string& name) {
  // Handlers are copied out and run after the lock is released, so one may itself call addObserver
  // or post without deadlocking.
  std::vector<std::function<void()>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [n, h] : observers_)
      if (n == name) matching.push_back(h);
  }
  for (const auto& h : matching)
    h();
}

}  // namespace platform
