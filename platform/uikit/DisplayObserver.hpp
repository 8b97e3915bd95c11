#pragma once
// The seam between the view model and what shows it. The model keeps windows, views, layout and
// taps; a display backend (a real toolkit) follows it through one observer, tells it the size
// of the screen it covers and hands the user's taps back to it. Without an observer (the
// default) nothing is shown and nothing is called. Main thread only, as the model is.

#include "platform/uikit/Geometry.hpp"

namespace platform {

class UIView;

enum class DisplayChange {
  windowShown,   // a window became visible
  windowHidden,  // a window was hidden or released
  windowBecameKey,
  windowLaidOut,        // a view hierarchy was laid out (view: its topmost view)
  viewChanged,          // a view's property or its subviews changed
  presentationChanged,  // a controller was presented over a window's content or dismissed
};

class DisplayObserver {
 public:
  virtual ~DisplayObserver() = default;
  // view identifies what changed (a window, or any view); it may be going away: compare it,
  // never use it.
  virtual void displayDidChange(DisplayChange change, const UIView* view) = 0;
};

// The one backend that follows the model; nullptr stops following.
void setDisplayObserver(DisplayObserver* observer);
void notifyDisplay(DisplayChange change, const UIView* view);

// The screen takes size (the window a backend covers, in points). Windows that filled the old
// screen are resized to the new one, their root controllers told (viewWillTransitionToSize),
// and laid out again.
void resizeScreen(CGSize size);

}  // namespace platform
