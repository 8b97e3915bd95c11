// The library's own client, `kestrova app`, against kestrova-service on loopback: every kind of
// rule, the uploads, tenancy and the stored freeze shown again when the service answers 503.

#include <gtest/gtest.h>

#include "platform/foundation/JSON.hpp"
#include "server/Running.hpp"
#include "server/ServiceChild.hpp"
#include "storage/Storage.hpp"
#include "support/Support.hpp"
#include "support/Tools.hpp"

using platform::Value;
using server_testing::ServeChild;
using server_testing::serviceCommand;
using testing_support::at;
using testing_support::TempDir;

namespace {

// Runs the client tool as a separate process against a service child and compares its console
// output, its JSON report and what the service stored. Fixture registers an app, keeps its key,
// writes app bundles and adds rules through the command line; launch then runs the client on a
// bundle. The state folder passed to launch decides what the client remembers: a new name starts
// afresh, and a repeated one continues from the earlier run. The last test leaves the client out
// and checks the service's exit codes and messages.
const char* const kView = R"({"frozen":true,"ui":{"type":"view",
  "background":{"color":"#1E3A5F"},"title":{"text":"Update required","color":"#FFFFFF"},
  "message":{"text":"Please update."},"cancel_button":{"title":{"text":"Not now"}}}})";
// The type "popup" is what the client shows as an alert, with its texts under "alert" in the
// report instead of "screen".
const char* const kPopup = R"({"frozen":true,"ui":{"type":"popup",
  "title":{"text":"Update available"},"cancel_button":{"title":{"text":"Later"}}}})";
const char* const kActive = R"({"frozen":false})";
// Leaves the app active but asks the client to send its font names and its icon.
const char* const kUploads =
    R"({"frozen":false,"needs_available_fonts":true,"needs_app_icon":true})";

// Owns the temporary directory that holds the database, the bundles, the rule files, the client's
// state and its reports, so it has to outlive the service child and the launches. In the tests it
// is declared before the service and therefore destroyed after it.
struct Fixture {
  TempDir dir;
  std::string database = (dir / "state" / "service.db").string();
  std::string key;

  // Adding an app prints its key and a newline and nothing else, so a script can use the output as
  // it is. The 68 characters are "kst_" and 64 hex digits.
  explicit Fixture(const std::string& bundleId = "com.example.demo") {
    auto added = serviceCommand(database, {"app", "add", bundleId, "--name", "Demo"});
    EXPECT_EQ(added.status, 0) << added.err;
    key = added.out.substr(0, added.out.find('\n'));
    EXPECT_EQ(key.size(), 68u) << added.out;
    EXPECT_EQ(added.out, key + "\n");
  }

  // An app bundle: the example app's icons, this bundle id and key.
  std::filesystem::path bundle(const std::string& name, const std::string& bundleId,
                               const std::string& developerKey) {
    // The folder name must be new within a fixture, since copy_file fails when the icon is already
    // there. The id and key are passed separately from the fixture's own, so a test can pair an id
    // with a key that does not belong to it.
    auto folder = dir / name;
    std::filesystem::create_directories(folder);
    for (const char* icon : {"AppIcon20x20@2x.png", "AppIcon60x60@2x.png"})
      std::filesystem::copy_file(
          std::filesystem::path(KESTROVA_SOURCE_DIR) / "examples/DemoApp" / icon, folder / icon);
    platform::Dictionary info = testing_support::standardInfo();
    info["CFBundleIdentifier"] = bundleId;
    info["KestrovaKey"] = developerKey;
    info["CFBundleIcons"] = platform::Dictionary{
        {"CFBundlePrimaryIcon",
         platform::Dictionary{
             {"CFBundleIconFiles", platform::Array{"AppIcon20x20", "AppIcon60x60"}}}}};
    testing_support::writeInfoPlist(folder, info);
    return folder;
  }

  // A rule from configuration text; its id.
  std::string rule(const std::vector<std::string>& range, const std::string& configuration) {
    // The counter gives each rule a file of its own, so a later rule does not overwrite an earlier
    // configuration.
    static int n = 0;
    auto file = dir / ("rule" + std::to_string(n++) + ".json");
    testing_support::writeFile(file, configuration);
    // The range options go between the app and --config, so callers can also pass --builds,
    // --starts or --position. The rule always goes to com.example.demo, whatever id the fixture
    // was made with.
    std::vector<std::string> args = {"rule", "add", "com.example.demo"};
    args.insert(args.end(), range.begin(), range.end());
    args.push_back("--config");
    args.push_back(file.string());
    auto r = serviceCommand(database, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  void removeRule(const std::string& id) {
    EXPECT_EQ(serviceCommand(database, {"rule", "remove", id}).status, 0);
  }
};

// One run of the client: its exit status and console output, and the JSON report it wrote about
// what is on the screen.
struct Launch {
  testing_support::RunResult result;
  Value report;
};

// Runs the client once with the given steps, by default just the activation. Launches that share a
// state name share what the client has stored, which the test of the 503 relies on; the others use
// a new name to begin without a stored freeze.
Launch launch(const TempDir& dir, const std::filesystem::path& bundle, const std::string& state,
              const std::string& service, std::vector<std::string> steps = {"activate"}) {
  std::vector<std::string> argv = {KESTROVA_TOOL_PATH, "app",
                                   "--bundle",         bundle.string(),
                                   "--state",          (dir / state).string(),
                                   "--service",        service,
                                   "--report",         (dir / "report.json").string()};
  argv.insert(argv.end(), steps.begin(), steps.end());
  // The report's path is the same for all launches in a directory. Removing the old file first
  // keeps a run that wrote none from being judged by the previous one.
  std::filesystem::remove(dir / "report.json");
  Launch l;
  l.result = testing_support::run(argv);
  l.report = testing_support::readJSONFile(dir / "report.json");
  return l;
}

// Walks through the rules in the order the service weighs them, and the first match decides. A new
// state name for each launch makes sure that a screen comes from the service's answer and not from
// a freeze stored earlier.
TEST(ClientAgainstService, EveryKindOfRuleReachesTheRealClient) {
  Fixture f;
  const auto app = f.bundle("App", "com.example.demo", f.key);  // version 2.3.0, build 230
  ServeChild serve(f.database);
  ASSERT_FALSE(serve.baseURL().empty()) << serve.child().err();

  // No rule: the answer of an active app.
  auto none = launch(f.dir, app, "S1", serve.baseURL());
  ASSERT_EQ(none.result.status, 0) << none.result.err;
  EXPECT_EQ(none.result.out, "\n[KESTROVA][INFO] Active version detected\n");

  // A version range freezes with a screen.
  const std::string view = f.rule({"--versions", "< 2.4.0"}, kView);
  auto frozen = launch(f.dir, app, "S2", serve.baseURL());
  ASSERT_EQ(frozen.result.status, 0) << frozen.result.err;
  EXPECT_EQ(frozen.result.out, "\n[KESTROVA][INFO] View restriction will display\n");
  EXPECT_EQ(at(frozen.report, "isRestrictionDisplayed"), Value(true));
  EXPECT_EQ(at(frozen.report, "screen.title.text"), Value("Update required"));
  EXPECT_EQ(at(frozen.report, "screen.cancelButton.title"), Value("Not now"));
  // Version 2.3.0 lies below 2.4.0, so this rule, being first, would otherwise win over the ones
  // added next.
  f.removeRule(view);

  // An exact version with a build range, ahead of a catch-all: an alert.
  f.rule({"--versions", "2.3.0", "--builds", "<= 230"}, kPopup);
  f.rule({"--versions", "*"}, kActive);
  // Both rules match version 2.3.0, and build 230 satisfies "<= 230". The popup is shown because
  // its rule stands first.
  auto alert = launch(f.dir, app, "S3", serve.baseURL());
  ASSERT_EQ(alert.result.status, 0) << alert.result.err;
  EXPECT_EQ(alert.result.out, "\n[KESTROVA][INFO] Alert restriction will display\n");
  EXPECT_EQ(at(alert.report, "alert.title"), Value("Update available"));

  // A newer build misses the build range and falls through to the catch-all.
  const auto newer = f.dir / "Newer";
  std::filesystem::copy(app, newer);
  platform::Dictionary info = testing_support::standardInfo();
  info["KestrovaKey"] = f.key;
  // One above the limit of 230, so the popup rule no longer matches although the version does.
  info["CFBundleVersion"] = "231";
  testing_support::writeInfoPlist(newer, info);
  auto active = launch(f.dir, newer, "S4", serve.baseURL());
  EXPECT_EQ(active.result.out, "\n[KESTROVA][INFO] Active version detected\n");
  EXPECT_EQ(at(active.report, "isRestrictionDisplayed"), Value(false));

  // A rule that starts tomorrow does not apply yet, even in first place.
  f.rule(
      {"--versions", "*", "--builds", "231", "--starts", "2999-01-01T00:00:00Z", "--position", "1"},
      kView);
  // The rule matches this version and build 231, and stands first. Its start time is the one thing
  // that holds it back.
  EXPECT_EQ(launch(f.dir, newer, "S5", serve.baseURL()).result.out,
            "\n[KESTROVA][INFO] Active version detected\n");
  EXPECT_EQ(serve.stop(), 0);
}

// Follows the uploads from the client into the database, out again through the command line, and
// then checks that the service stops asking. The rule itself stays unchanged throughout.
TEST(ClientAgainstService, TheUploadsTheServiceAsksForAreStoredOnce) {
  Fixture f;
  const auto app = f.bundle("App", "com.example.demo", f.key);
  f.rule({"--versions", "*"}, kUploads);
  ServeChild serve(f.database);
  ASSERT_FALSE(serve.baseURL().empty()) << serve.child().err();
  auto l = launch(f.dir, app, "S", serve.baseURL());
  ASSERT_EQ(l.result.status, 0) << l.result.err;
  EXPECT_EQ(l.result.out, "\n[KESTROVA][INFO] Active version detected\n");

  auto storage = kestrova::server::openStorage(f.database, false);
  const auto id = storage->findApp("com.example.demo")->id;
  // Polls instead of reading once, so the test does not depend on the upload being stored by the
  // moment the client exits.
  ASSERT_TRUE(server_testing::waitFor([&] { return storage->latestIcon(id).has_value(); }));
  auto icon = storage->latestIcon(id);
  EXPECT_EQ(icon->appVersion, "2.3.0");
  // Compares the eight-byte PNG signature, which shows that the image itself was stored, without
  // the multipart wrapping around it.
  EXPECT_EQ(icon->png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto fonts = storage->latestFonts(id);
  ASSERT_TRUE(fonts);
  // The fonts are stored as the text of a JSON array, which has to be parsed before it can be
  // counted.
  auto list = platform::JSONSerialization::read(fonts->fonts, nullptr);
  ASSERT_TRUE(list && list->isArray());
  EXPECT_FALSE(list->array()->empty()) << "this machine has fonts installed";
  // The command line hands out the same.
  auto names = serviceCommand(f.database, {"fonts", "com.example.demo"});
  // The command prints one name per line, so the number of newlines must equal the length of the
  // stored array.
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(static_cast<std::size_t>(std::count(names.out.begin(), names.out.end(), '\n')),
            list->array()->size());
  EXPECT_EQ(names.out.substr(0, names.out.find('\n')), *list->array()->front().string());
  auto saved = serviceCommand(f.database,
                              {"icon", "com.example.demo", "--out", (f.dir / "icon.png").string()});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(testing_support::readFile(f.dir / "icon.png"), icon->png);

  // Both have arrived: the next check-in asks for neither.
  httplib::Client c("127.0.0.1", serve.port());
  // A check-in written by hand, for the same version whose icon and fonts have been stored. The
  // rule still sets both upload flags, but the answer leaves them out.
  platform::Dictionary checkIn{
      {"app_bundle_id", "com.example.demo"}, {"developer_key", f.key}, {"app_version", "2.3.0"}};
  auto res =
      c.Post("/api/devices/log", platform::JSONSerialization::write(checkIn, nullptr).value(),
             "application/json");
  EXPECT_EQ(res->body, R"({"frozen":false})");
}

// Tries the right id with an unknown key, and another app's id with a key that is valid for the
// first. The rule covers all versions of com.example.demo, so a service that overlooked either
// mismatch could freeze the app.
TEST(ClientAgainstService, AWrongKeyOrAnotherAppsBundleIsNeverFrozenAndIsCounted) {
  Fixture f;
  auto other = serviceCommand(f.database, {"app", "add", "com.example.other"});
  ASSERT_EQ(other.status, 0);
  f.rule({"--versions", "*"}, kView);
  ServeChild serve(f.database);
  ASSERT_FALSE(serve.baseURL().empty()) << serve.child().err();

  const auto wrongKey = f.bundle("WrongKey", "com.example.demo", "kst_not-the-key");
  const auto otherBundle = f.bundle("Other", "com.example.other", f.key);
  for (const auto& app : {wrongKey, otherBundle}) {
    auto l = launch(f.dir, app, "S-" + app.filename().string(), serve.baseURL());
    // The refusal does not surface as an error in the app: the client exits with 0 and reports an
    // active version.
    ASSERT_EQ(l.result.status, 0) << l.result.err;
    EXPECT_EQ(l.result.out, "\n[KESTROVA][INFO] Active version detected\n") << app;
    EXPECT_EQ(at(l.report, "isRestrictionDisplayed"), Value(false));
  }
  // Counted once the service writes its counts (every second).
  EXPECT_TRUE(server_testing::waitFor([&] {
    return serviceCommand(f.database, {"stats", "com.example.demo"})
               .out.find("refused (wrong key)\t1\n") != std::string::npos;
  }));
  // The refusal is counted under the app whose id was claimed, not the one that owns the key. The
  // tab and newline around the 1 make it an exact match, so 10 or 11 would not pass.
  EXPECT_TRUE(server_testing::waitFor([&] {
    return serviceCommand(f.database, {"stats", "com.example.other"})
               .out.find("refused (wrong key)\t1\n") != std::string::npos;
  }));
}

// First lets the client store a freeze, then takes the database away from the running service. An
// unavailable service must neither lift the freeze nor answer as if the app were active.
TEST(ClientAgainstService, WithItsDatabaseGoneTheServiceAnswers503AndTheFreezeStays) {
  Fixture f;
  const auto app = f.bundle("App", "com.example.demo", f.key);
  f.rule({"--versions", "< 2.4.0"}, kView);
  ServeChild serve(f.database);
  ASSERT_FALSE(serve.baseURL().empty()) << serve.child().err();
  // The second step presses the cancel button, so the screen has been shown and closed by the time
  // the report is written. That is why nothing is displayed although the rule matched.
  auto frozen = launch(f.dir, app, "S", serve.baseURL(), {"activate", "press:cancel"});
  ASSERT_EQ(frozen.result.status, 0) << frozen.result.err;
  EXPECT_EQ(at(frozen.report, "isRestrictionDisplayed"), Value(false));

  std::filesystem::remove(f.database);
  // Uses the state name of the first launch, so the client still has the configuration it stored.
  // The error is reported first, and then the stored screen appears again although it was
  // cancelled before.
  auto again = launch(f.dir, app, "S", serve.baseURL());
  ASSERT_EQ(again.result.status, 0) << again.result.err;
  EXPECT_EQ(again.result.out,
            "\n[KESTROVA][ERRO] Failed to reach kestrova servers: Response status code was "
            "unacceptable: 503.\n\n[KESTROVA][INFO] View restriction will display\n");
  EXPECT_EQ(at(again.report, "screen.title.text"), Value("Update required"));
  // The service must not create the file anew: an empty database would know no app and no rule.
  EXPECT_FALSE(std::filesystem::exists(f.database));
}

// Status 2 means the command was not understood or its input could not be used; status 1 means it
// was understood but could not be carried out. The table covers both, and the commands after it
// need an app in the database.
TEST(ServiceCommandLine, UsageErrorsExit2AndFailuresExit1WithAClearLine) {
  TempDir dir;
  const std::string db = (dir / "service.db").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // The expected texts are fragments of the message. In the rows with an unreadable or absent
  // --config the app does not exist either, yet the complaint is about the option, so the
  // arguments are judged before the app is looked up.
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"serve"}, 2, "serve needs --listen ADDR:PORT"},
      {{"serve", "--listen", "127.0.0.1"}, 2, "--listen needs ADDR:PORT"},
      {{"serve", "--listen", "127.0.0.1:99999"}, 2, "--listen must lie in 0 to 65535"},
      {{"serve", "--listen", "127.0.0.1:0", "--tls-cert", "c.pem"}, 2, "go together"},
      {{"serve", "--listen", "not-an-address:0"}, 1, "not an IP address"},
      {{"serve", "--listen", "127.0.0.1:0", "--bogus"}, 2, "unknown option --bogus"},
      {{"app"}, 2, "app needs add"},
      {{"app", "add"}, 2, "expected app add BUNDLE_ID"},
      {{"app", "add", "bad/id"}, 2, "a bundle id holds"},
      {{"app", "remove", "com.example.none"}, 1, "no app com.example.none"},
      {{"rule", "add", "com.example.none", "--versions", "*"}, 2, "needs --config"},
      {{"rule", "add", "com.example.none", "--versions", "*", "--config", "/nonexistent.json"},
       2,
       "cannot read /nonexistent.json"},
      {{"rule", "remove", "abc"}, 2, "rule remove needs a number"},
      {{"rule", "remove", "42"}, 1, "no rule 42"},
      {{"frobnicate"}, 2, "unknown command frobnicate"},
  };
  for (const Case& c : cases) {
    auto r = serviceCommand(db, c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Errors go to the error stream alone, so a script that captures the output does not take a
    // message for a result.
    EXPECT_EQ(r.out, "");
  }
  // Calls the program directly, because serviceCommand would name a database.
  auto noDatabase =
      testing_support::run({KESTROVA_SERVICE_PATH, "app", "list"}, {"KESTROVA_SERVICE_DATABASE="});
  EXPECT_EQ(noDatabase.status, 2);
  EXPECT_NE(noDatabase.err.find("no database"), std::string::npos);

  ASSERT_EQ(serviceCommand(db, {"app", "add", "com.example.a", "--name", "A"}).status, 0);
  // The same id a second time is a failure, not a usage error: the command is well formed, but the
  // app exists.
  EXPECT_EQ(serviceCommand(db, {"app", "add", "com.example.a"}).status, 1);
  auto list = serviceCommand(db, {"app", "list"});
  // rfind with position 0 tests the start of the text, so the id and the name must be the first
  // two columns.
  EXPECT_EQ(list.out.rfind("com.example.a\tA\t", 0), 0u) << list.out;
  // This is valid JSON with a wrong value: "View" instead of "view". The rule is refused when it
  // is added, and the message gives the path of the value.
  testing_support::writeFile(dir / "bad.json", R"({"frozen":true,"ui":{"type":"View"}})");
  auto bad = serviceCommand(db, {"rule", "add", "com.example.a", "--versions", "*", "--config",
                                 (dir / "bad.json").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("$.ui.type: \"View\" is in the wrong case"), std::string::npos) << bad.err;
  auto audit = serviceCommand(db, {"audit"});
  EXPECT_NE(audit.out.find("\tcli\tapp.add\tcom.example.a\t"), std::string::npos) << audit.out;
  auto token =
      serviceCommand(db, {"serve", "--listen", "127.0.0.1:0"}, {"KESTROVA_ADMIN_TOKEN=short"});
  // The token has five characters where 16 are needed. The command is refused before it begins to
  // serve, so it returns and its status can be checked.
  EXPECT_EQ(token.status, 2);
  EXPECT_NE(token.err.find("at least 16 characters"), std::string::npos);
}

}  // namespace
