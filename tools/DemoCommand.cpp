// kestrova demo: the whole story on one machine. The service stand-in runs in this process on a
// free loopback port; each launch of the demo app is a `kestrova app` child process on one state
// folder, so that a new activation and the service going away are what they would be on a phone.
// Screenshots stay in the output folder; the state and the service's records are removed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "AppHost.hpp"
#include "Commands.hpp"
#include "Process.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/JSON.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "serve/Service.hpp"

namespace kestrova::tools {
namespace {

namespace fs = std::filesystem;
using platform::Value;

constexpr auto kLaunchDeadline = std::chrono::seconds(60);

const char* const kActiveRules = R"({
  "default": {"frozen": false, "needs_available_fonts": true, "needs_app_icon": true}
})";

const char* const kScreenRules = R"({
  "rules": [
    {"app_bundle_id": "com.example.kestrova.demo", "app_version": "2.3.0",
     "configuration": {
       "frozen": true,
       "ui": {
         "type": "view",
         "background": {"color": "#1E3A5F", "alpha": "0.96"},
         "title": {"text": "Update required", "color": "#FFFFFF",
                   "font": {"name": "DejaVuSans-Bold", "size": "28"}},
         "message": {"text": "Version 2.3.0 is no longer supported. Please install the latest version to continue.",
                     "color": "#DDE6F0", "font": {"name": "DejaVuSans", "size": "17"}},
         "action_button": {"target": "https://apps.example.com/kestrova-demo", "color": "#F5B700",
                           "radius": "12",
                           "title": {"text": "Update now", "color": "#1E3A5F",
                                     "font": {"name": "DejaVuSans-Bold", "size": "18"}}},
         "cancel_button": {"color": "#2E5A8F", "radius": "12",
                           "title": {"text": "Not now", "color": "#FFFFFF"}}
       }
     }}
  ],
  "default": {"frozen": false}
})";

const char* const kAlertRules = R"({
  "rules": [
    {"app_bundle_id": "com.example.kestrova.demo", "app_version": "2.3.0",
     "configuration": {
       "frozen": true,
       "ui": {
         "type": "popup",
         "title": {"text": "Update available"},
         "message": {"text": "A newer version of the demo is ready."},
         "action_button": {"target": "https://apps.example.com/kestrova-demo",
                           "title": {"text": "Update"}},
         "cancel_button": {"title": {"text": "Later"}}
       }
     }}
  ],
  "default": {"frozen": false}
})";

void say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

bool writeText(const fs::path& path, const std::string& text) {
  // Replaced whole, so that the service never reads half a file.
  const fs::path temporary = path.string() + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) return false;
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

// The example bundle of the source tree, or a small one written into folder.
fs::path demoBundle(const fs::path& folder) {
  std::error_code ec;
#ifdef KESTROVA_DEMO_BUNDLE
  if (fs::is_regular_file(fs::path(KESTROVA_DEMO_BUNDLE) / "Info.plist", ec))
    return KESTROVA_DEMO_BUNDLE;
#endif
  auto bundle = folder / "DemoApp";
  fs::create_directories(bundle, ec);
  platform::Dictionary info = {
      {"CFBundleIdentifier", "com.example.kestrova.demo"},
      {"CFBundleName", "KestrovaDemo"},
      {"CFBundleDisplayName", "Kestrova Demo"},
      {"CFBundleExecutable", "KestrovaDemo"},
      {"CFBundleShortVersionString", "2.3.0"},
      {"CFBundleVersion", "230"},
      {"KestrovaKey", "demo-developer-key"},
  };
  auto bytes =
      platform::PropertyList::write(platform::Value(info), platform::PropertyList::Format::XML);
  if (bytes) writeText(bundle / "Info.plist", *bytes);
  return bundle;
}

// The service stand-in on its own thread.
class RunningService {
 public:
  explicit RunningService(const ServiceOptions& options) : service_(options) {
    if (!service_.start().empty()) return;
    thread_ = std::thread([this] { service_.listen(); });
    running_ = true;
  }
  ~RunningService() { stop(); }
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;
  bool running() const { return running_; }
  std::string baseURL() const { return service_.baseURL(); }
  void stop() {
    if (!running_) return;
    service_.stop();
    thread_.join();
    running_ = false;
  }

 private:
  Service service_;
  std::thread thread_;
  bool running_ = false;
};

void printIndented(const char* heading, const std::string& text) {
  if (text.empty()) return;
  std::printf("  %s\n", heading);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::printf("    %s\n", text.substr(start, end - start).c_str());
    start = end + 1;
  }
}

std::string quoted(const Value* v) {
  const std::string* s = v ? v->string() : nullptr;
  return s ? "\"" + *s + "\"" : "none";
}

// One line on what the report says is on screen.
std::string describeScreen(const Value& report) {
  const Value* screen = report.find("screen");
  const Value* alert = report.find("alert");
  std::string text;
  if (screen && screen->isDictionary()) {
    auto part = [&](const char* key, const char* field) {
      const Value* p = screen->find(key);
      return quoted(p ? p->find(field) : nullptr);
    };
    text = "the restriction screen: " + part("title", "text") + ", buttons " +
           part("actionButton", "title") + " and " + part("cancelButton", "title");
  } else if (alert && alert->isDictionary()) {
    text = "an alert: " + quoted(alert->find("title"));
    if (const Value* actions = alert->find("actions"); actions && actions->array())
      for (const auto& a : *actions->array())
        text += ", [" + quoted(a.find("title")) + "]";
  } else {
    text = "the app alone";
  }
  if (const Value* urls = report.find("openedURLs"); urls && urls->array())
    for (const auto& u : *urls->array())
      text += "; opened " + quoted(&u);
  return text;
}

class Demo {
 public:
  Demo(fs::path work, fs::path out) : work_(std::move(work)), out_(std::move(out)) {}

  int run() {
    const std::string self = selfExecutable();
    if (self.empty()) return failed("cannot find this program's own path");
    self_ = self;
    bundle_ = demoBundle(work_);
    options_.rules = work_ / "rules.json";
    options_.record = work_ / "record";
    options_.closeAfterEachAnswer = true;

    say("Kestrova demo: app bundle " + bundle_.string() + ", screenshots in " + out_.string());
    if (!writeText(options_.rules, kActiveRules)) return failed("cannot write the rules");
    auto service = std::make_unique<RunningService>(options_);
    if (!service->running()) return failed("cannot listen on loopback");
    say("service stand-in at " + service->baseURL());

    say("\n1. The version is active: the app checks in and runs as usual.");
    Value report;
    if (!launch(service->baseURL(), "1-active", {"activate"}, report)) return 1;
    if (!expectNothing(report)) return 1;

    say("\n2. The rules freeze version 2.3.0 with a full-screen screen; the app becomes active "
        "again, shows it, and the user presses the cancel button.");
    if (!writeText(options_.rules, kScreenRules)) return failed("cannot write the rules");
    const std::string frozenShot = (out_ / "2-frozen-screen.png").string();
    if (!launch(service->baseURL(), "", {"activate", "screenshot:" + frozenShot, "press:cancel"},
                report))
      return 1;
    say("  screenshot (before cancel): " + frozenShot);
    if (!expectNothing(report)) return 1;

    say("\n3. The service goes away; the next launch cannot check in and shows the stored "
        "configuration again.");
    const std::string lastURL = service->baseURL();
    service->stop();
    if (!launch(lastURL, "3-offline-stored", {"activate"}, report)) return 1;
    if (!report.find("screen") || !report.find("screen")->isDictionary())
      return failed("the stored configuration was not shown");

    say("\n4. The service is back and the rules switch to an alert; the user taps its action.");
    if (!writeText(options_.rules, kAlertRules)) return failed("cannot write the rules");
    service = std::make_unique<RunningService>(options_);
    if (!service->running()) return failed("cannot listen on loopback");
    const std::string alertShot = (out_ / "4-alert.png").string();
    if (!launch(service->baseURL(), "", {"activate", "screenshot:" + alertShot, "press:action"},
                report))
      return 1;
    say("  screenshot (before the tap): " + alertShot);
    service->stop();

    summariseRecords();
    say("\nDone. Screenshots: " + out_.string());
    return 0;
  }

 private:
  int failed(const std::string& why) {
    std::fprintf(stderr, "kestrova demo: %s\n", why.c_str());
    return 1;
  }

  bool expectNothing(const Value& report) {
    const Value* displayed = report.find("isRestrictionDisplayed");
    if (displayed && displayed->boolValue()) {
      failed("a restriction is still on screen");
      return false;
    }
    return true;
  }

  // One launch of the app: a new process on the same state folder. shot names a final
  // screenshot ("" for none). The report is read into report.
  bool launch(const std::string& service, const std::string& shot,
              const std::vector<std::string>& steps, Value& report) {
    const fs::path reportFile = work_ / "report.json";
    std::vector<std::string> argv = {self_,         "app",
                                     "--bundle",    bundle_.string(),
                                     "--state",     (work_ / "state").string(),
                                     "--service",   service,
                                     "--languages", "en-GB,fr",
                                     "--locale",    "en_GB",
                                     "--timezone",  "Europe/London",
                                     "--report",    reportFile.string()};
    std::string shotFile;
    if (!shot.empty()) {
      shotFile = (out_ / (shot + ".png")).string();
      argv.insert(argv.end(), {"--screenshot", shotFile});
    }
    argv.insert(argv.end(), steps.begin(), steps.end());
    std::string shown;
    for (const auto& s : steps)
      shown +=
          (shown.empty() ? "" : " ") +
          (s.starts_with("screenshot:") ? "screenshot:" + fs::path(s.substr(11)).filename().string()
                                        : s);
    say("  $ kestrova app ... " + shown);
    ProcessResult r = runProcess(argv, kLaunchDeadline);
    printIndented("console (standard output):", r.out);
    printIndented("system log and tool (standard error):", r.err);
    if (r.status != 0) {
      failed("kestrova app ended with status " + std::to_string(r.status) +
             (r.timedOut ? " (timed out)" : ""));
      return false;
    }
    auto bytes = platform::readFile(reportFile);
    auto parsed = bytes ? platform::JSONSerialization::read(*bytes, nullptr) : std::nullopt;
    if (!parsed || !parsed->isDictionary()) {
      failed("kestrova app wrote no report");
      return false;
    }
    report = std::move(*parsed);
    say("  on screen at the end: " + describeScreen(report));
    if (!shotFile.empty()) say("  screenshot: " + shotFile);
    return true;
  }

  void summariseRecords() {
    auto count = [](const std::optional<std::string>& text) {
      return text ? std::count(text->begin(), text->end(), '\n') : 0;
    };
    const auto checkIns = platform::readFile(options_.record / "checkins.jsonl");
    const auto fonts = platform::readFile(options_.record / "fonts.jsonl");
    const auto icons = platform::readFile(options_.record / "icons.jsonl");
    say("\nThe service received: check-ins " + std::to_string(count(checkIns)) + ", font lists " +
        std::to_string(count(fonts)) + ", icons " + std::to_string(count(icons)) +
        ". The first check-in:");
    if (checkIns && !checkIns->empty()) say("  " + checkIns->substr(0, checkIns->find('\n')));
  }

  fs::path work_, out_, bundle_;
  std::string self_;
  ServiceOptions options_;
};

}  // namespace

const char* const kDemoUsage =
    "usage: kestrova demo [--out DIR]\n"
    "Runs the story against a service stand-in on loopback: the version active, frozen with\n"
    "a screen, shown again offline, then an alert. Writes its screenshots into DIR (default:\n"
    "a new folder under the temporary directory) and removes everything else it made.\n";

int demoCommand(const std::vector<std::string>& args) {
  fs::path out;
  if (args.size() == 2 && args[0] == "--out")
    out = args[1];
  else if (!args.empty())
    return usageError("demo", args[0] == "--out" ? "--out needs a folder"
                                                 : "unexpected argument '" + args[0] + "'");

  std::string tmpl = (fs::temp_directory_path() / "kestrova-demo-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "kestrova demo: cannot make a temporary folder\n");
    return 1;
  }
  const fs::path work = tmpl;
  std::error_code ec;
  if (out.empty()) {
    std::string shots = (fs::temp_directory_path() / "kestrova-demo-shots-XXXXXX").string();
    if (::mkdtemp(shots.data()) != nullptr) out = shots;
  } else {
    fs::create_directories(out, ec);
  }
  int status = 1;
  if (out.empty() || !fs::is_directory(out, ec))
    std::fprintf(stderr, "kestrova demo: cannot make the output folder\n");
  else
    status = Demo(work, fs::absolute(out, ec)).run();
  fs::remove_all(work, ec);
  return status;
}

}  // namespace kestrova::tools
