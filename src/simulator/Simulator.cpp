#include "kestrova/simulator.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/host/AppBundle.hpp"
#include "platform/uikit/Render.hpp"
#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "platform/uikit/UIVisualEffectView.hpp"
#include "platform/uikit/UIWindow.hpp"
#include "presentation/AlertRestriction.hpp"
#include "presentation/RestrictionViewController.hpp"
#include "presentation/ViewRestriction.hpp"
#include "restriction/RestrictionManager.hpp"
#include "restriction/UIRestriction.hpp"
#include "service/APIManager.hpp"

namespace kestrova::simulator {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// The host's own window. Kept for the life of the process, as an app keeps its window.
std::shared_ptr<platform::UIWindow>& hostWindow() {
  static auto* window = new std::shared_ptr<platform::UIWindow>();
  return *window;
}

Value rect(const platform::CGRect& r) {
  return Array{r.origin.x, r.origin.y, r.size.width, r.size.height};
}

Value color(const platform::UIColor& c) {
  return Array{c.red, c.green, c.blue, c.alpha};
}

Value color(const std::optional<platform::UIColor>& c) {
  return c ? color(*c) : Value();
}

Value text(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

Value font(const platform::UIFont& f) {
  return Dictionary{{"name", f.fontName}, {"family", f.familyName}, {"size", f.pointSize}};
}

// The class name a controller has on the platform: its C++ type without the namespace.
std::string className(const platform::UIViewController& controller) {
  const char* mangled = typeid(controller).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

const char* typeName(UIRestrictionType type) {
  switch (type) {
    case UIRestrictionType::popup:
      return "popup";
    case UIRestrictionType::view:
      return "view";
    case UIRestrictionType::unknown:
      break;
  }
  return "unknown";
}

const char* restrictionClass(const UIRestriction& r) {
  if (dynamic_cast<const ViewRestriction*>(&r)) return "ViewRestriction";
  if (dynamic_cast<const AlertRestriction*>(&r)) return "AlertRestriction";
  return "UIRestriction";
}

Value labelReport(const std::shared_ptr<platform::UILabel>& label) {
  if (!label) return Value();
  return Dictionary{{"text", label->text()},
                    {"font", font(label->font())},
                    {"textColor", color(label->textColor())},
                    {"hidden", label->isHidden()}};
}

Value buttonReport(const std::shared_ptr<platform::UIButton>& button) {
  if (!button) return Value();
  return Dictionary{{"hidden", button->isHidden()},
                    {"title", text(button->currentTitle())},
                    {"titleColor", color(button->currentTitleColor())},
                    {"backgroundColor", color(button->backgroundColor())},
                    {"cornerRadius", button->layer().cornerRadius()},
                    {"font", button->titleLabel() ? font(button->titleLabel()->font()) : Value()}};
}

// The restriction screen on the topmost visible window that shows one.
std::shared_ptr<RestrictionViewController> screenOnTop(
    const std::vector<std::shared_ptr<platform::UIWindow>>& windows) {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (auto screen =
            std::dynamic_pointer_cast<RestrictionViewController>((*it)->rootViewController()))
      return screen;
  return nullptr;
}

struct AlertOnScreen {
  std::shared_ptr<platform::UIAlertController> alert;
  std::shared_ptr<platform::UIWindow> window;
};

AlertOnScreen alertOnTop(const std::vector<std::shared_ptr<platform::UIWindow>>& windows) {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (auto alert =
            std::dynamic_pointer_cast<platform::UIAlertController>((*it)->topViewController()))
      return {alert, *it};
  return {};
}

Value screenReport(const std::shared_ptr<RestrictionViewController>& screen) {
  if (!screen) return Value();
  auto root = screen->view();
  return Dictionary{
      {"backgroundColor", color(root->backgroundColor())},
      {"alpha", root->alpha()},
      {"blurHidden", screen->blurView ? Value(screen->blurView->isHidden()) : Value()},
      {"title", labelReport(screen->titleLabel)},
      {"message", labelReport(screen->messageLabel)},
      {"actionButton", buttonReport(screen->actionButton)},
      {"cancelButton", buttonReport(screen->cancelButton)}};
}

Value alertReport(const AlertOnScreen& shown) {
  if (!shown.alert) return Value();
  Array actions;
  for (const auto& a : shown.alert->actions()) {
    const char* style = a->style() == platform::UIAlertActionStyleCancel        ? "cancel"
                        : a->style() == platform::UIAlertActionStyleDestructive ? "destructive"
                                                                                : "default";
    actions.push_back(Dictionary{{"title", text(a->title())}, {"style", style}});
  }
  return Dictionary{{"title", text(shown.alert->title())},
                    {"message", text(shown.alert->message())},
                    {"actions", std::move(actions)},
                    {"windowLevel", shown.window->windowLevel()},
                    {"frame", rect(shown.window->frame())}};
}

}  // namespace

void startHost(const host::Options& options, const std::string& name) {
  host::start(options);
  std::string shown = name;
  if (shown.empty()) {
    const auto bundle = platform::Bundle::mainBundle();
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"})
      if (const std::string* s = platform::findString(bundle->infoDictionary(), key);
          s && shown.empty())
        shown = *s;
    if (shown.empty()) shown = "App";
  }
  // The app's own first screen: a plain light window with its name, so that a restriction has
  // something to cover.
  auto window = std::make_shared<platform::UIWindow>();
  auto root = std::make_shared<platform::UIViewController>();
  auto view = root->view();
  view->setBackgroundColor(platform::UIColor::initWithRed(0.93, 0.95, 0.98, 1));
  auto label = std::make_shared<platform::UILabel>();
  label->setText(shown);
  label->setFont(platform::UIFont::systemFontOfSize(28));
  label->setTextColor(platform::UIColor::initWithRed(0.12, 0.23, 0.37, 1));
  label->setTextAlignment(platform::NSTextAlignmentCenter);
  label->setNumberOfLines(0);
  const platform::CGRect bounds = platform::UIScreen::mainScreen().bounds();
  const double inset = std::min(24.0, bounds.size.width / 4);
  label->setFrame({{inset, bounds.size.height / 2 - 60}, {bounds.size.width - 2 * inset, 120}});
  view->addSubview(label);
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  hostWindow() = window;
}

Shown showRestriction(const Dictionary& ui) {
  auto restriction = UIRestriction::makeRestriction(ui);
  restriction->display();
  switch (restriction->type) {
    case UIRestrictionType::view:
      return Shown::screen;
    case UIRestrictionType::popup:
      return Shown::alert;
    case UIRestrictionType::unknown:
      break;
  }
  return Shown::nothing;
}

bool pressRestrictionButton(const std::string& role, std::string* why) {
  const auto windows = platform::UIApplication::sharedApplication().windows();
  // Whichever of the screen and the alert lies higher is what the user sees.
  std::shared_ptr<RestrictionViewController> screen;
  std::shared_ptr<platform::UIAlertController> alert;
  for (auto it = windows.rbegin(); it != windows.rend() && !screen && !alert; ++it) {
    screen = std::dynamic_pointer_cast<RestrictionViewController>((*it)->rootViewController());
    if (!screen)
      alert = std::dynamic_pointer_cast<platform::UIAlertController>((*it)->topViewController());
  }
  if (screen) {
    const auto& button = role == "action" ? screen->actionButton : screen->cancelButton;
    if (button && button->tap()) return true;
    if (why) *why = "the restriction screen's " + role + " button is not shown";
    return false;
  }
  if (alert) {
    const auto style =
        role == "action" ? platform::UIAlertActionStyleDefault : platform::UIAlertActionStyleCancel;
    const auto& actions = alert->actions();
    for (std::size_t i = 0; i < actions.size(); ++i)
      if (actions[i]->style() == style) {
        if (alert->tapAction(i)) return true;
        break;
      }
    if (why) *why = "the alert has no " + role + " button";
    return false;
  }
  if (why) *why = "no restriction is on screen";
  return false;
}

Value stateReport() {
  auto& app = platform::UIApplication::sharedApplication();
  const auto windows = app.windows();
  const auto key = app.keyWindow();
  Dictionary report;
  report["isRestrictionDisplayed"] = isRestrictionDisplayed;
  Value current;
  if (auto r = RestrictionManager::currentRestriction())
    current = Dictionary{{"class", restrictionClass(*r)}, {"type", typeName(r->type)}};
  report["currentRestriction"] = current;
  Array list;
  for (const auto& w : windows) {
    w->layoutIfNeeded();
    const auto& root = w->rootViewController();
    list.push_back(Dictionary{{"level", w->windowLevel()},
                              {"key", w == key},
                              {"hidden", w->isHidden()},
                              {"frame", rect(w->frame())},
                              {"rootViewController", root ? Value(className(*root)) : Value()}});
  }
  report["windows"] = std::move(list);
  report["screen"] = screenReport(screenOnTop(windows));
  report["alert"] = alertReport(alertOnTop(windows));
  Array urls;
  for (const auto& url : app.openedURLs())
    urls.push_back(url);
  report["openedURLs"] = std::move(urls);
  return report;
}

bool writeScreenshot(const std::string& path, double scale, std::string* error) {
  for (const auto& w : platform::UIApplication::sharedApplication().windows())
    w->layoutIfNeeded();
  return platform::renderScreenToPNG(path, scale, error);
}

void runFor(std::chrono::milliseconds time) {
  platform::dispatch::drainUntil([] { return false; }, std::chrono::steady_clock::now() + time);
}

std::optional<Value> readPropertyList(std::string_view bytes) {
  return platform::PropertyList::read(bytes);
}

std::optional<std::string> writePropertyList(const Value& value) {
  return platform::PropertyList::write(value, platform::PropertyList::Format::XML);
}

bool writeAppBundle(const std::filesystem::path& folder, const Dictionary& info,
                    std::string* error) {
  return platform::AppBundle{info}.write(folder, error);
}

std::string baseURLRejection(const std::string& text) {
  return APIManager::baseURLRejection(text);
}

}  // namespace kestrova::simulator
