#pragma once
// Well-formed UTF-8, from the value library.

#include "kestrova/values/UTF8.hpp"

namespace platform {

using kestrova::values::isValidUTF8;
using kestrova::values::utf8SequenceLength;

}  // namespace platform
