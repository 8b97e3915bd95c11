#pragma once
// UIApplication: the shared application, its window list and openURL:.

#include <memory>
#include <string>
#include <vector>

namespace platform {

class UIApplication {
 public:
  static UIApplication& sharedApplication();
  // Asks the system to open an address; recorded, and handed to the desktop's opener.
  bool openURL(const std::string& url);
  std::vector<std::string> openedURLs() const;

 private:
  UIApplication() = default;
  std::vector<std::string> opened_;
};

}  // namespace platform
