// The one C entry point a display backend that loads the library at run time looks up.

#include "kestrova/display.hpp"
#include "kestrova/host.hpp"

extern "C" const kestrova::display::BackendTable* KestrovaDisplayBackend(void) {
  using namespace kestrova;
  static const display::BackendTable table = {
      display::kBackendTableVersion,
      sizeof(display::BackendTable),
      &display::setObserver,
      &display::windows,
      &display::setScreenSize,
      &display::screenBounds,
      &display::tap,
      &display::tapAlertAction,
      &display::setURLOpener,
      &host::start,
      &host::becomeActive,
  };
  return &table;
}
