// kestrova app: a simulated host application. Standard output carries only the library's bytes;
// the system log, the report on "-" and the tool's own messages go to standard error.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppHost.hpp"
#include "Commands.hpp"
#include "Files.hpp"
#include "kestrova/simulator.hpp"

namespace kestrova::tools {
namespace {

// The inclusive upper limit for wait:MS and --timeout-ms, 3600000. Its seven digits are also the
// length limit in parseMilliseconds, so a limit with more digits needs both changed.
constexpr long kMaxMilliseconds = 3600L * 1000;

// Empty items are dropped: "en-GB,,fr," gives "en-GB" and "fr", and an empty text gives an empty
// list.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep))
    if (!item.empty()) out.push_back(item);
  return out;
}

// Matches the whole name in lower case; level keeps its value when none matches.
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

// Milliseconds from 0 to an hour, digits only.
bool parseMilliseconds(const std::string& s, long& out) {
  // Seven characters bound the number to 9999999, which fits a long, so strtol below cannot
  // overflow. Leading zeros count towards the length: "00000500" is refused.
  if (s.empty() || s.size() > 7) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // out is written before the range check, so after a false return it may hold a value such as
  // 9999999 and must not be used.
  out = std::strtol(s.c_str(), nullptr, 10);
  return out <= kMaxMilliseconds;
}

// 8-4-4-4-12 hexadecimal digits, upper-cased as the platform writes identifiers.
bool parseUUID(const std::string& s, std::string& out) {
  // 32 digits and 4 hyphens make 36 characters; groups of 8, 4, 4, 4 and 12 put the hyphens at
  // indexes 8, 13, 18 and 23.
  if (s.size() != 36) return false;
  std::string upper;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cast matters: isxdigit and toupper are undefined for a negative value, which a char
    // holding a non-ASCII byte can be.
    const auto c = static_cast<unsigned char>(s[i]);
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(c)) {
      return false;
    }
    upper.push_back(static_cast<char>(std::toupper(c)));
  }
  // Assigned after the whole text has passed, so a refused one leaves out as it was.
  out = upper;
  return true;
}

// Decides what counts as a step before anything runs; runApp relies on this and takes the steps
// apart again without checking their form. "screenshot:" has 11 characters, so the bare word
// without a file name is refused.
bool isStep(const std::string& a) {
  long ms = 0;
  return a == "activate" || a == "run" || a == "press:action" || a == "press:cancel" ||
         (a.starts_with("wait:") && parseMilliseconds(a.substr(5), ms)) ||
         (a.starts_with("screenshot:") && a.size() > 11);
}

// Returns false so that the parser can report a problem and leave in one statement; appCommand
// turns that false into the exit status.
bool usage(const std::string& problem) {
  usageError("app", problem);
  return false;
}

// The bundle folder and its Info.plist, as the tool needs them: a folder that is there and an
// Info.plist that reads as a dictionary. "" when they do, else what is wrong, naming the file.
// Whether the dictionary holds a KestrovaKey is the library's business.
std::string bundleProblem(const std::filesystem::path& bundle) {
  // The error_code overloads keep a file system error from throwing. exists() then returns false,
  // and the folder is reported as missing.
  std::error_code ec;
  const std::string shown = bundle.empty() ? std::string("the current folder") : bundle.string();
  if (!bundle.empty() && !std::filesystem::exists(bundle, ec))
    return "the bundle folder " + shown + " does not exist";
  if (!bundle.empty() && !std::filesystem::is_directory(bundle, ec))
    return "the bundle " + shown + " is not a folder";
  // An empty path means the current folder; "." is spelled out so that messages show
  // "./Info.plist".
  const std::filesystem::path info =
      (bundle.empty() ? std::filesystem::path(".") : bundle) / "Info.plist";
  std::string why;
  auto bytes = readInputFile(info, &why);
  if (!bytes) return info.string() + ": " + why;
  auto value = simulator::readPropertyList(*bytes);
  if (!value) return info.string() + ": not a property list (XML or binary) that can be read";
  if (!value->isDictionary()) return info.string() + ": its root is not a dictionary";
  return {};
}

bool writeText(const std::string& target, const std::string& text) {
  if (target == "-") {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return true;
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write that fails late, on a full disk for example, shows in
  // the stream state tested next. A failed open shows there too.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

// Options and steps may be mixed: steps add up in the order given, while a repeated option
// replaces its earlier value. The bundle and state folders are checked last, once every argument
// has parsed. When this returns false, run may be partly filled and must not be used.
bool parseAppArguments(const std::vector<std::string>& args, AppRun& run) {
  auto& device = run.options.device;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (isStep(a)) {
      run.steps.push_back(a);
      continue;
    }
    if (!a.starts_with("--")) return usage("unknown step '" + a + "'");
    if (i + 1 >= args.size()) return usage(a + " needs a value");
    // The next argument is the value whatever it looks like, and ++i keeps the loop from reading
    // it again: "--locale run run" sets the locale to "run" and adds one step.
    const std::string& v = args[++i];
    if (a == "--bundle") {
      run.options.bundle = v;
    } else if (a == "--state") {
      run.options.state = v;
    } else if (a == "--service") {
      // The library's own rule: a base address it would refuse never becomes a silent
      // fallback to its default.
      if (std::string why = simulator::baseURLRejection(v); !why.empty())
        return usage("--service cannot be used: " + why);  // the value may hold a secret
      run.service = v;
    } else if (a == "--languages") {
      device.preferredLanguages = split(v, ',');
    } else if (a == "--locale") {
      device.locale = v;
    } else if (a == "--timezone") {
      device.timeZone = v;
    } else if (a == "--os-version") {
      device.osVersion = v;
    } else if (a == "--vendor-id") {
      std::string id;
      if (v == "none")
        device.vendorIdentifier = "";
      else if (parseUUID(v, id))
        device.vendorIdentifier = id;
      else
        return usage("--vendor-id takes a UUID or none");
    } else if (a == "--screen") {
      if (!parseScreenSize(v, device.screenWidth, device.screenHeight))
        return usage("--screen takes WxH in points, each from 1 to 4096");
    } else if (a == "--timeout-ms") {
      // Zero passes parseMilliseconds, since wait:0 is allowed, so it has to be refused separately
      // here.
      if (!parseMilliseconds(v, run.timeoutMs) || run.timeoutMs == 0)
        return usage("--timeout-ms takes 1 to 3600000");
    } else if (a == "--report") {
      // An empty name means "no report" in AppRun, so it is refused here instead of silently
      // dropping the report.
      if (v.empty()) return usage("--report takes a file name or -");
      run.report = v;
    } else if (a == "--screenshot") {
      if (v.empty()) return usage("--screenshot takes a file name");
      run.screenshot = v;
    } else if (a == "--log-level") {
      // l has no initial value; it is read after parseLevel has returned true and so has set it.
      // Without this option run.level stays empty and runApp sets no level.
      LogLevel l;
      if (!parseLevel(v, l)) return usage("unknown log level '" + v + "'");
      run.level = l;
    } else {
      return usage("unknown option '" + a + "'");
    }
  }
  if (run.steps.empty()) run.steps.push_back("activate");
  // Runs without --bundle as well, when the empty path stands for the current folder.
  if (std::string why = bundleProblem(run.options.bundle); !why.empty()) return usage(why);
  // Comes after the bundle check, so a bad bundle is reported before the state folder is touched.
  if (!run.options.state.empty())
    if (std::string why = prepareWritableFolder(run.options.state); !why.empty())
      return usage("the state folder " + run.options.state.string() + " " + why);
  return true;
}

// A failed step does not end the run: later steps, the screenshot and the report still follow, and
// the status becomes 1. Expects an AppRun that parseAppArguments has accepted.
int runApp(const AppRun& run) {
  // The library reads its base address once, when it first needs it.
  if (!run.service.empty()) ::setenv("KESTROVA_SERVICE_URL", run.service.c_str(), 1);
  simulator::startHost(run.options, {});
  if (run.level) Kestrova::setLogLevel(*run.level);
  int status = 0;
  // Stays true once a step has overrun, even if later steps become idle in time, and decides how
  // the process ends.
  bool busy = false;
  auto fail = [&status](const std::string& message) {
    std::fprintf(stderr, "kestrova app: %s\n", message.c_str());
    status = 1;
  };
  for (const auto& step : run.steps) {
    if (step == "activate") {
      host::becomeActive();
    } else if (step == "run") {
      Kestrova::run();
    } else if (step.starts_with("press:")) {
      std::string why;
      if (!simulator::pressRestrictionButton(step.substr(6), &why)) fail(step + ": " + why);
    } else if (step.starts_with("wait:")) {
      long ms = 0;
      // The result is not checked because isStep has already accepted this number.
      parseMilliseconds(step.substr(5), ms);
      simulator::runFor(std::chrono::milliseconds(ms));
    } else if (step.starts_with("screenshot:")) {
      std::string error;
      if (!simulator::writeScreenshot(step.substr(11), kRenderScale, &error))
        fail(step + ": " + error);
    }
    // Each step, wait:MS included, is followed by a drain with the full time limit, so the next
    // one starts from an idle library unless this one timed out. With three steps and 15000 ms the
    // drains may take 45 seconds in total.
    if (!host::drain(std::chrono::milliseconds(run.timeoutMs))) {
      fail(step + ": still busy after " + std::to_string(run.timeoutMs) + " ms");
      busy = true;
    }
  }
  // Drawn after the last drain, so it shows the state that the final step led to.
  if (!run.screenshot.empty()) {
    std::string error;
    if (!simulator::writeScreenshot(run.screenshot, kRenderScale, &error))
      fail("cannot write the screenshot " + run.screenshot + ": " + error);
  }
  if (!run.report.empty() && !writeText(run.report, reportText(simulator::stateReport())))
    fail("cannot write " + run.report);
  // std::_Exit below need not flush stdio buffers, so output still held in them could be lost
  // without this.
  std::fflush(stdout);
  // Work still under way runs on the library's own threads; ending the process normally would
  // destroy what they may still use. The app ends as the system ends an app: at once.
  if (busy) {
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}

int appCommand(const std::vector<std::string>& args) {
  AppRun run;
  // The parser has already written its message, so the status is all that is left to give.
  if (!parseAppArguments(args, run)) return kExitUsage;
  return runApp(run);
}

// The extern declaration in Commands.hpp gives this constant external linkage; without it a const
// at namespace scope would be local to one source file. The text repeats limits and defaults from
// the code, such as 15000 in AppRun, so they have to change together.
const char* const kAppUsage =
    "usage: kestrova app [OPTIONS] [STEP...]\n"
    "A simulated host application: loads an app bundle, starts the platform as the phone\n"
    "would, performs the steps and reports what is on screen.\n"
    "  --bundle DIR          the app bundle folder with its Info.plist (default: the current\n"
    "                        folder)\n"
    "  --state DIR           where its user defaults and keychain live (made when missing;\n"
    "                        default: $XDG_STATE_HOME or ~/.local/state, then the bundle id)\n"
    "  --service URL         the service base address, e.g. http://127.0.0.1:8080/api/\n"
    "                        (https, or http for a loopback host; no credentials, query or\n"
    "                        fragment)\n"
    "  --languages a,b       preferred languages, in order\n"
    "  --locale ID  --timezone ID  --os-version X.Y.Z  --vendor-id UUID|none\n"
    "  --screen WxH          screen size in points (default 390x844)\n"
    "  --log-level LEVEL     none, info, warning, error or verbose\n"
    "  --timeout-ms N        how long each step may take to become idle (default 15000)\n"
    "  --report FILE|-       the final on-screen state as JSON (- : standard error)\n"
    "  --screenshot FILE     what is on screen after the last step, as PNG\n"
    "steps (default: activate): activate, run, press:action, press:cancel, wait:MS,\n"
    "  screenshot:FILE.png\n"
    "Standard output carries exactly what the library writes. Exit status: 0, 1 when a step\n"
    "is still busy at its deadline, there is nothing to press or a file cannot be written,\n"
    "2 for arguments, a bundle or a state folder it cannot use.\n";

}  // namespace kestrova::tools
