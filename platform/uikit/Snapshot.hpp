#pragma once
// The snapshot report and the taps by name, under their platform names: see
// kestrova/render/Snapshot.hpp (libs/render).

#include <string>

#include "kestrova/render/Snapshot.hpp"
#include "platform/uikit/UIColor.hpp"

namespace platform {

using kestrova::render::snapshotScreen;
using kestrova::render::tapAlertAction;
using kestrova::render::tapButton;

// "#RRGGBBAA".
inline std::string hexString(const UIColor& c) {
  return kestrova::render::hexString({c.red, c.green, c.blue, c.alpha});
}

}  // namespace platform
