// The display side of the platform for toolkit integrations: the view model described as plain
// values, its change notifications, the screen size and the user's taps.

#include <memory>
#include <string>
#include <utility>

#include "platform/host/Display.hpp"

#include "kestrova/display.hpp"
#include "platform/uikit/DisplayObserver.hpp"
#include "platform/uikit/TextLayout.hpp"
#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "platform/uikit/UIVisualEffectView.hpp"
#include "platform/uikit/UIWindow.hpp"

namespace kestrova::display {
namespace {

using platform::UIView;

// Bridges the platform's change notices to the one public Observer. The kind of change and the
// view are dropped, so an observer learns only that something changed and reads the state again
// through windows(). A null target makes the bridge silent while it stays registered, which
// windows() relies on.
struct Forwarder final : platform::DisplayObserver {
  Observer* target = nullptr;
  void displayDidChange(platform::DisplayChange, const UIView*) override {
    if (target) target->displayDidChange();
  }
};

// Allocated once and never destroyed, so the pointer that setObserver() registers with the
// platform stays valid even while static objects are torn down at exit.
Forwarder& forwarder() {
  static auto* f = new Forwarder();
  return *f;
}

Color color(const platform::UIColor& c) {
  return {c.red, c.green, c.blue, c.alpha};
}

Rect rect(const platform::CGRect& r) {
  return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}

bool contains(const std::string& s, const char* what) {
  return s.find(what) != std::string::npos;
}

// The face the renderer draws: the system font as the desktop's sans-serif, any other by its
// family (else its PostScript name), bold or italic when the name says so.
Font font(const platform::UIFont& f) {
  Font out;
  out.name = f.fontName;
  // A font with neither name also counts as the system font; otherwise it would reach the renderer
  // as a named font with an empty family.
  out.system = f.isSystemFont || (f.familyName.empty() && f.fontName.empty());
  out.family = out.system ? std::string() : (f.familyName.empty() ? f.fontName : f.familyName);
  out.size = platform::displayFontSize(f);
  out.familyName = f.familyName;
  out.pointSize = f.pointSize;
  // The match is case-sensitive and looks at the PostScript name, not the family:
  // "Helvetica-BoldOblique" sets both flags.
  out.bold = contains(f.fontName, "Bold");
  out.italic = contains(f.fontName, "Italic") || contains(f.fontName, "Oblique");
  return out;
}

// Natural leaves the switch for the final return, which also catches a value outside the
// enumeration. With no default label, compilers can warn when a new enumerator is not handled.
Alignment alignment(platform::NSTextAlignment a) {
  switch (a) {
    case platform::NSTextAlignmentLeft:
      return Alignment::left;
    case platform::NSTextAlignmentCenter:
      return Alignment::center;
    case platform::NSTextAlignmentRight:
      return Alignment::right;
    case platform::NSTextAlignmentJustified:
      return Alignment::justified;
    case platform::NSTextAlignmentNatural:
      break;
  }
  return Alignment::natural;
}

BlurStyle blurStyle(platform::UIBlurEffectStyle s) {
  switch (s) {
    case platform::UIBlurEffectStyleExtraLight:
      return BlurStyle::extraLight;
    case platform::UIBlurEffectStyleDark:
      return BlurStyle::dark;
    case platform::UIBlurEffectStyleRegular:
      return BlurStyle::regular;
    case platform::UIBlurEffectStyleProminent:
      return BlurStyle::prominent;
    case platform::UIBlurEffectStyleLight:
      break;
  }
  return BlurStyle::light;
}

// Walks the tree depth first, turning parent-relative frames into those of the root's own
// coordinates. The origin is the parent's accumulated position: a child at (10, 20) in a parent at
// (0, 64) comes out at (10, 84).
View describe(const UIView& v, platform::CGPoint origin, int depth) {
  View out;
  // The address serves as the id that tap() later looks for, so it identifies the view only while
  // that view is alive.
  out.id = reinterpret_cast<std::uintptr_t>(&v);
  out.className = v.className();
  out.identifier = v.accessibilityIdentifier();
  const platform::CGRect f = v.frame();
  out.frame = {origin.x + f.origin.x, origin.y + f.origin.y, f.size.width, f.size.height};
  out.hidden = v.isHidden();
  out.alpha = v.alpha();
  if (const auto& bg = v.backgroundColor()) out.background = color(*bg);
  out.cornerRadius = v.layer().cornerRadius();
  out.clips = v.clipsToBounds();
  // The first matching type decides the kind; a view that matches none keeps the default kind and
  // only the common fields above.
  if (auto* label = dynamic_cast<const platform::UILabel*>(&v)) {
    out.kind = ViewKind::label;
    out.text = platform::textToLayOut(label->displayedText());  // what any backend lays out
    out.source = label->text();
    out.font = font(label->font());
    out.textColor = color(label->textColor());
    out.alignment = alignment(label->textAlignment());
    out.lines = label->numberOfLines();
  } else if (auto* button = dynamic_cast<const platform::UIButton*>(&v)) {
    out.kind = ViewKind::button;
    out.text = platform::textToLayOut(button->displayedTitle());
    out.source = button->currentTitle();
    out.font = font(button->titleLabel()->font());
    out.textColor = color(button->currentTitleColor());
    out.alignment = Alignment::center;
    out.lines = button->titleLabel()->numberOfLines();
    out.enabled = button->isEnabled();
    // The title rectangle is relative to the button, so the button's accumulated position is
    // added: a button at (20, 100) with a title at (8, 6) gives (28, 106).
    const platform::CGRect t = button->titleRect();
    out.titleFrame = {out.frame.x + t.origin.x, out.frame.y + t.origin.y, t.size.width,
                      t.size.height};
  } else if (auto* effect = dynamic_cast<const platform::UIVisualEffectView*>(&v)) {
    out.kind = ViewKind::blur;
    // A blur view without an effect is still reported as blur, with wash and effect left at their
    // defaults.
    if (effect->effect()) {
      out.wash = color(platform::blurWashColor(effect->effect()->style));
      out.effect = blurStyle(effect->effect()->style);
    }
  }
  // Bounds the recursion: a view at depth 64 is described, its subviews are not. findView() stops
  // at the same depth, so views listed here can also be found by their id.
  if (depth < 64)
    for (const auto& sub : v.subviews())
      out.subviews.push_back(describe(*sub, {out.frame.x, out.frame.y}, depth + 1));
  return out;
}

ActionStyle style(platform::UIAlertActionStyle s) {
  switch (s) {
    case platform::UIAlertActionStyleCancel:
      return ActionStyle::cancel;
    case platform::UIAlertActionStyleDestructive:
      return ActionStyle::destructive;
    case platform::UIAlertActionStyleDefault:
      break;
  }
  return ActionStyle::normal;
}

Alert describe(const platform::UIAlertController& alert) {
  Alert a;
  a.id = reinterpret_cast<std::uintptr_t>(&alert);
  // Texts from the network, bounded as the renderer bounds them (the screen is the box).
  const platform::CGSize box = platform::UIScreen::mainScreen().bounds().size;
  // An absent text stays absent instead of becoming an empty string. The size is the system font
  // size the text is measured for: 17 for titles and actions, 13 for the message.
  auto bounded = [&](const std::optional<std::string>& text, double size) {
    return text ? std::optional<std::string>(platform::textToLayOut(
                      platform::boundedText(*text, platform::UIFont::systemFontOfSize(size), box)))
                : std::nullopt;
  };
  a.title = bounded(alert.title(), 17);
  a.message = bounded(alert.message(), 13);
  a.sourceTitle = alert.title();
  a.sourceMessage = alert.message();
  for (const auto& action : alert.actions())
    a.actions.push_back({bounded(action->title(), 17).value_or(""), action->title(),
                         style(action->style()), action->isEnabled()});
  return a;
}

// The live view with that address in a visible window, or nullptr.
std::shared_ptr<UIView> findView(UIView& v, std::uintptr_t id, int depth) {
  // The id is only compared, never dereferenced. Locking the weak pointer gives the caller shared
  // ownership, so the view outlives whatever a tap on it sets off.
  if (reinterpret_cast<std::uintptr_t>(&v) == id)
    return std::static_pointer_cast<UIView>(v.weak_from_this().lock());
  if (depth >= 64) return nullptr;
  for (const auto& sub : v.subviews())
    if (auto found = findView(*sub, id, depth + 1)) return found;
  return nullptr;
}

}  // namespace

View describeView(const UIView& view) {
  return describe(view, {0, 0}, 0);
}

Alert describeAlert(const platform::UIAlertController& alert) {
  return describe(alert);
}

void setObserver(Observer* observer) {
  // The target is set before the bridge is registered, so the first notice already has somewhere
  // to go. The observer is not owned: it must stay alive until it is replaced or cleared with
  // null.
  forwarder().target = observer;
  platform::setDisplayObserver(observer ? &forwarder() : nullptr);
}

std::vector<Window> windows() {
  // Laying out below tells the observer again; those changes are the ones being read.
  auto& f = forwarder();
  // Without this, an observer that calls windows() from its notification could be re-entered by
  // the layout below. Notices arriving meanwhile are dropped, not queued.
  Observer* observer = std::exchange(f.target, nullptr);
  auto& app = platform::UIApplication::sharedApplication();
  const auto key = app.keyWindow();
  std::vector<Window> out;
  for (const auto& w : app.windows()) {
    // Layout comes before any frame is read, so the description holds current positions.
    w->layoutIfNeeded();
    Window d;
    d.id = reinterpret_cast<std::uintptr_t>(w.get());
    d.level = w->windowLevel();
    d.key = w == key;
    d.frame = rect(w->frame());
    d.resignKeyCount = static_cast<std::int64_t>(w->resignKeyWindowCount());
    d.view = describe(*w, {0, 0}, 0);
    const auto& root = w->rootViewController();
    // Follows the chain of presented controllers from the root's first presentation upwards; the
    // root itself is not part of it, and a window without a root has none.
    for (auto vc = root ? root->presentedViewController() : nullptr; vc;
         vc = vc->presentedViewController()) {
      if (auto* alert = dynamic_cast<platform::UIAlertController*>(vc.get())) {
        d.alert = describe(*alert);
        // Records how many presented views lie below the alert: 0 when it is presented straight
        // from the root, 1 when one other presented controller comes first. With several alerts in
        // the chain, the last one is kept.
        d.alertPosition = d.presentedViews.size();
      } else {
        vc->view()->layoutIfNeeded();
        d.presentedViews.push_back(describe(*vc->view(), {0, 0}, 0));
      }
    }
    out.push_back(std::move(d));
  }
  f.target = observer;
  return out;
}

void setScreenSize(double width, double height) {
  platform::resizeScreen({width, height});
}

Rect screenBounds() {
  return rect(platform::UIScreen::mainScreen().bounds());
}

bool tap(std::uintptr_t viewId) {
  for (const auto& w : platform::UIApplication::sharedApplication().windows()) {
    w->layoutIfNeeded();  // the touch lands where the layout puts the view now
    std::shared_ptr<UIView> found = findView(*w, viewId, 0);
    if (!found) {
      // Presented controllers are searched only when the window's own tree lacks the view, and
      // those whose view is not loaded are passed over.
      const auto& root = w->rootViewController();
      for (auto vc = root ? root->presentedViewController() : nullptr; vc && !found;
           vc = vc->presentedViewController())
        if (vc->isViewLoaded()) found = findView(*vc->view(), viewId, 0);
    }
    if (found) {
      // A match ends the search in all windows. If it is not a control, such as a label, the
      // result is false; the tap is not handed on to its superview.
      auto control = std::dynamic_pointer_cast<platform::UIControl>(found);
      return control && control->tap();
    }
  }
  return false;
}

// Finds the controller by address, then confirms that it is an alert before using it. The shared
// pointer keeps the alert alive while its action runs, even if that dismisses it. The index goes
// to tapAction() unchecked, and an id that matches no presented alert gives false.
bool tapAlertAction(std::uintptr_t alertId, std::size_t index) {
  for (const auto& w : platform::UIApplication::sharedApplication().windows()) {
    const auto& root = w->rootViewController();
    for (auto vc = root ? root->presentedViewController() : nullptr; vc;
         vc = vc->presentedViewController())
      if (reinterpret_cast<std::uintptr_t>(vc.get()) == alertId)
        if (auto alert = std::dynamic_pointer_cast<platform::UIAlertController>(vc))
          return alert->tapAction(index);
  }
  return false;
}

void setURLOpener(std::function<bool(const std::string& url)> opener) {
  platform::UIApplication::sharedApplication().setSystemURLHandler(std::move(opener));
}

// Returns a copy of the URLs in the order the application lists them; reading does not clear that
// list.
std::vector<std::string> requestedURLs() {
  std::vector<std::string> out;
  for (const auto& r : platform::UIApplication::sharedApplication().urlRequests())
    out.push_back(r.url);
  return out;
}

}  // namespace kestrova::display
