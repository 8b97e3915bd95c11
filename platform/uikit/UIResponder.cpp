#include "platform/uikit/UIResponder.hpp"

namespace platform {

void UIResponder::registerOutlet(const std::string& name, OutletSetter setter) {
  outlets_[name] = std::move(setter);
}

void UIResponder::registerAction(const std::string& selector, ActionHandler handler) {
  actions_[selector] = std::move(handler);
}

bool UIResponder::setValueForOutlet(const std::string& name, const std::shared_ptr<UIView>& view) {
  auto it = outlets_.find(name);
  return it != outlets_.end() && it->second(view);
}

bool UIResponder::sendAction(const std::string& selector, const std::shared_ptr<UIView>& sender) {
  auto it = actions_.find(selector);
  if (it == actions_.end()) return false;
  // Keep the receiver alive for the whole call: the action may release its last owner.
  auto self = weak_from_this().lock();
  ActionHandler handler = it->second;
  handler(sender);
  return true;
}

}  // namespace platform
