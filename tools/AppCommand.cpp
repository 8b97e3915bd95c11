// kestrova app: a simulated host application. Standard output carries only the library's bytes;
// the tool's own messages go to standard error.

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Commands.hpp"
#include "kestrova/host.hpp"

namespace kestrova::tools {
namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep))
    if (!item.empty()) out.push_back(item);
  return out;
}

bool parseLevel(const std::string& s, LogLevel& level) {
  static const std::pair<const char*, LogLevel> names[] = {{"none", LogLevel::none},
                                                           {"info", LogLevel::info},
                                                           {"warning", LogLevel::warning},
                                                           {"error", LogLevel::error},
                                                           {"verbose", LogLevel::verbose}};
  for (const auto& [name, value] : names)
    if (s == name) {
      level = value;
      return true;
    }
  return false;
}

int usage() {
  std::fprintf(stderr,
               "usage: kestrova app [--bundle DIR] [--state DIR] [--service URL]\n"
               "                    [--languages a,b] [--log-level LEVEL] [--timeout-ms N]\n"
               "                    [STEP...]   steps: activate, run\n");
  return 2;
}

}  // namespace

int appCommand(const std::vector<std::string>& args) {
  host::Options options;
  std::vector<std::string> steps;
  std::optional<LogLevel> level;
  long timeoutMs = 15000;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    std::optional<std::string> v;
    if (a == "--bundle" && (v = value()))
      options.bundle = *v;
    else if (a == "--state" && (v = value()))
      options.state = *v;
    else if (a == "--service" && (v = value()))
      ::setenv("KESTROVA_SERVICE_URL", v->c_str(), 1);
    else if (a == "--languages" && (v = value()))
      options.device.preferredLanguages = split(*v, ',');
    else if (a == "--timeout-ms" && (v = value()))
      timeoutMs = std::strtol(v->c_str(), nullptr, 10);
    else if (a == "--log-level" && (v = value())) {
      LogLevel l;
      if (!parseLevel(*v, l)) return usage();
      level = l;
    } else if (a == "activate" || a == "run")
      steps.push_back(a);
    else
      return usage();
  }
  if (steps.empty()) steps.push_back("activate");

  host::start(options);
  if (level) Kestrova::setLogLevel(*level);
  for (const auto& step : steps) {
    if (step == "activate")
      host::becomeActive();
    else if (step == "run")
      Kestrova::run();
    if (!host::drain(std::chrono::milliseconds(timeoutMs)))
      std::fprintf(stderr, "kestrova app: still busy after %ld ms\n", timeoutMs);
  }
  return 0;
}

int demoCommand(const std::vector<std::string>&) {
  std::fprintf(stderr, "kestrova demo: not built yet\n");
  return 1;
}

}  // namespace kestrova::tools
