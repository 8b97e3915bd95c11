// kestrova demo: the whole story on one machine. The service is kestrova-service on a fresh
// SQLite file, run as a child on a free loopback port and driven through its command line, as an
// app developer would; where it is not installed beside this program, the service stand-in runs
// in this process instead. Each launch of the demo app is a `kestrova app` child process on one
// state folder, so that a new activation and the service going away are what they would be on a
// phone. Screenshots stay in the output folder; the state and the service's data are removed.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "AppHost.hpp"
#include "Commands.hpp"
#include "kestrova/base/Files.hpp"
#include "kestrova/base/JSON.hpp"
#include "kestrova/base/Process.hpp"
#include "kestrova/base/Value.hpp"
#include "kestrova/simulator.hpp"
#include "serve/Service.hpp"

namespace kestrova::tools {
namespace {

namespace fs = std::filesystem;
using base::Value;

// Limits each app launch and each kestrova-service command. A launch here has at most three steps,
// whose drains may take 3 x 15 = 45 seconds by default, so the app can usually report a busy step
// itself before this ends it.
constexpr auto kLaunchDeadline = std::chrono::seconds(60);

// The rules name this identifier together with version 2.3.0, and demoBundle writes the same pair
// into its Info.plist. Changing one place alone would leave the freeze rules aimed at a different
// app.
constexpr const char* kDemoBundleId = "com.example.kestrova.demo";

const char* const kActive =
    R"({"frozen": false, "needs_available_fonts": true, "needs_app_icon": true})";

const char* const kScreen = R"({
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
})";

// Differs from kScreen in its type, "popup" instead of "view", and carries no colours or fonts.
const char* const kAlert = R"({
  "frozen": true,
  "ui": {
    "type": "popup",
    "title": {"text": "Update available"},
    "message": {"text": "A newer version of the demo is ready."},
    "action_button": {"target": "https://apps.example.com/kestrova-demo",
                      "title": {"text": "Update"}},
    "cancel_button": {"title": {"text": "Later"}}
  }
})";

// Flushed at each call, so that the story can be followed while a launch is still running, even
// when the output goes to a pipe.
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
  // fclose comes first in the condition so that the file is closed even after a short write. It
  // also reports errors that appear when the buffer is flushed.
  if (std::fclose(f) != 0 || !written) return false;
  std::error_code ec;
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // replaces the old file in one step. If it fails, the old file is still there.
  fs::rename(temporary, path, ec);
  return !ec;
}

// The example bundle of the source tree, or a small one written into folder.
fs::path demoBundle(const fs::path& folder) {
  std::error_code ec;
#ifdef KESTROVA_DEMO_BUNDLE
  // The build may name a bundle; it is used if its Info.plist exists, otherwise the small one
  // below is written.
  if (fs::is_regular_file(fs::path(KESTROVA_DEMO_BUNDLE) / "Info.plist", ec))
    return KESTROVA_DEMO_BUNDLE;
#endif
  auto bundle = folder / "DemoApp";
  simulator::writeAppBundle(bundle, base::Dictionary{
                                        {"CFBundleIdentifier", "com.example.kestrova.demo"},
                                        {"CFBundleName", "KestrovaDemo"},
                                        {"CFBundleDisplayName", "Kestrova Demo"},
                                        {"CFBundleExecutable", "KestrovaDemo"},
                                        {"CFBundleShortVersionString", "2.3.0"},
                                        {"CFBundleVersion", "230"},
                                        {"KestrovaKey", "demo-developer-key"},
                                    });
  return bundle;
}

// Empty text prints nothing, not even the heading, while an empty heading leaves out just its own
// line.
void printIndented(const char* heading, const std::string& text) {
  if (text.empty()) return;
  if (*heading) std::printf("  %s\n", heading);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::printf("    %s\n", text.substr(start, end - start).c_str());
    // Moves past the line feed, so a final one adds no blank line: "a\nb\n" prints two lines, then
    // start is 4, the size, and the loop ends. Blank lines within the text are kept.
    start = end + 1;
  }
}

// Where the demo's service comes from, and how its rules change. The story calls these in
// order: start, active, (launch), freeze, (launch), stop, (launch), start, alert, (launch), stop.
class DemoService {
 public:
  // Demo::run owns the service through this base class. Both implementations stop their service in
  // the destructor, so an early return there also ends it, before demoCommand removes the folder
  // it works in.
  virtual ~DemoService() = default;
  virtual std::string name() const = 0;
  // The app bundle to launch (the service's key in it).
  virtual fs::path bundle() const = 0;
  // Called a second time after stop(), so an implementation has to be able to start again on the
  // same rules and data.
  virtual bool start() = 0;  // "" baseURL when it failed
  // May differ after a restart, so Demo::run asks for it again instead of keeping the first one.
  virtual std::string baseURL() const = 0;
  // Called by the story and again by the destructor, so it has to do nothing when the service is
  // not running.
  virtual void stop() = 0;
  // Demo::run calls this before the first start(), and alert() while the service is stopped, so
  // changing rules must not depend on a running service.
  virtual bool active() = 0;  // every version runs, and the uploads are asked for
  virtual bool freeze() = 0;  // 2.3.0 frozen with the screen
  virtual bool alert() = 0;   // 2.3.0 frozen with an alert instead
  virtual void summarise() = 0;
};

// The service stand-in on its own thread, answering from a rules file.
class StandInService final : public DemoService {
 public:
  StandInService(const fs::path& work, fs::path bundle) : bundle_(std::move(bundle)) {
    options_.rules = work / "rules.json";
    options_.record = work / "record";
    options_.closeAfterEachAnswer = true;
  }
  // Destroying a std::thread that is still joinable ends the program, so the thread has to be
  // joined before the members go.
  ~StandInService() override { stop(); }
  std::string name() const override { return "the service stand-in (kestrova serve)"; }
  fs::path bundle() const override { return bundle_; }
  bool start() override {
    // This destroys the Service of an earlier start, which the old thread used; stop() must have
    // joined that thread first.
    service_ = std::make_unique<Service>(options_);
    // start() returns the problem as text, empty on success. No thread is made on failure, so a
    // later stop() finds nothing to join.
    if (!service_->start().empty()) return false;
    thread_ = std::thread([this] { service_->listen(); });
    return true;
  }
  // Needs an earlier start(), as service_ is null until then. stop() keeps the object, so the
  // address can still be read afterwards.
  std::string baseURL() const override { return service_->baseURL(); }
  void stop() override {
    // False before the first start and after a join, which makes repeated calls harmless.
    if (!thread_.joinable()) return;
    service_->stop();
    thread_.join();
  }
  bool active() override {
    // The file holds just a default here, so the same answer goes to each app and version.
    return writeText(options_.rules, std::string(R"({"default":)") + kActive + "}");
  }
  bool freeze() override { return writeText(options_.rules, frozenRules(kScreen)); }
  bool alert() override { return writeText(options_.rules, frozenRules(kAlert)); }
  void summarise() override {
    // The records are counted by line feeds, one for each line; a file that is missing counts as
    // 0.
    auto count = [](const std::optional<std::string>& text) {
      return text ? std::count(text->begin(), text->end(), '\n') : 0;
    };
    const auto checkIns = base::readFile(options_.record / "checkins.jsonl");
    const auto fonts = base::readFile(options_.record / "fonts.jsonl");
    const auto icons = base::readFile(options_.record / "icons.jsonl");
    say("\nThe service received: check-ins " + std::to_string(count(checkIns)) + ", font lists " +
        std::to_string(count(fonts)) + ", icons " + std::to_string(count(icons)) +
        ". The first check-in:");
    if (checkIns && !checkIns->empty()) say("  " + checkIns->substr(0, checkIns->find('\n')));
  }

 private:
  // Builds a whole new rules file: version 2.3.0 of the demo app gets the configuration,
  // everything else gets {"frozen":false}. The upload requests of active() are gone from then on.
  // configuration is pasted in unquoted, so it must be valid JSON.
  static std::string frozenRules(const char* configuration) {
    return std::string(R"({"rules":[{"app_bundle_id":")") + kDemoBundleId +
           R"(","app_version":"2.3.0","configuration":)" + configuration +
           R"(}],"default":{"frozen":false}})";
  }
  fs::path bundle_;
  ServiceOptions options_;
  std::unique_ptr<Service> service_;
  std::thread thread_;
};

// kestrova-service on an SQLite file of its own, a child process, changed through its command
// line between the launches.
class DeployableService final : public DemoService {
 public:
  // prepare() has to succeed before the other calls: it registers the app that the rules refer to
  // and sets bundle_.
  DeployableService(fs::path executable, fs::path work)
      : executable_(std::move(executable)), work_(std::move(work)) {}
  ~DeployableService() override { stop(); }
  std::string name() const override { return "kestrova-service (" + executable_.string() + ")"; }
  fs::path bundle() const override { return bundle_; }

  // The app and its developer key; the demo bundle, copied, carries that key.
  bool prepare(const fs::path& exampleBundle) {
    auto added = command({"app", "add", kDemoBundleId, "--name", "Kestrova Demo"});
    if (!added) return false;
    // The first line of the output is the key. Without a line feed find gives npos, and substr
    // then takes the whole text.
    const std::string key = added->substr(0, added->find('\n'));
    bundle_ = work_ / "DemoApp";
    std::error_code ec;
    fs::copy(exampleBundle, bundle_, fs::copy_options::recursive, ec);
    auto bytes = base::readFile(bundle_ / "Info.plist");
    auto info = bytes ? simulator::readPropertyList(*bytes) : std::nullopt;
    if (ec || !info || !info->mutableDictionary()) return false;
    (*info->mutableDictionary())["KestrovaKey"] = key;
    // Written back as XML whatever format the property list was read from.
    auto xml = simulator::writePropertyList(*info);
    say("  $ kestrova-service --database service.db app add " + std::string(kDemoBundleId) +
        "  (its new developer key goes into the demo app's Info.plist as KestrovaKey)");
    return xml && writeText(bundle_ / "Info.plist", *xml);
  }

  bool start() override {
    // Port 0 lets the system pick a free port, so the real address is known once the child prints
    // it.
    base::Process::Launch launch(
        {executable_.string(), "--database", database(), "serve", "--listen", "127.0.0.1:0"});
    launch.standardError = base::Process::Stream::discard;
    process_ = std::make_unique<base::Process>(launch);
    // The first line of standard output is the base address. A child that is not running, or
    // prints nothing within 30 seconds, leaves base_ empty, which the caller sees as a failed
    // start.
    base_ = process_->running() ? process_->readLine(std::chrono::seconds(30)).value_or("") : "";
    return !base_.empty();
  }
  std::string baseURL() const override { return base_; }
  void stop() override {
    if (!process_) return;
    process_->signal(SIGTERM);  // a graceful stop: the counts are written on the way out
    // Killed if SIGTERM has not ended it within 15 seconds, so that the demo cannot hang here. The
    // reset below makes a second stop() return at once.
    if (!process_->waitUntilExit(std::chrono::seconds(15))) process_->kill();
    process_.reset();
  }
  bool active() override { return addRule("*", "", kActive, "active.json").has_value(); }
  bool freeze() override {
    // The rule from active() stays in the database; this one is added to it. Its identifier is
    // kept so that alert() can remove exactly this rule.
    frozenRule_ = addRule("2.3.0", "1", kScreen, "screen.json");
    return frozenRule_.has_value();
  }
  bool alert() override {
    say("  $ kestrova-service ... rule remove " + frozenRule_.value_or("?"));
    // The old rule goes before the new one is added, so the two configurations for 2.3.0 are not
    // in force together. If the removal fails, no alert rule is added.
    if (frozenRule_ && !command({"rule", "remove", *frozenRule_})) return false;
    return addRule("2.3.0", "1", kAlert, "alert.json").has_value();
  }
  void summarise() override {
    // Demo::run calls this after stop(), because the server writes its counts as it exits. If the
    // command fails, the totals stay 0 and no table is printed.
    auto stats = command({"stats", kDemoBundleId});
    long checkIns = 0;
    int fonts = 0, icons = 0;
    if (stats) {
      std::size_t start = 0;
      while (start < stats->size()) {
        auto end = stats->find('\n', start);
        if (end == std::string::npos) end = stats->size();
        const std::string line = stats->substr(start, end - start);
        // The tab in the prefix keeps longer labels from matching. The number after the last tab
        // is added up, so two check-in lines ending in 3 and 1 give 4.
        if (line.rfind("check-ins\t", 0) == 0)
          checkIns += std::atol(line.substr(line.rfind('\t') + 1).c_str());
        // The comparison adds 1 for each matching line: font lists and icons are counted by lines,
        // not by a number in them.
        fonts += line.rfind("font list\t", 0) == 0;
        icons += line.rfind("icon\t", 0) == 0;
        start = end + 1;
      }
    }
    say("\nThe service received: check-ins " + std::to_string(checkIns) + ", font lists " +
        std::to_string(fonts) + ", icons " + std::to_string(icons) + ".");
    say("  $ kestrova-service --database service.db stats " + std::string(kDemoBundleId));
    printIndented("", stats.value_or(""));
  }

 private:
  // The server and each command name this same file, which is how a rule added by one process
  // reaches another. It lies in the work folder and is removed with it.
  std::string database() const { return (work_ / "service.db").string(); }

  // Standard output of a command that succeeded.
  std::optional<std::string> command(std::vector<std::string> args) {
    // Three items go in front, so args[3] in the message below is the subcommand: {"stats", id}
    // becomes {program, "--database", file, "stats", id}. The caller has to pass at least one
    // argument.
    args.insert(args.begin(), {executable_.string(), "--database", database()});
    base::ProcessResult r = base::runProcess(args, kLaunchDeadline);
    if (r.status != 0) {
      std::fprintf(stderr, "kestrova demo: kestrova-service %s failed: %s", args[3].c_str(),
                   r.err.c_str());
      return std::nullopt;
    }
    return r.out;
  }

  // Writes the configuration to a file in the work folder, passes that file to "rule add" and
  // returns the first line of the output as the rule's identifier. Empty position leaves the
  // option out; nullopt means that the file or the command failed.
  std::optional<std::string> addRule(const std::string& versions, const std::string& position,
                                     const char* configuration, const char* file) {
    const fs::path path = work_ / file;
    if (!writeText(path, configuration)) return std::nullopt;
    std::vector<std::string> args = {"rule",   "add",      kDemoBundleId, "--versions",
                                     versions, "--config", path.string()};
    if (!position.empty()) args.insert(args.end(), {"--position", position});
    say("  $ kestrova-service ... rule add " + std::string(kDemoBundleId) + " --versions \"" +
        versions + "\"" + (position.empty() ? "" : " --position " + position) + " --config " +
        file);
    auto out = command(args);
    if (!out) return std::nullopt;
    return out->substr(0, out->find('\n'));
  }

  fs::path executable_, work_, bundle_;
  std::unique_ptr<base::Process> process_;
  std::string base_;
  std::optional<std::string> frozenRule_;
};

// kestrova-service beside this program (installed together), or in the build tree.
fs::path findServiceExecutable(const std::string& self) {
  std::error_code ec;
  const fs::path here = fs::path(self).parent_path();
  for (const fs::path& candidate :
       {here / "kestrova-service", here / ".." / "server" / "kestrova-service"})
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return fs::weakly_canonical(candidate, ec);
  return {};
}

// A null pointer or a value that is not a string gives none without quotes, which keeps it apart
// from the text "none".
std::string quoted(const Value* v) {
  const std::string* s = v ? v->string() : nullptr;
  return s ? "\"" + *s + "\"" : "none";
}

// One line on what the report says is on screen.
std::string describeScreen(const Value& report) {
  // A screen takes precedence over an alert when the report holds both, and opened addresses are
  // added in every case. Missing parts are shown as none, so an incomplete report still gives a
  // line.
  const Value* screen = report.find("screen");
  const Value* alert = report.find("alert");
  std::string text;
  if (screen && screen->isDictionary()) {
    // Looks up a field inside one part of the screen. The wording of a button is in its "title"
    // field, that of the title in "text".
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

// Plays the story once. work_ holds what demoCommand removes afterwards, out_ the screenshots that
// stay.
class Demo {
 public:
  Demo(fs::path work, fs::path out) : work_(std::move(work)), out_(std::move(out)) {}

  // The launches depend on each other through the shared state folder: the third can show the
  // frozen screen because the second stored it. The first failure ends the story with status 1,
  // and the service stops as its pointer goes out of scope.
  int run() {
    const std::string self = base::Process::currentExecutablePath().string();
    if (self.empty()) return failed("cannot find this program's own path");
    self_ = self;
    const fs::path example = demoBundle(work_);
    say("Kestrova demo: screenshots in " + out_.string());
    std::unique_ptr<DemoService> service;
    if (fs::path executable = findServiceExecutable(self); !executable.empty()) {
      auto deployable = std::make_unique<DeployableService>(executable, work_);
      if (!deployable->prepare(example)) return failed("cannot set up kestrova-service");
      service = std::move(deployable);
    } else {
      service = std::make_unique<StandInService>(work_, example);
    }
    // Taken from the service and not from example, because a service may supply a bundle with a
    // key of its own.
    bundle_ = service->bundle();

    say("app bundle: " + bundle_.string());
    say("service: " + service->name());
    if (!service->active()) return failed("cannot set the rules");
    if (!service->start()) return failed("cannot start the service on loopback");
    say("service at " + service->baseURL());

    say("\n1. The version is active: the app checks in and runs as usual.");
    Value report;
    // The picture is wanted at the end here, so it is asked for by name. Launches 2 and 4 pass ""
    // and use a screenshot step instead, since theirs has to be taken before the button is
    // pressed.
    if (!launch(service->baseURL(), "1-active", {"activate"}, report)) return 1;
    if (!expectNothing(report)) return 1;

    say("\n2. A rule freezes version 2.3.0 with a full-screen screen; the app becomes active "
        "again, shows it, and the user presses the cancel button.");
    if (!service->freeze()) return failed("cannot set the rules");
    const std::string frozenShot = (out_ / "2-frozen-screen.png").string();
    if (!launch(service->baseURL(), "", {"activate", "screenshot:" + frozenShot, "press:cancel"},
                report))
      return 1;
    say("  screenshot (before cancel): " + frozenShot);
    // The report dates from after press:cancel, so this checks that the button really closed the
    // screen.
    if (!expectNothing(report)) return 1;

    say("\n3. The service goes away; the next launch cannot check in and shows the stored "
        "configuration again.");
    // Read before stop() so that the next launch calls the address where the service has just been
    // running.
    const std::string lastURL = service->baseURL();
    service->stop();
    if (!launch(lastURL, "3-offline-stored", {"activate"}, report)) return 1;
    // The rules cannot be fetched in this launch, so a screen in the report has to come from the
    // state folder.
    if (!report.find("screen") || !report.find("screen")->isDictionary())
      return failed("the stored configuration was not shown");

    say("\n4. The service is back and the rule switches to an alert; the user taps its action.");
    // The rule changes while the service is still down; the restarted service then answers with
    // the alert from the first request on.
    if (!service->alert()) return failed("cannot set the rules");
    if (!service->start()) return failed("cannot start the service on loopback");
    const std::string alertShot = (out_ / "4-alert.png").string();
    // The final state is not checked here. A missing button would show as status 1 from the app,
    // which makes launch() fail.
    if (!launch(service->baseURL(), "", {"activate", "screenshot:" + alertShot, "press:action"},
                report))
      return 1;
    say("  screenshot (before the tap): " + alertShot);
    service->stop();

    // Has to follow stop(), which lets the service finish writing its counts.
    service->summarise();
    say("\nDone. Screenshots: " + out_.string());
    return 0;
  }

 private:
  // Returns 1 so that run() can report and leave in one statement. launch() and expectNothing()
  // ignore the value and return false, so run() then returns a plain 1 without a second message.
  int failed(const std::string& why) {
    std::fprintf(stderr, "kestrova demo: %s\n", why.c_str());
    return 1;
  }

  bool expectNothing(const Value& report) {
    // A report without this field counts as nothing displayed.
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
    // Each launch gets the same --state folder, which carries stored configuration from one
    // process to the next. Language, locale and time zone are fixed so that the story does not
    // depend on the settings of the machine.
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
    // Shortens screenshot paths to the file name, as in "activate screenshot:2-frozen-screen.png
    // press:cancel".
    for (const auto& s : steps)
      shown +=
          (shown.empty() ? "" : " ") +
          (s.starts_with("screenshot:") ? "screenshot:" + fs::path(s.substr(11)).filename().string()
                                        : s);
    say("  $ kestrova app ... " + shown);
    base::ProcessResult r = base::runProcess(argv, kLaunchDeadline);
    printIndented("console (standard output):", r.out);
    printIndented("system log and tool (standard error):", r.err);
    // Checked before the report is read: the file has the same name in each launch, so after a
    // failure it could still be the one from the launch before.
    if (r.status != 0) {
      failed("kestrova app ended with status " + std::to_string(r.status) +
             (r.timedOut ? " (timed out)" : ""));
      return false;
    }
    auto bytes = base::readFile(reportFile);
    auto parsed = bytes ? base::JSONSerialization::read(*bytes, nullptr) : std::nullopt;
    if (!parsed || !parsed->isDictionary()) {
      failed("kestrova app wrote no report");
      return false;
    }
    // Replaced after a successful parse, so a failed launch leaves the caller's report as it was.
    report = std::move(*parsed);
    say("  on screen at the end: " + describeScreen(report));
    if (!shotFile.empty()) say("  screenshot: " + shotFile);
    return true;
  }

  fs::path work_, out_, bundle_;
  std::string self_;
};

}  // namespace

const char* const kDemoUsage =
    "usage: kestrova demo [--out DIR]\n"
    "Runs the story against kestrova-service on loopback (the service stand-in when it is not\n"
    "installed beside this program): the version active, frozen with a screen, shown again\n"
    "offline, then an alert. Writes its screenshots into DIR (default: a new folder under the\n"
    "temporary directory) and removes everything else it made.\n";

int demoCommand(const std::vector<std::string>& args) {
  fs::path out;
  // Accepts no arguments or exactly "--out DIR". "--out" alone, or with more than one argument
  // after it, is answered with "--out needs a folder".
  if (args.size() == 2 && args[0] == "--out")
    out = args[1];
  else if (!args.empty())
    return usageError("demo", args[0] == "--out" ? "--out needs a folder"
                                                 : "unexpected argument '" + args[0] + "'");

  std::string tmpl = (fs::temp_directory_path() / "kestrova-demo-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer; afterwards tmpl is the
  // name of the new folder.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "kestrova demo: cannot make a temporary folder\n");
    return 1;
  }
  const fs::path work = tmpl;
  std::error_code ec;
  if (out.empty()) {
    std::string shots = (fs::temp_directory_path() / "kestrova-demo-shots-XXXXXX").string();
    // On failure out stays empty, which the check below reports together with a folder that could
    // not be created.
    if (::mkdtemp(shots.data()) != nullptr) out = shots;
  } else {
    // The error is not examined here, because is_directory below decides: an existing folder
    // passes, a file of that name does not.
    fs::create_directories(out, ec);
  }
  int status = 1;
  if (out.empty() || !fs::is_directory(out, ec))
    std::fprintf(stderr, "kestrova demo: cannot make the output folder\n");
  else
    status = Demo(work, fs::absolute(out, ec)).run();
  // By now run() has returned and its service has been stopped, so nothing the demo started should
  // still write here. Runs after a failure too, and an error while removing does not change the
  // status.
  fs::remove_all(work, ec);
  return status;
}

}  // namespace kestrova::tools
