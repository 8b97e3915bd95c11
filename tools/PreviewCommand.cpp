// kestrova preview CONFIG --out FILE.png: draws the restriction a configuration would show,
// through the library's own models, screen and alert, over a plain stand-in for the app. It
// runs in a temporary state folder of its own and never checks in.

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "AppHost.hpp"
#include "Commands.hpp"
#include "Files.hpp"
#include "check/Rules.hpp"
#include "kestrova/base/JSON.hpp"
#include "kestrova/config/Read.hpp"
#include "kestrova/simulator.hpp"

namespace kestrova::tools {
namespace {

// Why the picture cannot be written to out, or "": it must be a .png file in a folder that is
// there.
std::string outputProblem(const std::string& out) {
  // Tests run in a fixed order and the first failure is reported: the extension, then the folder,
  // then the path itself.
  const std::filesystem::path path(out);
  std::string ext = path.extension().string();
  // Lower-casing lets Shot.PNG through. The cast is needed because std::tolower is undefined for a
  // negative char other than EOF.
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".png") return "--out " + out + ": the picture is a PNG, so the name ends in .png";
  // A bare name such as shot.png has an empty parent path, which is_directory would not accept, so
  // the current folder stands in for it.
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  // With an error code is_directory does not throw; a path that cannot be examined counts as not
  // being a folder.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return "--out " + out + ": the folder " + folder.string() + " does not exist";
  // A folder may itself be called shot.png and so pass the extension test.
  if (std::filesystem::is_directory(path, ec)) return "--out " + out + " is a folder";
  return {};
}

// A folder under the system's temporary directory, removed when this ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer. When it fails path_
    // stays empty, and the caller must test for that before using path().
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "kestrova-preview-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchFolder() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // Two objects holding one path would each remove the folder, the first while the other still
  // used it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

const char* const kPreviewUsage =
    "usage: kestrova preview CONFIG.json --out FILE.png [--screen WxH]\n"
    "Draws the restriction that a check-in answer (or its \"ui\" dictionary) shows, through\n"
    "the library's own models, screen and alert, over a plain stand-in for the app, at 2\n"
    "pixels per point. CONFIG may be - for standard input. --screen is in points (default\n"
    "390x844). It runs in a temporary state folder of its own and never checks in.\n"
    "Exit status: 0 when a restriction was drawn, 1 when the configuration shows nothing\n"
    "(the picture then holds the app alone) or is not JSON, 2 for arguments or files it\n"
    "cannot use.\n";

// Cheap checks come before costly work: arguments, output path, input, and only then the host.
// Arguments and files that cannot be used end in usageError; a configuration with nothing to draw,
// or a later step that fails, returns 1.
int previewCommand(const std::vector<std::string>& args) {
  std::string config, out;
  host::Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out" || a == "--screen") {
      if (i + 1 >= args.size()) return usageError("preview", a + " needs a value");
      // Moving i past the value means it is not judged as an argument itself, even when it begins
      // with a dash.
      const std::string& v = args[++i];
      if (a == "--out")
        out = v;
      else if (!parseScreenSize(v, options.device.screenWidth, options.device.screenHeight))
        return usageError("preview", "--screen takes WxH in points, each from 1 to 4096");
    } else if (config.empty() && (a == "-" || !a.starts_with("-"))) {
      // A lone - stands for standard input, while other unknown words with a leading dash are
      // refused, as is a second configuration.
      config = a;
    } else {
      return usageError("preview", "unexpected argument '" + a + "'");
    }
  }
  if (config.empty()) return usageError("preview", "which configuration? (a file, or - )");
  if (out.empty()) return usageError("preview", "--out FILE.png is missing");
  // Tested before the configuration is read, so a wrong --out fails without consuming standard
  // input.
  if (std::string why = outputProblem(out); !why.empty()) return usageError("preview", why);

  std::string why;
  auto bytes = readInputFile(config, &why);
  if (!bytes) return usageError("preview", config + ": " + why);
  std::string error;
  auto value = base::JSONSerialization::read(*bytes, &error);
  if (!value || !value->isDictionary()) {
    std::fprintf(stderr, "kestrova preview: %s: %s\n", config.c_str(),
                 value ? "not a JSON object" : plainJSONError(error).c_str());
    return 1;
  }
  // ui points into value, here and after it is narrowed to the inner dictionary, so value has to
  // outlive the drawing.
  const base::Dictionary* ui = value->dictionary();
  if (config::isAnswer(*ui)) {
    const base::Value* frozen = base::find(ui, "frozen");
    // This is only a note: the picture is still drawn and the exit status does not change.
    if (!(frozen && frozen->isNumber() && frozen->boolValue()))
      std::fprintf(stderr,
                   "kestrova preview: note: \"frozen\" is not true; the library shows this only "
                   "to a frozen version\n");
    const base::Value* inner = base::find(ui, "ui");
    if (!inner || !inner->isDictionary()) {
      std::fprintf(stderr, "kestrova preview: the answer has no \"ui\" dictionary to draw\n");
      return 1;
    }
    ui = inner->dictionary();
  }

  // Its destructor removes the folder on each return below, so the picture has to go to out and
  // not in here.
  ScratchFolder scratch;
  if (scratch.path().empty()) {
    std::fprintf(stderr, "kestrova preview: cannot make a temporary folder\n");
    return 1;
  }
  options.bundle = scratch.path() / "App";
  options.state = scratch.path() / "State";
  std::error_code ec;
  std::filesystem::create_directories(options.bundle, ec);
  simulator::startHost(options, "Your app");
  Kestrova::setLogLevel(LogLevel::none);  // standard output stays empty

  const simulator::Shown shown = simulator::showRestriction(*ui);
  // The pending work is drained, with five seconds given, before the screenshot is taken, so that
  // the picture follows what showRestriction set going.
  host::drain(std::chrono::seconds(5));

  // Written even when nothing was shown, since the message for that case says the file holds the
  // app alone.
  if (!simulator::writeScreenshot(out, kRenderScale, &error)) {
    std::fprintf(stderr, "kestrova preview: cannot write %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  // Used for the closing message only: the default 390x844 points at 2 pixels per point are
  // reported as 780x1688.
  const double w = std::ceil(options.device.screenWidth * kRenderScale);
  const double h = std::ceil(options.device.screenHeight * kRenderScale);
  if (shown == simulator::Shown::nothing) {
    std::fprintf(stderr,
                 "kestrova preview: \"type\" is neither \"view\" nor \"popup\": nothing is shown; "
                 "%s holds the app alone\n",
                 out.c_str());
    return 1;
  }
  std::fprintf(stderr, "kestrova preview: %s drawn to %s (%.0fx%.0f pixels)\n",
               shown == simulator::Shown::screen ? "the restriction screen" : "the alert",
               out.c_str(), w, h);
  return 0;
}

}  // namespace kestrova::tools
