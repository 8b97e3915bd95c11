// kestrova: the developer's tools around the library.

#include <cstdio>
#include <string>
#include <vector>

#include "Commands.hpp"

namespace kestrova::tools {
namespace {

// Goes to stdout when the user asked for help and to stderr when no command was given.
void printOverview(std::FILE* to) {
  std::fprintf(to,
               "usage: kestrova <command> [options]\n       kestrova help [COMMAND]\n"
               "       kestrova --version\ncommands:\n");
  for (const auto& c : commands())
    std::fprintf(to, "  %-8s %s\n", c.name, c.summary);
  std::fprintf(to, "Each command takes --help.\n");
}

bool isHelp(const std::string& a) {
  return a == "--help" || a == "-h";
}

}  // namespace

// The one table behind the overview, the help texts and the dispatch in main. It is built on the
// first call and lives until exit, so the pointers findCommand returns into it stay valid.
const std::vector<Command>& commands() {
  static const std::vector<Command> list = {
      {"app", "run a simulated host application", kAppUsage, appCommand},
      {"serve", "the service stand-in on loopback", kServeUsage, serveCommand},
      {"preview", "draw the restriction a configuration shows, to PNG", kPreviewUsage,
       previewCommand},
      {"check", "list what the library would ignore in a configuration or rules file", kCheckUsage,
       checkCommand},
      {"demo", "the whole story on one machine", kDemoUsage, demoCommand},
  };
  return list;
}

// Matches the exact name; null means there is no such command, and callers must test for it.
const Command* findCommand(const std::string& name) {
  for (const auto& c : commands())
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace kestrova::tools

int main(int argc, char** argv) {
  using namespace kestrova::tools;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    printOverview(stderr);
    return kExitUsage;
  }
  const std::string first = args[0];
  // "help" followed by a word is left for the branch below, which prints that command's usage.
  if (isHelp(first) || (first == "help" && args.size() == 1)) {
    printOverview(stdout);
    return kExitOK;
  }
  if (first == "--version" || first == "-V" || first == "version") {
    std::printf("kestrova %s\n", KESTROVA_VERSION);
    return kExitOK;
  }
  if (first == "help") {
    const Command* c = findCommand(args[1]);
    // With too many words the count is reported, even if the command name is unknown as well.
    if (c == nullptr || args.size() > 2) {
      std::fprintf(stderr, "kestrova help: %s\nTry 'kestrova help'.\n",
                   args.size() > 2 ? "takes one command name"
                                   : ("unknown command '" + args[1] + "'").c_str());
      return kExitUsage;
    }
    std::fputs(c->usage, stdout);
    return kExitOK;
  }
  const Command* c = findCommand(first);
  if (c == nullptr) {
    std::fprintf(stderr, "kestrova: unknown command '%s'\nTry 'kestrova help'.\n", first.c_str());
    return kExitUsage;
  }
  // Removes the command's own name: `kestrova check --screen 390x844 a.json` runs checkCommand
  // with "--screen", "390x844" and "a.json".
  args.erase(args.begin());
  // Looks at every argument before the command runs, so `kestrova check a.json -h` prints the
  // usage and reads no file.
  for (const auto& a : args)
    if (isHelp(a)) {
      std::fputs(c->usage, stdout);
      return kExitOK;
    }
  return c->run(args);
}
