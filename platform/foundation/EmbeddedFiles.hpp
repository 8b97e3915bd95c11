#pragma once
// The tables kestrova_embed builds into an image, from the value library.

#include "kestrova/values/EmbeddedFiles.hpp"

namespace platform {

using kestrova::values::EmbeddedFile;

}  // namespace platform
