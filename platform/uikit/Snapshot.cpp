/*
 * Turns the live windows into a plain Value tree and carries out taps by name. snapshotScreen
 * takes the application's window list and describes each window's views recursively, then the
 * controllers presented over its root. tapButton and tapAlertAction walk the same list from its
 * end, so the frontmost window is tried first. Layout is brought up to date before views are read
 * or searched, since frames and hit tests depend on it.
 */
#include "platform/uikit/Snapshot.hpp"

#include <cmath>
#include <cstdio>

#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "platform/uikit/UIVisualEffectView.hpp"
#include "platform/uikit/UIWindow.hpp"

namespace platform {

namespace {

Value rect(const CGRect& r) {
  return Array{r.origin.x, r.origin.y, r.size.width, r.size.height};
}

// An unset colour becomes a null Value, which keeps it apart from a fully transparent one, written
// as a string ending in 00.
Value color(const std::optional<UIColor>& c) {
  return c ? Value(hexString(*c)) : Value();
}

Value font(const UIFont& f) {
  return Dictionary{{"name", f.fontName}, {"family", f.familyName}, {"size", f.pointSize}};
}

const char* alignmentName(NSTextAlignment a) {
  switch (a) {
    case NSTextAlignmentLeft:
      return "left";
    case NSTextAlignmentCenter:
      return "center";
    case NSTextAlignmentRight:
      return "right";
    case NSTextAlignmentJustified:
      return "justified";
    // Natural shares the final return with values outside the enum, so the result is never a null
    // pointer.
    case NSTextAlignmentNatural:
      break;
  }
  return "natural";
}

const char* effectName(UIBlurEffectStyle s) {
  switch (s) {
    case UIBlurEffectStyleExtraLight:
      return "extraLight";
    case UIBlurEffectStyleLight:
      return "light";
    case UIBlurEffectStyleDark:
      return "dark";
    case UIBlurEffectStyleRegular:
      return "regular";
    case UIBlurEffectStyleProminent:
      return "prominent";
  }
  // Reached only by a value outside the enum, as every listed style returns above.
  return "light";
}

// A view's frame is relative to its superview, so origin carries the sum of the frame origins
// above it down the recursion. A child at (5, 5) in a view reported at (10, 20) is itself reported
// at (15, 25).
Value describe(UIView& v, CGPoint origin) {
  const CGRect f = v.frame();
  const CGRect inWindow{{origin.x + f.origin.x, origin.y + f.origin.y}, f.size};
  Dictionary d{{"class", v.className()},
               {"identifier", v.accessibilityIdentifier()},
               {"frame", rect(inWindow)},
               {"hidden", v.isHidden()},
               {"alpha", v.alpha()},
               {"backgroundColor", color(v.backgroundColor())},
               {"cornerRadius", v.layer().cornerRadius()}};
  if (auto* label = dynamic_cast<UILabel*>(&v)) {
    d["text"] = label->text();
    d["font"] = font(label->font());
    d["textColor"] = hexString(label->textColor());
    d["textAlignment"] = alignmentName(label->textAlignment());
    d["numberOfLines"] = label->numberOfLines();
  }
  if (auto* button = dynamic_cast<UIButton*>(&v)) {
    d["title"] = button->currentTitle() ? Value(*button->currentTitle()) : Value();
    d["titleColor"] = hexString(button->currentTitleColor());
    d["font"] = font(button->titleLabel()->font());
    d["enabled"] = button->isEnabled();
  }
  if (auto* effect = dynamic_cast<UIVisualEffectView*>(&v))
    d["effect"] = effect->effect() ? Value(effectName(effect->effect()->style)) : Value();
  Array subs;
  // Hidden subviews are described too, with their whole subtree; findButton, in contrast, stops at
  // them.
  for (const auto& s : v.subviews())
    subs.push_back(describe(*s, inWindow.origin));
  d["subviews"] = std::move(subs);
  return d;
}

const char* styleName(UIAlertActionStyle s) {
  switch (s) {
    case UIAlertActionStyleCancel:
      return "cancel";
    case UIAlertActionStyleDestructive:
      return "destructive";
    case UIAlertActionStyleDefault:
      break;
  }
  return "default";
}

// Alerts are picked out first because they are described by title, message and buttons instead of
// a view tree. Missing titles and messages become null Values.
Value describe(UIViewController& vc) {
  if (auto* alert = dynamic_cast<UIAlertController*>(&vc)) {
    Array actions;
    for (const auto& a : alert->actions())
      actions.push_back(Dictionary{{"title", a->title() ? Value(*a->title()) : Value()},
                                   {"style", styleName(a->style())},
                                   {"enabled", a->isEnabled()}});
    return Dictionary{{"class", "UIAlertController"},
                      {"title", alert->title() ? Value(*alert->title()) : Value()},
                      {"message", alert->message() ? Value(*alert->message()) : Value()},
                      {"actions", std::move(actions)}};
  }
  return Dictionary{{"class", "UIViewController"}, {"view", describe(*vc.view(), {0, 0})}};
}

// Searches depth first, last subview first and children before the view itself, so the button
// drawn on top wins when several match. A hidden view rules out its whole subtree. The enabled
// state is not looked at: a disabled match is returned and its tap() then gives false.
std::shared_ptr<UIButton> findButton(UIView& v, const std::string& name) {
  if (v.isHidden()) return nullptr;
  const auto& subs = v.subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (auto found = findButton(**it, name)) return found;
  // currentTitle() is an optional, so a button without a title does not match by title, not even
  // for an empty name. The weak handle turns the raw pointer back into a shared one, and the
  // static cast is enough because the dynamic cast has already settled the type.
  if (auto* b = dynamic_cast<UIButton*>(&v))
    if (b->accessibilityIdentifier() == name || b->currentTitle() == name)
      return std::static_pointer_cast<UIButton>(b->weak_from_this().lock());
  return nullptr;
}

}  // namespace

std::string hexString(const UIColor& c) {
  // Clamping keeps each component to two hex digits: 0.5 gives lround(127.5) = 128, written 80,
  // and 1.7 gives FF.
  auto byte = [](double x) {
    const double clamped = x < 0 ? 0 : (x > 1 ? 1 : x);
    return static_cast<unsigned>(std::lround(clamped * 255));
  };
  // Room for "#", eight digits and the terminating null.
  char buf[10];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", byte(c.red), byte(c.green), byte(c.blue),
                byte(c.alpha));
  return buf;
}

Value snapshotScreen() {
  auto& app = UIApplication::sharedApplication();
  // Null when no visible window has been made key; every window then reports "key" as false.
  const auto key = app.keyWindow();
  Array windows;
  for (const auto& w : app.windows()) {
    w->layoutIfNeeded();
    Array presented;
    // Follows the chain from the root, each controller leading to the one it presents. The root
    // itself is not listed, and a window without one gets an empty array.
    for (auto vc = w->rootViewController() ? w->rootViewController()->presentedViewController()
                                           : nullptr;
         vc; vc = vc->presentedViewController())
      presented.push_back(describe(*vc));
    // The view overload of describe builds a Dictionary on every path, so there is one to
    // dereference and copy out of the temporary.
    Dictionary view = *describe(*w, {0, 0}).dictionary();
    windows.push_back(
        Dictionary{{"level", w->windowLevel()},
                   {"key", w == key},
                   {"frame", rect(w->frame())},
                   {"backgroundColor", color(w->backgroundColor())},
                   {"resignKeyCount", static_cast<std::int64_t>(w->resignKeyWindowCount())},
                   {"view", std::move(view)},
                   {"presented", std::move(presented)}});
  }
  const CGRect screen = UIScreen::mainScreen().bounds();
  return Dictionary{{"screen", Array{screen.size.width, screen.size.height}},
                    {"windows", std::move(windows)}};
}

bool tapButton(const std::string& name) {
  // The list holds shared pointers, so the windows outlive the tap even when its action lets go of
  // them.
  auto windows = UIApplication::sharedApplication().windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    (*it)->layoutIfNeeded();
    // The first match decides the result: if its tap is refused, because it is disabled or
    // covered, no window further back is tried.
    if (auto b = findButton(**it, name)) return b->tap();
  }
  return false;
}

// Windows whose top controller is not an alert are passed over. The first alert found decides,
// even when it has no action with that title.
bool tapAlertAction(const std::string& title) {
  auto windows = UIApplication::sharedApplication().windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (auto alert = std::dynamic_pointer_cast<UIAlertController>((*it)->topViewController()))
      return alert->tapActionWithTitle(title);
  return false;
}

}  // namespace platform
