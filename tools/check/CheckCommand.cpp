// kestrova check CONFIG: lint a configuration before it reaches devices.

#include <cstdio>

#include "Commands.hpp"
#include "check/Check.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/JSON.hpp"

namespace kestrova::tools {

int checkCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(
        stderr,
        "usage: kestrova check CONFIG.json\n"
        "Reads a check-in answer (or its \"ui\" dictionary) as the library would and lists\n"
        "what it would ignore or read differently; exit 1 when anything would be ignored.\n");
    return 2;
  }
  auto bytes = platform::readFile(args[0]);
  if (!bytes) {
    std::fprintf(stderr, "kestrova check: cannot read %s\n", args[0].c_str());
    return 2;
  }
  std::string error;
  auto value = platform::JSONSerialization::read(*bytes, &error);
  if (!value) {
    std::printf("$: not JSON; the library treats the answer as none (%s)\n", error.c_str());
    return 1;
  }
  bool ignored = false;
  auto findings = checkConfiguration(*value);
  for (const auto& f : findings) {
    std::printf("%s: %s%s\n", f.path.c_str(), f.ignored ? "" : "note: ", f.message.c_str());
    ignored = ignored || f.ignored;
  }
  if (findings.empty()) std::printf("ok: the library reads every key as written\n");
  return ignored ? 1 : 0;
}

}  // namespace kestrova::tools
