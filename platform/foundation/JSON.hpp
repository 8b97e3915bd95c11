#pragma once
// NSJSONSerialization is the value library's JSON reader and writer.

#include "kestrova/values/JSON.hpp"
#include "platform/foundation/Value.hpp"

namespace platform {

using kestrova::values::JSONSerialization;

}  // namespace platform
