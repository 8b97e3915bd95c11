// The built kestrova command as a child process: `app` against a loopback service, and `demo`.

#include <gtest/gtest.h>

#include "platform/foundation/JSON.hpp"
#include "support/Child.hpp"
#include "support/Net.hpp"
#include "support/Support.hpp"

using testing_support::LoopbackServer;
using testing_support::TempDir;

namespace {

// Both check-ins of the first run fail with 500, and each then looks for a stored configuration
// and finds none, hence the same two log entries twice.
TEST(AppCommand, StandardOutputCarriesExactlyTheLibrarysBytes) {
  TempDir dir;
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  LoopbackServer server;
  testing_support::closeAfterEachAnswer(server.server());
  // The body asks for a freeze, but it comes with an error status, so it must be neither applied
  // nor stored. The null restriction in both reports shows that.
  server.answer(500, R"({"frozen":true})");
  server.start();

  auto r = testing_support::run({KESTROVA_TOOL_PATH, "app", "--bundle", (dir / "App").string(),
                                 "--state", (dir / "State").string(), "--service", server.baseURL(),
                                 "--languages", "fr-FR,en", "--report",
                                 (dir / "report.json").string(), "activate", "run"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An entry starts and ends with a newline, which is why a blank line separates two neighbouring
  // entries.
  const std::string once =
      "\n[KESTROVA][ERRO] Failed to reach kestrova servers: Response status code was "
      "unacceptable: 500.\n\n[KESTROVA][INFO] No local configuration found\n";
  EXPECT_EQ(r.out, once + once);
  auto requests = server.requests();
  // Fatal on purpose, since the next check indexes into the list.
  ASSERT_EQ(requests.size(), 2u);
  // The quality value drops by 0.1 per language, in the order given: 1.0 for fr-FR, then 0.9 for
  // en.
  EXPECT_EQ(requests[0].header("Accept-Language"), "fr-FR;q=1.0, en;q=0.9");
  EXPECT_EQ(testing_support::readFile(dir / "report.json"),
            "{\"currentRestriction\":null,\"isRestrictionDisplayed\":false}\n");

  // At level none the library writes nothing to standard output; the report can go there.
  auto quiet = testing_support::run({KESTROVA_TOOL_PATH, "app", "--bundle", (dir / "App").string(),
                                     "--state", (dir / "State").string(), "--service",
                                     server.baseURL(), "--log-level", "none", "--report", "-"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  // With the report on standard output too, a single stray log byte would break this equality.
  EXPECT_EQ(quiet.out, "{\"currentRestriction\":null,\"isRestrictionDisplayed\":false}\n");
  // The server's count runs across both processes: two from the first run and one from this run,
  // which is given no actions.
  EXPECT_EQ(server.requestCount(), 3u);
}

// "loud" is not a known level. The command must exit with 2 and print its usage on standard error,
// leaving standard output empty for whoever parses it.
TEST(AppCommand, RefusesUnknownArguments) {
  auto r = testing_support::run({KESTROVA_TOOL_PATH, "app", "--log-level", "loud"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage: kestrova app"), std::string::npos);
}

TEST(DemoCommand, RunsTheStoryAgainstItsOwnService) {
  TempDir dir;
  // TMPDIR points the child at this test's own directory, so temporary files it left behind there
  // would fail the emptiness check at the end.
  auto r = testing_support::run({KESTROVA_TOOL_PATH, "demo"}, {"TMPDIR=" + dir.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The trailing brace checks that a JSON object follows the heading, not just the heading alone.
  EXPECT_NE(r.err.find("the service received this check-in:\n{"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[KESTROVA] Version "), std::string::npos) << r.err;
  // It cleans up after itself.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
