#pragma once
// NSJSONSerialization is the value library's JSON reader and writer.

#include "kestrova/base/JSON.hpp"
#include "platform/foundation/Value.hpp"

namespace platform {

using kestrova::base::JSONSerialization;

}  // namespace platform
