#pragma once
// NSLog: "yyyy-MM-dd HH:mm:ss.SSS process[pid:tid] message" on standard error, one write.

#include <string_view>

namespace platform {
void NSLog(std::string_view message);
}
