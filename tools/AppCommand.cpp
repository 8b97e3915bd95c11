// kestrova app: a simulated host application. Standard output carries only the library's bytes
// (and the report, when it is asked for there); the tool's own messages go to standard error.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "AppHost.hpp"
#include "Commands.hpp"
#include "platform/foundation/JSON.hpp"
#include "presentation/AlertRestriction.hpp"
#include "presentation/ViewRestriction.hpp"
#include "restriction/RestrictionManager.hpp"
#include "restriction/UIRestriction.hpp"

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

bool usage() {
  std::fprintf(stderr,
               "usage: kestrova app [--bundle DIR] [--state DIR] [--service URL]\n"
               "                    [--languages a,b] [--log-level LEVEL] [--timeout-ms N]\n"
               "                    [--report FILE|-] [STEP...]   steps: activate, run\n");
  return false;
}

const char* typeName(UIRestrictionType type) {
  switch (type) {
    case UIRestrictionType::popup:
      return "popup";
    case UIRestrictionType::view:
      return "view";
    case UIRestrictionType::unknown:
      break;
  }
  return "unknown";
}

const char* className(const UIRestriction& r) {
  if (dynamic_cast<const ViewRestriction*>(&r)) return "ViewRestriction";
  if (dynamic_cast<const AlertRestriction*>(&r)) return "AlertRestriction";
  return "UIRestriction";
}

}  // namespace

bool parseAppArguments(const std::vector<std::string>& args, AppRun& run) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    std::optional<std::string> v;
    if (a == "--bundle" && (v = value()))
      run.options.bundle = *v;
    else if (a == "--state" && (v = value()))
      run.options.state = *v;
    else if (a == "--service" && (v = value()))
      ::setenv("KESTROVA_SERVICE_URL", v->c_str(), 1);
    else if (a == "--languages" && (v = value()))
      run.options.device.preferredLanguages = split(*v, ',');
    else if (a == "--timeout-ms" && (v = value()))
      run.timeoutMs = std::strtol(v->c_str(), nullptr, 10);
    else if (a == "--report" && (v = value()) && !v->empty())
      run.report = *v;
    else if (a == "--log-level" && (v = value())) {
      LogLevel l;
      if (!parseLevel(*v, l)) return usage();
      run.level = l;
    } else if (a == "activate" || a == "run")
      run.steps.push_back(a);
    else
      return usage();
  }
  if (run.steps.empty()) run.steps.push_back("activate");
  return true;
}

std::string stateReport() {
  platform::Dictionary report;
  report["isRestrictionDisplayed"] = isRestrictionDisplayed;
  platform::Value current;  // null
  if (auto r = RestrictionManager::currentRestriction())
    current = platform::Dictionary{{"class", className(*r)}, {"type", typeName(r->type)}};
  report["currentRestriction"] = current;
  return platform::JSONSerialization::write(platform::Value(report), nullptr).value_or("{}");
}

int runApp(const AppRun& run) {
  host::start(run.options);
  if (run.level) Kestrova::setLogLevel(*run.level);
  int status = 0;
  for (const auto& step : run.steps) {
    if (step == "activate")
      host::becomeActive();
    else if (step == "run")
      Kestrova::run();
    if (!host::drain(std::chrono::milliseconds(run.timeoutMs))) {
      std::fprintf(stderr, "kestrova app: still busy after %ld ms\n", run.timeoutMs);
      status = 1;
    }
  }
  if (!run.report.empty()) {
    const std::string text = stateReport() + "\n";
    if (run.report == "-") {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else {
      std::ofstream out(run.report, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) {
        std::fprintf(stderr, "kestrova app: cannot write %s\n", run.report.c_str());
        status = 1;
      }
    }
  }
  return status;
}

int appCommand(const std::vector<std::string>& args) {
  AppRun run;
  if (!parseAppArguments(args, run)) return 2;
  return runApp(run);
}

}  // namespace kestrova::tools
