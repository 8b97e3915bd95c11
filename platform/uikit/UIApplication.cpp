#include "platform/uikit/UIApplication.hpp"

namespace platform {

UIApplication& UIApplication::sharedApplication() {
  static auto* app = new UIApplication();
  return *app;
}

bool UIApplication::openURL(const std::string& url) {
  opened_.push_back(url);
  return true;
}

std::vector<std::string> UIApplication::openedURLs() const { return opened_; }

}  // namespace platform
