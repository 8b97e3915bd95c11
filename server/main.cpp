// kestrova-service: the service app developers deploy for the library.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Cli.hpp"
#include "dashboard/Preview.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // `kestrova preview` itself: the program the dashboard runs for each picture.
  if (!args.empty() && args[0] == "preview") {
    const std::string program = kestrova::server::previewProgram();
    std::vector<char*> child{const_cast<char*>(program.c_str())};
    for (int i = 2; i < argc; ++i)
      child.push_back(argv[i]);
    child.push_back(nullptr);
    ::execv(program.c_str(), child.data());
    std::fprintf(stderr, "kestrova-service: cannot run %s: %s\n", program.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return kestrova::server::runCommandLine(args);
}
