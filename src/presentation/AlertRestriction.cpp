#include "presentation/AlertRestriction.hpp"

#include "facade/Logger.hpp"

namespace kestrova {

void AlertRestriction::display() {
  Logger::info("Alert restriction will display");
  isRestrictionDisplayed = true;
}

}  // namespace kestrova
