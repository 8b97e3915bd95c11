// kestrova-service: the service app developers deploy for the library.

#include <string>
#include <vector>

#include "Cli.hpp"

int main(int argc, char** argv) {
  return kestrova::server::runCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
