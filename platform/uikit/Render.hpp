#pragma once
// The headless renderer and the text fit, under their platform names: see
// kestrova/render/Render.hpp and kestrova/render/Fit.hpp (libs/render).

#include "kestrova/render/Fit.hpp"
#include "kestrova/render/Render.hpp"

namespace platform {

using kestrova::render::AlertFit;
using kestrova::render::fitAlert;
using kestrova::render::fitButtonTitle;
using kestrova::render::fitLabel;
using kestrova::render::renderScreenPNG;
using kestrova::render::renderScreenToPNG;
using kestrova::render::TextFit;

}  // namespace platform
