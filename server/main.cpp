// kestrova-service: the service app developers deploy for the library.

#include <string>
#include <vector>

#include "Cli.hpp"
#include "tools/Commands.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // `kestrova preview` itself, which the dashboard runs in a child for each preview: the
  // simulated host it draws in is process-wide.
  if (!args.empty() && args[0] == "preview")
    return kestrova::tools::previewCommand(std::vector<std::string>(args.begin() + 1, args.end()));
  return kestrova::server::runCommandLine(args);
}
