#pragma once
// The plain-value description of single uikit objects, as display::windows() gives them: for
// the checks that ask how one label, button or alert shows.

#include "kestrova/display.hpp"

namespace platform {
class UIAlertController;
class UIView;
}  // namespace platform

namespace kestrova::display {

// The view and its subviews, frames in the coordinates its own frame is in.
View describeView(const platform::UIView& view);
// The alert, its texts bounded for a screen of the main screen's size.
Alert describeAlert(const platform::UIAlertController& alert);

}  // namespace kestrova::display
