#pragma once
// libkestrova.so, which this library does not link: the host's start would otherwise wait for
// the loader to bring in the library and everything it needs (libcurl, OpenSSL, SQLite, ICU,
// libplist). It is loaded when the library starts, after the host's first frame, and reached
// only through the table of its one C entry point. Main thread only.

#include "kestrova/display.hpp"

namespace kestrova::qt {

// Loads the library on the first call (the one already in the process if there is one, else
// the one beside this library, else the one the loader finds by its name). Nullptr when it
// cannot be had: a warning says why, once, and the host goes on without it.
const display::BackendTable* loadCore();

// The loaded table (only after loadCore() returned it).
const display::BackendTable& core();

}  // namespace kestrova::qt
