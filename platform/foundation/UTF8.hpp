#pragma once
// Well-formed UTF-8, from the value library.

#include "kestrova/base/UTF8.hpp"

namespace platform {

using kestrova::base::isValidUTF8;
using kestrova::base::utf8SequenceLength;

}  // namespace platform
