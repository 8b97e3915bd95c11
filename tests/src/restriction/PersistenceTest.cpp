#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "kestrova/host.hpp"
#include "platform/foundation/JSON.hpp"
#include "presentation/AlertRestriction.hpp"
#include "restriction/RestrictionManager.hpp"
#include "support/Child.hpp"
#include "support/Net.hpp"
#include "support/SelfChild.hpp"
#include "support/Support.hpp"

using kestrova::RestrictionManager;
using platform::Dictionary;
using testing_support::TempDir;

namespace {

// What a child process reports about itself, as "name=value" lines.
std::string describeCurrent() {
  auto r = RestrictionManager::currentRestriction();
  std::string kind = !r                                                 ? "none"
                     : typeid(*r) == typeid(kestrova::AlertRestriction) ? "alert"
                     : typeid(*r) == typeid(kestrova::UIRestriction)    ? "plain"
                                                                        : "other";
  return "\ncurrent=" + kind + "\ntitle=" + (r ? r->title->text : std::string()) +
         "\ndisplayed=" + (kestrova::isRestrictionDisplayed ? "1" : "0") + "\n";
}

// The child side: a host process started from the app bundle and state folder that the parent
// prepared. "save" stores the configuration given; "start" becomes active as an app does.
TEST(PersistenceChild, DISABLED_Run) {
  const char* role = std::getenv("KESTROVA_TEST_ROLE");
  const char* dir = std::getenv("KESTROVA_TEST_DIR");
  ASSERT_TRUE(role && dir);
  kestrova::host::Options options;
  options.bundle = std::filesystem::path(dir) / "App";
  options.state = std::filesystem::path(dir) / "State";
  kestrova::host::start(options);
  if (std::string(role) == "save") {
    std::string error;
    auto configuration =
        platform::JSONSerialization::read(std::getenv("KESTROVA_TEST_CONFIG"), &error);
    ASSERT_TRUE(configuration && configuration->isDictionary()) << error;
    RestrictionManager::saveConfiguration(*configuration->dictionary());
  } else {
    kestrova::host::becomeActive();
  }
  ASSERT_TRUE(kestrova::host::drain(std::chrono::seconds(20)));
  std::printf("%s", describeCurrent().c_str());
  std::fflush(stdout);
}

testing_support::RunResult runChild(const TempDir& dir, const std::string& role,
                                    const std::string& configuration = {}) {
  return testing_support::run(
      testing_support::selfTestCaseArgv("PersistenceChild.DISABLED_Run"),
      {"KESTROVA_TEST_ROLE=" + role, "KESTROVA_TEST_DIR=" + dir.path().string(),
       "KESTROVA_TEST_CONFIG=" + configuration,
       "KESTROVA_SERVICE_URL=http://127.0.0.1:" + std::to_string(testing_support::closedPort()) +
           "/api/"});
}

// The child's report: "current title displayed".
std::string report(const std::string& out) {
  std::string line;
  for (const char* name : {"current", "title", "displayed"}) {
    auto values = testing_support::valuesNamed(out, name);
    line += (line.empty() ? "" : " ") + (values.empty() ? "?" : values.back());
  }
  return line;
}

struct Restart {
  const char* name;
  const char* version;
  const char* build;
  const char* result;
  bool noConfigurationLogged;
};
void PrintTo(const Restart& row, std::ostream* os) {
  *os << row.name;
}

class OfflineRestart : public ::testing::TestWithParam<Restart> {};

TEST_P(OfflineRestart, ShowsTheStoredFreezeOnlyToTheVersionItWasFor) {
  TempDir dir;
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  auto saved = runChild(
      dir, "save", R"({"frozen":true,"ui":{"type":"popup","title":{"text":"Closed"}},"x":null})");
  ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
  EXPECT_EQ(report(saved.out), "alert Closed 1");

  Dictionary info = testing_support::standardInfo();
  info["CFBundleShortVersionString"] = GetParam().version;
  info["CFBundleVersion"] = GetParam().build;
  testing_support::writeInfoPlist(dir / "App", info);
  auto started = runChild(dir, "start");
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  EXPECT_EQ(report(started.out), GetParam().result) << started.out;
  EXPECT_EQ(started.out.find("[KESTROVA][INFO] No local configuration found") != std::string::npos,
            GetParam().noConfigurationLogged)
      << started.out;
}

INSTANTIATE_TEST_SUITE_P(Versions, OfflineRestart,
                         ::testing::Values(Restart{"SameVersion", "2.3.0", "230", "alert Closed 1",
                                                   false},
                                           Restart{"NewVersion", "2.4.0", "230", "none  0", true},
                                           Restart{"NewBuild", "2.3.0", "231", "none  0", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(OfflineStart, FirstStartWithoutNetworkShowsNothing) {
  TempDir dir;
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  auto started = runChild(dir, "start");
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  EXPECT_EQ(report(started.out), "none  0");
  EXPECT_NE(started.out.find("[KESTROVA][INFO] No local configuration found"), std::string::npos);
}

}  // namespace
