#pragma once
// Process (NSTask) is the base library's child-process runner.

#include "kestrova/base/Process.hpp"

namespace platform {

using kestrova::base::Process;
using kestrova::base::ProcessResult;
using kestrova::base::runProcess;

}  // namespace platform
