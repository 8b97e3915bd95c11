#pragma once
#include <string>
#include <vector>

namespace kestrova::server {

// kestrova-service's command line; returns the exit status (2 for a usage error).
int runCommandLine(const std::vector<std::string>& args);

}  // namespace kestrova::server
