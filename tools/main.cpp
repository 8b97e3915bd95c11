// kestrova: the developer's tools around the library.

#include <cstdio>
#include <string>
#include <vector>

#include "Commands.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fprintf(stderr,
                 "usage: kestrova <command> [options]\n"
                 "commands:\n"
                 "  app      run a simulated host application\n"
                 "  serve    the service stand-in on loopback\n"
                 "  preview  draw the restriction a configuration shows, to PNG\n"
                 "  check    list what the library would ignore in a configuration\n"
                 "  demo     the whole story on one machine\n");
    return args.empty() ? 2 : 0;
  }
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "app") return kestrova::tools::appCommand(args);
  if (command == "serve") return kestrova::tools::serveCommand(args);
  if (command == "preview") return kestrova::tools::previewCommand(args);
  if (command == "check") return kestrova::tools::checkCommand(args);
  if (command == "demo") return kestrova::tools::demoCommand(args);
  std::fprintf(stderr, "kestrova: unknown command '%s'\n", command.c_str());
  return 2;
}
