// kestrova check FILE: lint a configuration, or a rules file, before it reaches devices.

#include <cstdio>

#include "AppHost.hpp"
#include "Commands.hpp"
#include "Files.hpp"
#include "check/Check.hpp"
#include "check/Rules.hpp"
#include "kestrova/base/JSON.hpp"

namespace kestrova::tools {

const char* const kCheckUsage =
    "usage: kestrova check [--screen WxH] FILE|-\n"
    "Reads a check-in answer (or its \"ui\" dictionary), or a rules file as `kestrova serve`\n"
    "reads it, as the library would, and lists with the JSON path of each what it would\n"
    "ignore or read differently (no mark), what is read as written but may not be meant\n"
    "(note:), and what a user would regret on screen (warning:): an alert that can never be\n"
    "dismissed, text whose contrast with its background is below 4.5:1 (3:1 for text of 18\n"
    "points or 14 bold), a title, message or button title that does not fit on a screen of\n"
    "--screen points (default 390x844), a font that is not installed. - reads standard input.\n"
    "Exit status: 0 when nothing is ignored and nothing warned about (notes allowed), 1 when\n"
    "something is, 2 when the file cannot be read.\n";

// Reads the file once, decides whether it is a rules file or a single configuration, and prints
// each finding on standard output. Unusable arguments and unreadable input end in usageError;
// content that is not JSON or not valid rules is a failed check instead.
int checkCommand(const std::vector<std::string>& args) {
  CheckOptions options;
  std::string file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--screen") {
      if (i + 1 >= args.size()) return usageError("check", "--screen needs a value");
      // Writes straight into the options the checker gets, so the size given here is the one texts
      // are fitted to.
      if (!parseScreenSize(args[++i], options.screenWidth, options.screenHeight))
        return usageError("check", "--screen takes WxH in points, each from 1 to 4096");
    } else if (file.empty() && (a == "-" || !a.starts_with("-"))) {
      file = a;
    } else {
      return usageError("check", "unexpected argument '" + a + "'");
    }
  }
  if (file.empty()) return usageError("check", "which file? (a configuration, rules, or - )");
  std::string why;
  auto bytes = readInputFile(file, &why);
  if (!bytes) return usageError("check", (file == "-" ? "standard input" : file) + ": " + why);

  std::string error;
  auto value = base::JSONSerialization::read(*bytes, &error);
  if (!value) {
    std::printf("$: not JSON; the library treats the answer as none (%s)\n",
                plainJSONError(error).c_str());
    return kExitFailure;
  }
  std::vector<Finding> findings;
  // Decided on the parsed document, not on the file name: a dictionary with an answer's keys goes
  // to the other branch even if it also has "default".
  if (looksLikeRules(*value)) {
    // The bytes are parsed a second time to apply the size limit and shape rules of readRules.
    // Only its verdict is used; the checker works on value, which must have passed here first.
    if (!readRules(*bytes, &why)) {
      std::printf("%s (`kestrova serve` refuses these rules)\n", why.c_str());
      return kExitFailure;
    }
    findings = checkRules(*value, options);
  } else {
    findings = checkConfiguration(*value, options);
  }
  bool failed = false;
  for (const auto& f : findings) {
    // The warning mark is tested first, so a finding that is both ignored and warned about prints
    // as a warning. One that is neither is a note.
    std::printf("%s: %s%s\n", f.path.c_str(),
                f.warning   ? "warning: "
                : f.ignored ? ""
                            : "note: ",
                f.message.c_str());
    // Notes leave the result alone, so a file with nothing but notes exits with success, though
    // without the ok line below.
    failed = failed || f.ignored || f.warning;
  }
  if (findings.empty()) std::printf("ok: the library reads every key as written\n");
  return failed ? kExitFailure : kExitOK;
}

}  // namespace kestrova::tools
