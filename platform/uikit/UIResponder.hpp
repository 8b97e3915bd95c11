#pragma once
// UIResponder: the common base of views and view controllers. It also carries what an interface
// resource needs from its owner: outlets that can be set by name and actions that can be sent
// by selector name (the platform's key-value coding and target-action, without reflection).

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {

class UIView;

class UIResponder : public std::enable_shared_from_this<UIResponder> {
 public:
  using OutletSetter = std::function<bool(const std::shared_ptr<UIView>&)>;
  using ActionHandler = std::function<void(const std::shared_ptr<UIView>& sender)>;

  UIResponder() = default;
  UIResponder(const UIResponder&) = delete;
  UIResponder& operator=(const UIResponder&) = delete;
  virtual ~UIResponder() = default;

  // An outlet the owner exposes under name; the setter returns false when the view is not of
  // the kind the outlet holds.
  void registerOutlet(const std::string& name, OutletSetter setter);
  // An action the owner answers under selector ("somethingPressedWithSender:").
  void registerAction(const std::string& selector, ActionHandler handler);

  bool hasOutlet(const std::string& name) const { return outlets_.count(name) != 0; }
  bool respondsToSelector(const std::string& selector) const {
    return actions_.count(selector) != 0;
  }
  // setValue:forKey: for a registered outlet; false when there is none or the kind is wrong.
  bool setValueForOutlet(const std::string& name, const std::shared_ptr<UIView>& view);
  // Sends the action; false when the selector is not registered.
  bool sendAction(const std::string& selector, const std::shared_ptr<UIView>& sender);

 protected:
  // The object as a strong reference of a derived type; empty when it is not owned by a
  // shared_ptr.
  template <class T>
  std::shared_ptr<T> sharedAs() {
    return std::static_pointer_cast<T>(weak_from_this().lock());
  }
  template <class T>
  std::shared_ptr<const T> sharedAs() const {
    return std::static_pointer_cast<const T>(weak_from_this().lock());
  }

 private:
  std::map<std::string, OutletSetter> outlets_;
  std::map<std::string, ActionHandler> actions_;
};

}  // namespace platform
