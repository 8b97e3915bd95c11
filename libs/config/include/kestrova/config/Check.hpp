#pragma once
// The checker: the reader's findings, and what a user would regret on screen: an alert that can
// never be dismissed or a screen that cannot be left, text too faint against what lies behind
// it, text that does not fit, a font that does not exist where the configuration is shown.

#include <string>
#include <vector>

#include "kestrova/base/Value.hpp"
#include "kestrova/config/Configuration.hpp"
#include "kestrova/config/Read.hpp"

namespace kestrova::config {

// Contrast below which text is hard to read: WCAG 2's 4.5:1, and 3:1 for large text (at least
// 18 points, or 14 points bold).
inline constexpr double kMinContrast = 4.5;
inline constexpr double kMinLargeTextContrast = 3.0;

struct CheckOptions {
  double screenWidth = 390, screenHeight = 844;  // points: where the texts must fit
  // Whether a font of that name exists where the configuration is shown; empty: fonts are not
  // looked at.
  FontExists fontExists;
  std::string fontsWhere = "installed font";  // "no <fontsWhere> is named ..."
};

// One text as it is laid out where it is shown.
struct TextFit {
  int lines = 0;           // lines shown
  bool truncated = false;  // true when it ends with an ellipsis: not all of it is shown
  double fontSize = 16;    // the point size it is drawn in
  std::string fontName;    // the font it is drawn in
};
struct ScreenFit {
  TextFit title, message, actionTitle, cancelTitle;
};
struct AlertFit {
  TextFit title, message;
  std::vector<TextFit> actions;  // the buttons with a title text: the action's, then the cancel's
};

// Lays out a ui as the library shows it, on a screen of that size in points.
class TextFitter {
 public:
  virtual ~TextFitter() = default;
  virtual ScreenFit fitScreen(const UI& ui, double width, double height) = 0;
  virtual AlertFit fitAlert(const UI& ui, double width, double height) = 0;
};

// A whole check-in answer, or its "ui" dictionary alone; paths start at root. Without a fitter
// fit is not looked at, and contrast takes the fonts as the configuration names them.
std::vector<Finding> check(const base::Value& configuration, const CheckOptions& options,
                           TextFitter* fitter, const std::string& root = "$");

// WCAG 2's contrast of two colours (1 to 21).
double contrast(const Color& a, const Color& b);

}  // namespace kestrova::config
