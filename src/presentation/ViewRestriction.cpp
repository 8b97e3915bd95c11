#include "presentation/ViewRestriction.hpp"

#include "facade/Logger.hpp"

namespace kestrova {

void ViewRestriction::display() {
  Logger::info("View restriction will display");
  isRestrictionDisplayed = true;
}

}  // namespace kestrova
