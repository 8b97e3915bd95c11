#include "service/APIManager.hpp"

namespace kestrova {

void APIManager::sendFonts() {}
void APIManager::sendIcon() {}

}  // namespace kestrova
