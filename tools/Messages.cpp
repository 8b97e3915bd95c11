// The messages every subcommand writes the same way (Commands.hpp); apart from main() so that
// kestrova-service can link `kestrova preview` too.

#include <cstdio>

#include "Commands.hpp"

namespace kestrova::tools {

int usageError(const char* name, const std::string& problem) {
  std::fprintf(stderr, "kestrova %s: %s\nTry 'kestrova help %s'.\n", name, problem.c_str(), name);
  return kExitUsage;
}

void complain(const char* name, const std::string& message) {
  std::fprintf(stderr, "kestrova %s: %s\n", name, message.c_str());
}

}  // namespace kestrova::tools
