/*
 * Passes model changes on to at most one observer, and carries a new screen size through to the
 * windows.
 */
#include "platform/uikit/DisplayObserver.hpp"

#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "platform/uikit/UIViewController.hpp"
#include "platform/uikit/UIWindow.hpp"

namespace platform {

namespace {
// Not owned: it must be reset before the observer is destroyed.
DisplayObserver* gObserver = nullptr;
}

void setDisplayObserver(DisplayObserver* observer) {
  gObserver = observer;
}

void notifyDisplay(DisplayChange change, const UIView* view) {
  if (gObserver) gObserver->displayDidChange(change, view);
}

void resizeScreen(CGSize size) {
  // Written with negations so that NaN is refused along with zero and negative sizes.
  if (!(size.width > 0) || !(size.height > 0)) return;
  auto& screen = UIScreen::mainScreen();
  const CGRect old = screen.bounds();
  const CGRect now{{0, 0}, size};
  if (old == now) return;
  screen.setBoundsSize(size);
  for (const auto& window : UIApplication::sharedApplication().windows()) {
    if (window->frame() != old) continue;
    window->setFrame(now);
    // Told before the layout, so that constraints it changes here take part in it.
    if (const auto& root = window->rootViewController()) root->viewWillTransitionToSize(size);
    window->layoutIfNeeded();
  }
}

}  // namespace platform
