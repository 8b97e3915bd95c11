// kestrova demo: the story on one machine. A service stand-in runs in this process on loopback,
// the demo app bundle becomes active once through the same host as `kestrova app`, and the
// library's console lines appear on standard output; the narration goes to standard error.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AppHost.hpp"
#include "Commands.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "serve/Service.hpp"

namespace kestrova::tools {
namespace {

void say(const std::string& text) {
  std::fprintf(stderr, "kestrova demo: %s\n", text.c_str());
}

bool writeText(const std::filesystem::path& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The example bundle of the source tree, or a small one written into folder.
std::filesystem::path demoBundle(const std::filesystem::path& folder) {
#ifdef KESTROVA_DEMO_BUNDLE
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::path(KESTROVA_DEMO_BUNDLE) / "Info.plist",
                                       ec))
    return KESTROVA_DEMO_BUNDLE;
#endif
  auto bundle = folder / "DemoApp";
  std::filesystem::create_directories(bundle);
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

}  // namespace

int demoCommand(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: kestrova demo\n");
    return 2;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova-demo-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    say("cannot make a temporary folder");
    return 1;
  }
  const std::filesystem::path work = tmpl;

  ServiceOptions serviceOptions;
  serviceOptions.rules = work / "rules.json";
  serviceOptions.record = work / "record";
  serviceOptions.closeAfterEachAnswer = true;
  writeText(serviceOptions.rules, R"({"default": {"frozen": false}})");

  int status = 1;
  {
    Service service(serviceOptions);
    if (service.bind() < 0) {
      say("cannot listen on loopback");
    } else {
      std::thread serving([&] { service.listen(); });
      ::setenv("KESTROVA_SERVICE_URL", service.baseURL().c_str(), 1);

      AppRun run;
      run.options.bundle = demoBundle(work);
      run.options.state = work / "state";
      run.steps = {"activate"};
      say("service stand-in at " + service.baseURL());
      say("app bundle " + run.options.bundle.string() + ", becoming active once");
      std::fflush(stderr);
      status = runApp(run);
      std::fflush(stdout);

      auto checkIns = platform::readFile(serviceOptions.record / "checkins.jsonl");
      say("the service received " +
          (checkIns && !checkIns->empty() ? "this check-in:\n" + *checkIns : "no check-in"));
      say("on screen: " + stateReport());
      service.stop();
      serving.join();
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return status;
}

}  // namespace kestrova::tools
