#pragma once
// How a text of the platform's views shows, from the one layout every backend draws
// (kestrova/render/Layout.hpp): for the checks that report texts that do not fit. Built into
// kestrova_fit, beside the shipped library (it needs the text layout).

#include <vector>

#include "platform/uikit/Geometry.hpp"

namespace platform {

class UIAlertController;
class UIButton;
class UILabel;

// Wrapped to its box, the whole lines that fit (no glyph cut), an ellipsis at the end when the
// text does not fit.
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
