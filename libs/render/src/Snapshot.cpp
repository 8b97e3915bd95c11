/*
 * Describes the windows on screen as nested dictionaries and arrays, and presses buttons or alert
 * actions found by name. Descriptions are built from back to front, in the order things are
 * painted, while the searches run from front to back so that the topmost match wins. A search
 * works on a list of windows it holds itself and passes only ids and indexes on to the display.
 */
#include "kestrova/render/Snapshot.hpp"

#include "kestrova/config/Text.hpp"

#include <cmath>
#include <cstdio>

namespace kestrova::render {

namespace {

using base::Array;
using base::Dictionary;
using base::Value;
using display::View;

Value rect(const display::Rect& r) {
  return Array{r.x, r.y, r.width, r.height};
}

// A missing colour becomes an empty value, so the key stays in the dictionary and a reader can
// tell "none" from a colour.
Value color(const std::optional<display::Color>& c) {
  return c ? Value(hexString(*c)) : Value();
}

Value text(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

Value font(const display::Font& f) {
  return Dictionary{{"name", f.name}, {"family", f.familyName}, {"size", f.pointSize}};
}

// The switch has no default, so a compiler can warn about a new enumerator. The natural case
// leaves it for the shared return, which also serves a value outside the enumeration. effectName
// and styleName follow the same pattern.
const char* alignmentName(display::Alignment a) {
  switch (a) {
    case display::Alignment::left:
      return "left";
    case display::Alignment::center:
      return "center";
    case display::Alignment::right:
      return "right";
    case display::Alignment::justified:
      return "justified";
    case display::Alignment::natural:
      break;
  }
  return "natural";
}

const char* effectName(display::BlurStyle s) {
  switch (s) {
    case display::BlurStyle::extraLight:
      return "extraLight";
    case display::BlurStyle::dark:
      return "dark";
    case display::BlurStyle::regular:
      return "regular";
    case display::BlurStyle::prominent:
      return "prominent";
    case display::BlurStyle::light:
      break;
  }
  return "light";
}

const char* styleName(display::ActionStyle s) {
  switch (s) {
    case display::ActionStyle::cancel:
      return "cancel";
    case display::ActionStyle::destructive:
      return "destructive";
    case display::ActionStyle::normal:
      break;
  }
  return "default";
}

// The common keys come first, then those of the view's kind, then the subviews by recursion in
// their own order. Hidden views are described too, with their flag, although they are not painted.
Value describe(const View& v) {
  Dictionary d{{"class", v.className},
               {"identifier", v.identifier},
               {"frame", rect(v.frame)},
               {"hidden", v.hidden},
               {"alpha", v.alpha},
               {"backgroundColor", color(v.background)},
               {"cornerRadius", v.cornerRadius}};
  switch (v.kind) {
    case display::ViewKind::label:
      // The source text is preferred and the plain text stands in when there is none. A button's
      // title has no such fallback and is empty without a source.
      d["text"] = v.source.value_or(v.text);
      d["font"] = font(v.font);
      d["textColor"] = hexString(v.textColor);
      d["textAlignment"] = alignmentName(v.alignment);
      d["numberOfLines"] = v.lines;
      break;
    case display::ViewKind::button:
      d["title"] = text(v.source);
      d["titleColor"] = hexString(v.textColor);
      d["font"] = font(v.font);
      d["enabled"] = v.enabled;
      break;
    case display::ViewKind::blur:
      d["effect"] = v.effect ? Value(effectName(*v.effect)) : Value();
      break;
    case display::ViewKind::view:
      break;
  }
  Array subs;
  for (const auto& s : v.subviews)
    subs.push_back(describe(s));
  d["subviews"] = std::move(subs);
  return d;
}

Value describe(const display::Alert& alert) {
  Array actions;
  for (const auto& a : alert.actions)
    actions.push_back(Dictionary{
        {"title", text(a.source)}, {"style", styleName(a.style)}, {"enabled", a.enabled}});
  return Dictionary{{"class", "UIAlertController"},
                    {"title", text(alert.sourceTitle)},
                    {"message", text(alert.sourceMessage)},
                    {"actions", std::move(actions)}};
}

// Searches depth first, with later subviews before earlier ones and children before their parent,
// because what is painted last lies on top. A hidden view rules out its whole subtree; a disabled
// button is still found. The result points into the tree passed in, so that tree must outlive it.
const View* findButton(const View& v, const std::string& name) {
  if (v.hidden) return nullptr;
  for (auto it = v.subviews.rbegin(); it != v.subviews.rend(); ++it)
    if (const View* found = findButton(*it, name)) return found;
  // Either the identifier or the source title may match. A button without a source matches by
  // identifier only.
  if (v.kind == display::ViewKind::button && (v.identifier == name || v.source == name)) return &v;
  return nullptr;
}

}  // namespace

std::string hexString(const display::Color& c) {
  return config::hexText({c.red, c.green, c.blue, c.alpha, {}}, true);
}

Value snapshot(const std::vector<display::Window>& windows, const display::Rect& screen) {
  Array out;
  for (const auto& w : windows) {
    Array presented;
    // Goes one past the last view so that an alert above all of them is listed too. With one view
    // and alertPosition 1, the view comes first and the alert second.
    for (std::size_t i = 0; i <= w.presentedViews.size(); ++i) {
      if (w.alert && w.alertPosition == i) presented.push_back(describe(*w.alert));
      if (i < w.presentedViews.size())
        presented.push_back(
            Dictionary{{"class", "UIViewController"}, {"view", describe(w.presentedViews[i])}});
    }
    out.push_back(Dictionary{{"level", w.level},
                             {"key", w.key},
                             {"frame", rect(w.frame)},
                             {"backgroundColor", color(w.view.background)},
                             {"resignKeyCount", w.resignKeyCount},
                             {"view", describe(w.view)},
                             {"presented", std::move(presented)}});
  }
  return Dictionary{{"screen", Array{screen.width, screen.height}}, {"windows", std::move(out)}};
}

Value snapshotScreen() {
  return snapshot(display::windows(), display::screenBounds());
}

bool tapButton(const std::string& name) {
  // Held in a local because findButton returns a pointer into it, which is read for the id.
  const auto windows = display::windows();
  // The last window is painted on top, so it is searched first. The first match settles the
  // result, even when the tap itself returns false.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (const View* b = findButton(it->view, name)) return display::tap(b->id);
  return false;
}

bool tapAlertAction(const std::string& title) {
  const auto windows = display::windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    // The alert is the window's top controller when nothing was presented over it.
    if (!it->alert || it->alertPosition != it->presentedViews.size()) continue;
    // The frontmost window whose alert is on top decides: if no action there has the title,
    // windows behind it are not tried.
    const auto& actions = it->alert->actions;
    // The index is what identifies the action to the display. Of two actions with the same title
    // the first is taken, and one without a source title never matches.
    for (std::size_t i = 0; i < actions.size(); ++i)
      if (actions[i].source == title) return display::tapAlertAction(it->alert->id, i);
    return false;
  }
  return false;
}

}  // namespace kestrova::render
