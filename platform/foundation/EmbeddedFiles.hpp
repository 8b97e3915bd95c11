#pragma once
// The tables kestrova_embed builds into an image, from the value library.

#include "kestrova/base/EmbeddedFiles.hpp"

namespace platform {

using kestrova::base::EmbeddedFile;

}  // namespace platform
