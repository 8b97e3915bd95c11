#include "platform/foundation/ProcessInfo.hpp"

#include <cstdlib>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Device.hpp"

namespace platform {

// Read once, as the platform fixes it at launch: every system-log line carries it, and reading
// /proc each time costs five system calls.
std::string ProcessInfo::processName() {
  static const std::string name = [] {
    auto comm = readFile("/proc/self/comm", 4096);
    if (!comm) return std::string("process");
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\0'))
      comm->pop_back();
    return *comm;
  }();
  return name;
}

OperatingSystemVersion ProcessInfo::operatingSystemVersion() {
  OperatingSystemVersion v;
  const std::string text = currentDevice().osVersion;
  long* parts[] = {&v.majorVersion, &v.minorVersion, &v.patchVersion};
  const char* p = text.c_str();
  for (long* part : parts) {
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p || n < 0) break;
    *part = n;
    if (*end != '.') break;
    p = end + 1;
  }
  return v;
}

}  // namespace platform
