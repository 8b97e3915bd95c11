#pragma once
// What is on screen, as a host or tool reads it, built from the display's description, and the
// user's taps by name.
//
// snapshot() gives {"screen": [w, h], "windows": [window, ...]}, the visible windows back to
// front. window: {"level", "key", "frame" [x, y, w, h], "backgroundColor", "resignKeyCount",
// "view": view (the window's own tree), "presented": [controller, ...] (over the root, bottom
// first)}. view: {"class", "identifier", "frame" (in its window), "hidden", "alpha",
// "backgroundColor" ("#RRGGBBAA" or null), "cornerRadius", "subviews": [view, ...]}, and for a
// UILabel "text", "font" {"name", "family", "size"}, "textColor", "textAlignment",
// "numberOfLines"; for a UIButton "title", "titleColor", "font", "enabled"; for a
// UIVisualEffectView "effect". A presented alert: {"class": "UIAlertController", "title",
// "message", "actions": [{"title", "style" ("default", "cancel", "destructive"), "enabled"}]};
// any other presented controller: {"class": "UIViewController", "view": view}.

#include <string>
#include <vector>

#include "kestrova/base/Value.hpp"
#include "kestrova/display.hpp"

namespace kestrova::render {

base::Value snapshot(const std::vector<display::Window>& windows, const display::Rect& screen);
// The same for what is on the main screen now.
base::Value snapshotScreen();

// "#RRGGBBAA".
std::string hexString(const display::Color& color);

// Taps, as the user would, the topmost visible button whose accessibility identifier or
// current title is name. True when the tap reached it (see display::tap).
bool tapButton(const std::string& name);
// Taps the button with that title of the alert presented in the topmost window that presents
// one. True when tapped.
bool tapAlertAction(const std::string& title);

}  // namespace kestrova::render
