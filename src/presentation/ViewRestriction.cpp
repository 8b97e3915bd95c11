#include "presentation/ViewRestriction.hpp"

#include "facade/Logger.hpp"
#include "presentation/RestrictionViewController.hpp"

namespace kestrova {

std::shared_ptr<RestrictionViewController> ViewRestriction::makeScreen() {
  // The screen owns its restriction. A restriction that is not itself shared (never one the
  // factory made) is only referred to, and must outlive its screen.
  auto self = std::static_pointer_cast<ViewRestriction>(weak_from_this().lock());
  return std::make_shared<RestrictionViewController>(
      self ? self : std::shared_ptr<ViewRestriction>(std::shared_ptr<void>(), this));
}

std::shared_ptr<void> ViewRestriction::prepare() {
  auto screen = makeScreen();
  screen->loadViewIfNeeded();
  prepared_ = screen;
  return screen;
}

void ViewRestriction::display() {
  Logger::info("View restriction will display");
  auto screen = prepared_.lock();
  prepared_.reset();
  if (!screen) screen = makeScreen();
  controller = screen;
  screen->setModalPresentationStyle(platform::UIModalPresentationOverFullScreen);
  screen->setModalTransitionStyle(platform::UIModalTransitionStyleCrossDissolve);
  screen->showInWindow();
  isRestrictionDisplayed = true;
}

}  // namespace kestrova
