#pragma once
// The headless renderer under its platform names (kestrova/render/Render.hpp, libs/render), and
// the text fit of the platform's views (Fit.hpp).

#include "kestrova/render/Render.hpp"
#include "platform/uikit/Fit.hpp"

namespace platform {

using kestrova::render::renderScreenPNG;
using kestrova::render::renderScreenToPNG;

}  // namespace platform
