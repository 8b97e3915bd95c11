#pragma once
// Draws what is on screen to a PNG: the visible windows back to front with their views
// (background colours, rounded corners, opacity, labels and button titles in their fonts, a
// blur as a translucent wash over what lies below) and a presented alert as a centred card
// over a dimmed window. An approximation of the device's drawing, for previews and reports.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/Geometry.hpp"

namespace platform {

class UIAlertController;
class UIButton;
class UILabel;

// The PNG bytes of the main screen, scale pixels per point.
std::optional<std::string> renderScreenPNG(double scale = 2, std::string* error = nullptr);
// The same, written to path.
bool renderScreenToPNG(const std::filesystem::path& path, double scale = 2,
                       std::string* error = nullptr);

// How a text lays out where the renderer draws it: wrapped to its box, the whole lines that fit
// (no glyph cut), an ellipsis at the end when the text does not fit.
struct TextFit {
  int lines = 0;           // lines shown
  bool truncated = false;  // true when it ends with an ellipsis: not all of it is shown
};
// A label's text in its bounds (laid out first), and a button's title in its title rect.
TextFit fitLabel(const UILabel& label);
TextFit fitButtonTitle(const UIButton& button);
// An alert's title, message and button titles, on a window of that size.
struct AlertFit {
  TextFit title, message;
  std::vector<TextFit> actions;  // in the alert's order
};
AlertFit fitAlert(const UIAlertController& alert, CGSize window);

}  // namespace platform
