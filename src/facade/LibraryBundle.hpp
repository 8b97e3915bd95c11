#pragma once
// The bundle that holds the library's code: its Info.plist and interface resources, embedded in
// the image at build time.

#include <memory>

#include "platform/foundation/Bundle.hpp"

namespace kestrova {
std::shared_ptr<const platform::Bundle> libraryBundle();
}
