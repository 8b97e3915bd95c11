// The built kestrova command as a child process: `app` against `kestrova serve` and against test
// servers on loopback, and `demo`.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/foundation/JSON.hpp"
#include "support/Child.hpp"
#include "support/Net.hpp"
#include "support/Support.hpp"
#include "support/Tools.hpp"

using platform::Value;
using testing_support::at;
using testing_support::colorAt;
using testing_support::LoopbackServer;
using testing_support::TempDir;

namespace {

// Runs the tool from the outside and judges it by exit status, output text, the JSON report and
// the requests a service received. Each test first writes an App bundle into a temporary folder
// and starts its service, because launch() needs both the bundle and the service address. What
// passes from one launch to the next lives in the State folder beside the bundle, so calling
// launch() twice on one folder plays a restart, and a new folder plays a new device. The demo
// tests run the tool directly and check its text and screenshots. kEps is far below one colour
// step, 1/255 or about 0.0039.
constexpr double kEps = 1e-6;

// Alpha, font size and radius are written as strings and the message colour has no leading "#",
// while step 2 of the story expects plain numbers and the same kind of colour. The cancel button
// has no radius, which the report must show as 0.
const char* const kScreenConfig = R"({"frozen":true,"ui":{"type":"view",
  "background":{"color":"#1E3A5F","alpha":"0.95"},
  "title":{"text":"Update required","color":"#FFFFFF",
           "font":{"name":"DejaVuSans-Bold","size":"28"}},
  "message":{"text":"Please update.","color":"DDE6F0"},
  "action_button":{"target":"https://example.com/app","color":"#F5B700","radius":"12",
                   "title":{"text":"Update now","color":"#1E3A5F"}},
  "cancel_button":{"color":"#2E5A8F","title":{"text":"Not now"}}}})";

// Only the action button has a target, so pressing cancel must open nothing.
const char* const kAlertConfig = R"({"frozen":true,"ui":{"type":"popup",
  "title":{"text":"Update available"},"message":{"text":"A newer version is ready."},
  "action_button":{"target":"https://example.com/app","title":{"text":"Update"}},
  "cancel_button":{"title":{"text":"Later"}}}})";

// Pastes the configuration in as raw JSON, so it must be one complete object. The bundle id and
// version must match what standardInfo() puts in the bundle; otherwise the launch gets the default
// answer, which is not frozen.
std::string rulesFor(const std::string& configuration) {
  return R"({"rules":[{"app_bundle_id":"com.example.demo","app_version":"2.3.0","configuration":)" +
         configuration + R"(}],"default":{"frozen":false}})";
}

// One launch of the simulated app on dir's bundle and state; the report is read back.
struct Launch {
  // Exit status, standard output and standard error of the finished process.
  testing_support::RunResult result;
  Value report;
};

// The extra arguments go after the fixed ones and may mix options and steps, with options first,
// as in "--languages", "fr-FR,en", "activate", "run". The caller must have written the bundle
// under dir / "App" beforehand.
Launch launch(const TempDir& dir, const std::string& service, std::vector<std::string> extra) {
  std::vector<std::string> argv = {KESTROVA_TOOL_PATH, "app",
                                   "--bundle",         (dir / "App").string(),
                                   "--state",          (dir / "State").string(),
                                   "--service",        service,
                                   "--report",         (dir / "report.json").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  // Tests reuse one folder for several launches. Without this, a run that wrote no report would be
  // judged by the report of the launch before it.
  std::filesystem::remove(dir / "report.json");
  Launch l;
  l.result = testing_support::run(argv);
  l.report = testing_support::readJSONFile(dir / "report.json");
  return l;
}

void expectColor(const Value& report, const std::string& path, std::vector<double> rgba) {
  auto got = colorAt(report, path);
  // Guards the indexing below. An ASSERT in a helper leaves only the helper, so the calling test
  // goes on with its other checks.
  ASSERT_EQ(got.size(), 4u) << path;
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(got[i], rgba[i], kEps) << path << "[" << i << "]";
}

// Splits 0xRRGGBB into components from 0 to 1 with alpha fixed at 1. For 0xF5B700, red is 245/255
// = 0.961, green is 183/255 = 0.718 and blue is 0.
std::vector<double> hex(unsigned rgb) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1};
}

// Counts newline characters, so a last line without one is not counted and an empty string gives
// 0.
std::size_t lines(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(AppCommand, StandardOutputCarriesExactlyTheLibrarysBytes) {
  TempDir dir;
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  // The body says frozen but the status is 500. The status must win: the report below expects
  // nothing displayed and no current restriction.
  server.answer(500, R"({"frozen":true})");
  server.start();

  auto l = launch(dir, server.baseURL(), {"--languages", "fr-FR,en", "activate", "run"});
  // A check-in that fails is not a failure of the command, so the exit status is still 0.
  EXPECT_EQ(l.result.status, 0) << l.result.err;
  const std::string once =
      "\n[KESTROVA][ERRO] Failed to reach kestrova servers: Response status code was "
      "unacceptable: 500.\n\n[KESTROVA][INFO] No local configuration found\n";
  // One copy comes from activate and one from run, which also accounts for the two requests below.
  // The whole output is compared, so one stray byte, even a missing blank line between messages,
  // fails the test.
  EXPECT_EQ(l.result.out, once + once);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The order given to --languages becomes the weights: the first gets 1.0 and the second 0.9.
  EXPECT_EQ(requests[0].header("Accept-Language"), "fr-FR;q=1.0, en;q=0.9");
  EXPECT_EQ(at(l.report, "isRestrictionDisplayed"), Value(false));
  EXPECT_TRUE(at(l.report, "currentRestriction").isNull());

  // At level none the library writes nothing; "-" sends the report to standard error.
  auto quiet = testing_support::run({KESTROVA_TOOL_PATH, "app", "--bundle", (dir / "App").string(),
                                     "--state", (dir / "State").string(), "--service",
                                     server.baseURL(), "--log-level", "none", "--report", "-"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  // This searches the raw text, so it also depends on the space the report prints after the colon.
  EXPECT_NE(quiet.err.find("\"isRestrictionDisplayed\": false"), std::string::npos) << quiet.err;
  // The quiet run names no step, yet the count goes from 2 to 3: the command checks in even
  // without one.
  EXPECT_EQ(server.requestCount(), 3u);
}

// The story of `make demo`, step by step, against the service stand-in.
TEST(AppCommand, FreezeCancelOfflineAndAlertAgainstTheServiceStandIn) {
  TempDir dir;
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  const auto rules = dir / "rules.json";
  const auto record = dir / "record";
  testing_support::writeFile(rules, R"({"default":{"frozen":false}})");
  // Optional, so that step 5 can start a second service in the same variable after step 4 has
  // stopped the first.
  std::optional<testing_support::ServeChild> serve;
  serve.emplace(std::vector<std::string>{"--rules", rules.string(), "--record", record.string()});
  // An empty address means the service did not come up, and every launch below would then fail for
  // the wrong reason.
  ASSERT_FALSE(serve->baseURL().empty()) << serve->child().err();

  // 1. Active: the app's own window alone.
  auto active = launch(dir, serve->baseURL(), {"activate"});
  ASSERT_EQ(active.result.status, 0) << active.result.err;
  EXPECT_EQ(active.result.out, "\n[KESTROVA][INFO] Active version detected\n");
  // An answer that is not frozen still leaves a restriction object, of type "unknown". This
  // differs from a failed check-in with nothing stored, where the first test expects null.
  EXPECT_EQ(at(active.report, "currentRestriction"),
            Value(platform::Dictionary{{"class", "UIRestriction"}, {"type", "unknown"}}));
  EXPECT_TRUE(at(active.report, "screen").isNull());
  EXPECT_TRUE(at(active.report, "alert").isNull());
  ASSERT_EQ(at(active.report, "windows").array()->size(), 1u);
  EXPECT_EQ(at(active.report, "windows.0"),
            Value(platform::Dictionary{{"level", 0.0},
                                       {"key", true},
                                       {"hidden", false},
                                       {"frame", platform::Array{0.0, 0.0, 390.0, 844.0}},
                                       {"rootViewController", "UIViewController"}}));

  // 2. Frozen with a screen, drawn over the app's window.
  testing_support::writeFile(rules, rulesFor(kScreenConfig));
  // The service was not restarted after the rules file was rewritten, so this launch relies on it
  // reading the file again.
  auto frozen =
      launch(dir, serve->baseURL(), {"--screenshot", (dir / "frozen.png").string(), "activate"});
  ASSERT_EQ(frozen.result.status, 0) << frozen.result.err;
  EXPECT_EQ(frozen.result.out, "\n[KESTROVA][INFO] View restriction will display\n");
  const Value& r = frozen.report;
  EXPECT_EQ(at(r, "isRestrictionDisplayed"), Value(true));
  EXPECT_EQ(at(r, "currentRestriction"),
            Value(platform::Dictionary{{"class", "ViewRestriction"}, {"type", "view"}}));
  // Index 0 is the app's own window and index 1 the restriction's. Being key moves from the first
  // to the second, and step 3 expects it to move back.
  ASSERT_EQ(at(r, "windows").array()->size(), 2u);
  EXPECT_EQ(at(r, "windows.0.key"), Value(false));
  EXPECT_EQ(at(r, "windows.1.key"), Value(true));
  EXPECT_EQ(at(r, "windows.1.rootViewController"), Value("RestrictionViewController"));
  EXPECT_EQ(at(r, "windows.1.frame"), Value(platform::Array{0.0, 0.0, 390.0, 844.0}));
  // The configured alpha of 0.95 belongs to the screen as a whole and is not mixed into the
  // colour, whose own alpha hex() expects to be 1.
  expectColor(r, "screen.backgroundColor", hex(0x1E3A5F));
  EXPECT_NEAR(at(r, "screen.alpha").doubleValue(), 0.95, kEps);
  EXPECT_EQ(at(r, "screen.blurHidden"), Value(true));
  EXPECT_EQ(at(r, "screen.title.text"), Value("Update required"));
  EXPECT_EQ(at(r, "screen.title.font.name"), Value("DejaVuSans-Bold"));
  EXPECT_EQ(at(r, "screen.title.font.size"), Value(28.0));
  expectColor(r, "screen.title.textColor", hex(0xFFFFFF));
  EXPECT_EQ(at(r, "screen.message.text"), Value("Please update."));
  expectColor(r, "screen.message.textColor", hex(0xDDE6F0));
  EXPECT_EQ(at(r, "screen.actionButton.hidden"), Value(false));
  EXPECT_EQ(at(r, "screen.actionButton.title"), Value("Update now"));
  expectColor(r, "screen.actionButton.titleColor", hex(0x1E3A5F));
  expectColor(r, "screen.actionButton.backgroundColor", hex(0xF5B700));
  EXPECT_EQ(at(r, "screen.actionButton.cornerRadius"), Value(12.0));
  EXPECT_EQ(at(r, "screen.cancelButton.title"), Value("Not now"));
  EXPECT_EQ(at(r, "screen.cancelButton.cornerRadius"), Value(0.0));
  expectColor(r, "screen.cancelButton.backgroundColor", hex(0x2E5A8F));
  auto png = testing_support::decodePNG(dir / "frozen.png");
  ASSERT_TRUE(png);
  // The screenshot has two pixels per point: 390 x 844 points give 780 x 1688 pixels.
  EXPECT_EQ(png->width, 780u);
  EXPECT_EQ(png->height, 1688u);

  // 3. A new launch, still frozen: the user cancels; the app's window is key again.
  auto cancelled = launch(dir, serve->baseURL(), {"activate", "press:cancel"});
  ASSERT_EQ(cancelled.result.status, 0) << cancelled.result.err;
  // Cancelling lasts only for this process. Step 4 starts on the same state folder and shows the
  // screen again.
  EXPECT_EQ(at(cancelled.report, "isRestrictionDisplayed"), Value(false));
  EXPECT_TRUE(at(cancelled.report, "screen").isNull());
  ASSERT_EQ(at(cancelled.report, "windows").array()->size(), 1u);
  EXPECT_EQ(at(cancelled.report, "windows.0.key"), Value(true));

  // 4. The service goes away: the next launch shows the stored configuration again.
  const std::string gone = serve->baseURL();
  EXPECT_EQ(serve->stop(), 0);
  // Nothing serves the old address any more, so the check-in fails and the configuration stored by
  // the earlier frozen launches is used.
  auto offline = launch(dir, gone, {"--screenshot", (dir / "offline.png").string(), "activate"});
  ASSERT_EQ(offline.result.status, 0) << offline.result.err;
  EXPECT_NE(offline.result.out.find("[KESTROVA][ERRO] Failed to reach kestrova servers: "),
            std::string::npos)
      << offline.result.out;
  EXPECT_NE(offline.result.out.find("View restriction will display"), std::string::npos);
  // Comparing the whole screen part of the two reports shows that each reported text, font, colour
  // and radius survived being stored and read back.
  EXPECT_EQ(at(offline.report, "screen"), at(frozen.report, "screen"));
  EXPECT_TRUE(testing_support::decodePNG(dir / "offline.png"));

  // 5. The service is back and the rules switch to an alert.
  testing_support::writeFile(rules, rulesFor(kAlertConfig));
  // Replaces the stopped service. Its address may differ from the first one, so the launch below
  // asks for it again. The record folder is the same, and the new check-in must be added to the
  // old ones.
  serve.emplace(std::vector<std::string>{"--rules", rules.string(), "--record", record.string()});
  ASSERT_FALSE(serve->baseURL().empty()) << serve->child().err();
  auto alert =
      launch(dir, serve->baseURL(), {"--screenshot", (dir / "alert.png").string(), "activate"});
  ASSERT_EQ(alert.result.status, 0) << alert.result.err;
  EXPECT_EQ(alert.result.out, "\n[KESTROVA][INFO] Alert restriction will display\n");
  const Value& a = alert.report;
  EXPECT_EQ(at(a, "currentRestriction"),
            Value(platform::Dictionary{{"class", "AlertRestriction"}, {"type", "popup"}}));
  EXPECT_TRUE(at(a, "screen").isNull());
  EXPECT_EQ(at(a, "alert.title"), Value("Update available"));
  EXPECT_EQ(at(a, "alert.message"), Value("A newer version is ready."));
  // The order counts as well as the content: the action button comes first with the default style,
  // then the cancel button with the cancel style.
  EXPECT_EQ(at(a, "alert.actions"),
            Value(platform::Array{platform::Dictionary{{"title", "Update"}, {"style", "default"}},
                                  platform::Dictionary{{"title", "Later"}, {"style", "cancel"}}}));
  EXPECT_EQ(at(a, "alert.windowLevel"), Value(2001.0));
  EXPECT_EQ(at(a, "alert.frame"), Value(platform::Array{0.0, 0.0, 390.0, 844.0}));
  // The alert's window has the same plain controller class as the app's window, so its level, 2001
  // against 0, is what tells the two apart in the report.
  EXPECT_EQ(at(a, "windows.1.rootViewController"), Value("UIViewController"));
  EXPECT_EQ(at(a, "windows.1.level"), Value(2001.0));
  EXPECT_TRUE(testing_support::decodePNG(dir / "alert.png"));

  // The count below is made of three check-ins with the first service, in steps 1 to 3, and one
  // with the second, in step 5. The offline launch adds none.
  EXPECT_EQ(serve->stop(), 0);
  // Every launch that reached the service was recorded.
  EXPECT_EQ(lines(testing_support::readFile(record / "checkins.jsonl")), 4u);
}

struct PressCase {
  const char* name;
  const char* configuration;
  // Passed to launch() as they are and carried out in order within one process.
  std::vector<std::string> steps;
  // The expected exit status: 1 when a press finds nothing to press.
  int status;
  bool displayedAfter;
  // In the order opened, with repeats kept: pressing the screen's action twice gives the same
  // address twice.
  std::vector<std::string> openedURLs;
  const char* message;  // on standard error, when the press fails
};

TEST(AppCommand, PressStepsOnTheScreenAndTheAlert) {
  // With no action_button in the configuration, the screen appears with that button hidden.
  // Pressing it must fail and leave the screen up.
  const char* const screenWithoutAction =
      R"({"frozen":true,"ui":{"type":"view","cancel_button":{"title":{"text":"Close"}}}})";
  const std::vector<PressCase> cases = {
      {"screen action opens its target and stays",
       kScreenConfig,
       {"activate", "press:action", "press:action"},
       0,
       true,
       {"https://example.com/app", "https://example.com/app"},
       ""},
      {"screen cancel", kScreenConfig, {"activate", "wait:20", "press:cancel"}, 0, false, {}, ""},
      {"alert action opens and dismisses",
       kAlertConfig,
       {"activate", "press:action"},
       0,
       false,
       {"https://example.com/app"},
       ""},
      {"alert cancel", kAlertConfig, {"activate", "press:cancel"}, 0, false, {}, ""},
      {"alert gone after a press",
       kAlertConfig,
       {"activate", "press:cancel", "press:cancel"},
       1,
       false,
       {},
       "press:cancel: no restriction is on screen"},
      {"hidden button",
       screenWithoutAction,
       {"activate", "press:action"},
       1,
       true,
       {},
       "press:action: the restriction screen's action button is not shown"},
      {"nothing on screen",
       R"({"frozen":false})",
       {"activate", "press:cancel"},
       1,
       false,
       {},
       "press:cancel: no restriction is on screen"},
  };
  for (const auto& c : cases) {
    // The rows share the same checks, so a failure needs the row's name to be traced.
    SCOPED_TRACE(c.name);
    // Each row gets its own folder and server, so no stored configuration carries over from the
    // row before.
    TempDir dir;
    testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
    LoopbackServer server;
    testing_support::closeAfterEachAnswer(server.server());
    server.answer(200, c.configuration);
    server.start();
    auto l = launch(dir, server.baseURL(), c.steps);
    EXPECT_EQ(l.result.status, c.status) << l.result.err;
    // Rows that fail need a report too: "hidden button" ends with status 1 and must still say that
    // the screen is displayed.
    EXPECT_EQ(at(l.report, "isRestrictionDisplayed"), Value(c.displayedAfter));
    platform::Array urls(c.openedURLs.begin(), c.openedURLs.end());
    EXPECT_EQ(at(l.report, "openedURLs"), Value(urls));
    // An empty message marks a row whose presses succeed. Searching for it would match anything,
    // so the check is skipped.
    if (*c.message) {
      EXPECT_NE(l.result.err.find(c.message), std::string::npos) << l.result.err;
    }
  }
}

// Two launches on one state folder are one app on one device: the same identifiers, and the
// configuration one stored is what the other shows offline.
TEST(AppCommand, ASecondProcessOnTheSameStateFolder) {
  TempDir dir;
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  server.answer(200, kAlertConfig);
  server.start();

  auto first = launch(dir, server.baseURL(), {"activate"});
  ASSERT_EQ(first.result.status, 0) << first.result.err;
  EXPECT_EQ(at(first.report, "alert.title"), Value("Update available"));

  // An address on a port with no listener makes the next launch go offline while the real server
  // keeps running for the one after it.
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(testing_support::closedPort()) + "/api/";
  auto offline = launch(dir, closed, {"activate"});
  ASSERT_EQ(offline.result.status, 0) << offline.result.err;
  EXPECT_EQ(at(offline.report, "alert"), at(first.report, "alert"));

  auto again = launch(dir, server.baseURL(), {"activate"});
  ASSERT_EQ(again.result.status, 0) << again.result.err;
  auto requests = server.requests();
  // Two requests from three launches: the offline one must not have reached this server.
  ASSERT_EQ(requests.size(), 2u);
  auto one = platform::JSONSerialization::read(requests[0].body, nullptr).value();
  auto two = platform::JSONSerialization::read(requests[1].body, nullptr).value();
  // Two empty identifiers would compare equal and prove nothing, so each is first checked to hold
  // something.
  ASSERT_FALSE(at(one, "device_id").string()->empty());
  EXPECT_EQ(at(one, "device_id"), at(two, "device_id"));
  ASSERT_FALSE(at(one, "idfv").string()->empty());
  EXPECT_EQ(at(one, "idfv"), at(two, "idfv"));

  // Another state folder is another device.
  TempDir other;
  testing_support::writeInfoPlist(other / "App", testing_support::standardInfo());
  ASSERT_EQ(launch(other, server.baseURL(), {"activate"}).result.status, 0);
  // Index 2 is the request from the other folder, the third this server has received.
  auto three = platform::JSONSerialization::read(server.requests()[2].body, nullptr).value();
  EXPECT_NE(at(three, "device_id"), at(one, "device_id"));
}

TEST(AppCommand, TheDeviceProfileReachesTheCheckInAndTheScreen) {
  TempDir dir;
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  // The strings files are empty because only the folders matter: they give the bundle an English
  // and a French localization, and the check-in below must report "fr".
  for (const char* localization : {"en.lproj", "fr.lproj"})
    testing_support::writeFile(dir / "App" / localization / "Localizable.strings", "");
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  server.answer(200, kScreenConfig);
  server.start();

  auto l = launch(dir, server.baseURL(),
                  {"--languages", "fr-FR,en", "--locale", "fr_FR", "--timezone", "Europe/Paris",
                   "--os-version", "16.4", "--vendor-id", "0a1b2c3d-1111-2222-3333-444455556666",
                   "--screen", "320x568", "--screenshot", (dir / "shot.png").string()});
  ASSERT_EQ(l.result.status, 0) << l.result.err;
  ASSERT_EQ(server.requestCount(), 1u);
  auto body = platform::JSONSerialization::read(server.requests()[0].body, nullptr).value();
  EXPECT_EQ(at(body, "language"), Value("fr"));
  EXPECT_EQ(at(body, "country"), Value("FR"));
  EXPECT_EQ(at(body, "os_version"), Value("16.4"));
  // The identifier was given in lower case and must be sent in upper case.
  EXPECT_EQ(at(body, "idfv"), Value("0A1B2C3D-1111-2222-3333-444455556666"));
  // The name is in French, following the locale. Only this part is compared because the words
  // before it change between standard and summer time.
  EXPECT_NE(at(body, "timezone").string()->find("Europe centrale"), std::string::npos);
  EXPECT_EQ(at(l.report, "windows.1.frame"), Value(platform::Array{0.0, 0.0, 320.0, 568.0}));
  auto png = testing_support::decodePNG(dir / "shot.png");
  ASSERT_TRUE(png);
  // Again two pixels per point, now for the size set by --screen: 320 x 568 gives 640 x 1136.
  EXPECT_EQ(png->width, 640u);
  EXPECT_EQ(png->height, 1136u);

  TempDir none;
  testing_support::writeInfoPlist(none / "App", testing_support::standardInfo());
  // A fresh folder keeps the first launch's state out of this one. With "none" the field is still
  // sent, as an empty string.
  ASSERT_EQ(launch(none, server.baseURL(), {"--vendor-id", "none"}).result.status, 0);
  auto second = platform::JSONSerialization::read(server.requests()[1].body, nullptr).value();
  EXPECT_EQ(at(second, "idfv"), Value(""));
}

TEST(AppCommand, StillBusyAtTheDeadlineIsAFailure) {
  TempDir dir;
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  // A service that holds its answer until the test lets it go.
  std::mutex mutex;
  // The server's handler uses the mutex, this condition and the flag by reference, so all three
  // are declared outside the block that holds the server and outlive it.
  std::condition_variable released;
  bool release = false;
  {
    testing_support::CannedServer server([&](const std::string&) {
      std::unique_lock lock(mutex);
      // The predicate covers a spurious wakeup, and also a release that comes before the handler
      // starts to wait.
      released.wait(lock, [&] { return release; });
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    });
    // launch() returns only when the process has ended, and the answer is still held at that
    // point, so the command must have given up by itself after 300 ms.
    auto l = launch(dir, server.baseURL(), {"--timeout-ms", "300", "activate"});
    {
      // The flag changes under the lock the handler waits with, so the handler either sees it set
      // or is already waiting when the notification comes.
      std::lock_guard lock(mutex);
      release = true;
    }
    // Without this the handler would stay in its wait and never return an answer.
    released.notify_all();
    EXPECT_EQ(l.result.status, 1) << l.result.err;
    // With neither an answer nor a connection error before the deadline, the library has nothing
    // to report. The complaint comes from the command, on standard error.
    EXPECT_EQ(l.result.out, "");
    EXPECT_NE(l.result.err.find("activate: still busy after 300 ms"), std::string::npos)
        << l.result.err;
    EXPECT_EQ(at(l.report, "isRestrictionDisplayed"), Value(false));
  }
}

TEST(DemoCommand, TellsTheStoryAndCleansUp) {
  // Two folders, so that the demo's scratch files and its screenshots can be checked separately:
  // the first must end up empty and the second must keep the images.
  TempDir tmp, out;
  auto r = testing_support::run({KESTROVA_TOOL_PATH, "demo", "--out", out.path().string()},
                                {"TMPDIR=" + tmp.path().string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Each text is looked for on its own, so the order in which the demo prints them is not checked.
  for (const char* expected : {
           "[KESTROVA][INFO] Active version detected",
           "[KESTROVA][INFO] View restriction will display",
           "[KESTROVA][ERRO] Failed to reach kestrova servers: Could not connect to the server.",
           "on screen at the end: the restriction screen: \"Update required\"",
           "[KESTROVA][INFO] Alert restriction will display",
           "opened \"https://apps.example.com/kestrova-demo\"",
           // The active version asks for both uploads; each launch waits for them.
           "The service received: check-ins 3, font lists 1, icons 1.",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  // Four launches are pictured but only three check-ins are counted above, because the offline one
  // never reaches the service.
  for (const char* shot :
       {"1-active.png", "2-frozen-screen.png", "3-offline-stored.png", "4-alert.png"}) {
    auto png = testing_support::decodePNG(out / shot);
    ASSERT_TRUE(png) << shot;
    EXPECT_EQ(png->width, 780u);
    EXPECT_EQ(png->height, 1688u);
  }
  // The state, the rules and the records are gone; only the screenshots stay.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  // The deployable service when it is built beside the tool, else the stand-in.
  const bool deployable = std::filesystem::exists(std::filesystem::path(KESTROVA_BINARY_DIR) /
                                                  "server/kestrova-service");
  EXPECT_NE(
      r.out.find(deployable ? "service: kestrova-service (" : "service: the service stand-in"),
      std::string::npos)
      << r.out;
}

TEST(DemoCommand, UsesTheServiceStandInWhenKestrovaServiceIsNotInstalledBesideIt) {
  TempDir tmp, out, bin;
  // The tool is copied alone into an empty folder, so the demo finds no service program beside it,
  // whatever the build folder holds.
  std::filesystem::copy_file(KESTROVA_TOOL_PATH, bin / "kestrova");
  std::filesystem::permissions(bin / "kestrova", std::filesystem::perms::owner_all);
  auto r = testing_support::run({(bin / "kestrova").string(), "demo", "--out", out.path().string()},
                                {"TMPDIR=" + tmp.path().string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("service: the service stand-in (kestrova serve)"), std::string::npos)
      << r.out;
  // The same totals as in the test above, so the demo tells the same story whichever service it
  // runs against.
  EXPECT_NE(r.out.find("The service received: check-ins 3, font lists 1, icons 1."),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
