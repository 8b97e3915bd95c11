#include "presentation/ViewRestriction.hpp"

#include "facade/Logger.hpp"
#include "presentation/RestrictionViewController.hpp"

namespace kestrova {

void ViewRestriction::display() {
  Logger::info("View restriction will display");
  // The screen owns its restriction. A restriction that is not itself shared (never one the
  // factory made) is only referred to, and must outlive its screen.
  auto self = std::static_pointer_cast<ViewRestriction>(weak_from_this().lock());
  auto screen = std::make_shared<RestrictionViewController>(
      self ? self : std::shared_ptr<ViewRestriction>(std::shared_ptr<void>(), this));
  controller = screen;
  screen->setModalPresentationStyle(platform::UIModalPresentationOverFullScreen);
  screen->setModalTransitionStyle(platform::UIModalTransitionStyleCrossDissolve);
  screen->showInWindow();
  isRestrictionDisplayed = true;
}

}  // namespace kestrova
