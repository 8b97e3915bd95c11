// A libkestrova.so that is not the one the integration was built for: its backend table has
// another version. The loading tests put it beside libkestrova-qt.so.

#include "kestrova/display.hpp"

extern "C" const kestrova::display::BackendTable* KestrovaDisplayBackend(void) {
  static const auto table = [] {
    kestrova::display::BackendTable t{};
    t.version = kestrova::display::kBackendTableVersion + 1;
    t.size = sizeof t;
    return t;
  }();
  return &table;
}
