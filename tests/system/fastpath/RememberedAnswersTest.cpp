// Answers that a thread keeps for the next caller (a parsed address, a language's script, a
// bundle's preferred localization, what the state folder holds) must be the ones for what is
// asked now, not for what was asked before.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "context/Context.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Device.hpp"
#include "platform/foundation/Localization.hpp"
#include "platform/foundation/URL.hpp"
#include "support/Support.hpp"

using platform::URL;

namespace {

TEST(RememberedAnswers, AnAddressIsParsedForWhatIsAskedNow) {
  struct Row {
    const char* text;
    bool valid;
    const char* host;
    // An address that names no port has -1. The 0 in the invalid rows is never compared, since
    // check moves on once the parse has failed as expected.
    int port;
    const char* path;
  } rows[] = {
      {"http://127.0.0.1:8080/api/devices/log", true, "127.0.0.1", 8080, "/api/devices/log"},
      {"http://127.0.0.1:8080/api/devices/log", true, "127.0.0.1", 8080, "/api/devices/log"},
      {"https://example.com/api/apps/fonts", true, "example.com", -1, "/api/apps/fonts"},
      {"not an address", false, "", 0, ""},
      {"not an address", false, "", 0, ""},
      {"http://127.0.0.1:8080/api/devices/log", true, "127.0.0.1", 8080, "/api/devices/log"},
      {"", false, "", 0, ""},
      {"https://[::1]:9/x", true, "::1", 9, "/x"},
  };
  // The rows ask for one address twice running, then again after others, and repeat a refused
  // text, so a kept answer is both reused and replaced within one pass.
  auto check = [&] {
    for (const auto& row : rows) {
      auto url = URL::URLWithString(row.text);
      // ASSERT_EQ returns from the lambda only: a mismatch ends this pass, and the later passes
      // still run.
      ASSERT_EQ(url.has_value(), row.valid) << row.text;
      if (!url) continue;
      EXPECT_EQ(url->host, row.host) << row.text;
      EXPECT_EQ(url->port, row.port) << row.text;
      EXPECT_EQ(url->path, row.path) << row.text;
      EXPECT_EQ(url->absoluteString, row.text);
    }
  };
  check();
  // The thread copies the closure, but that still refers to this function's rows, so the join has
  // to come before they go out of scope.
  std::thread other(check);  // each thread keeps its own
  other.join();
  // The last pass ended on the [::1] address, so this one starts with a different question from
  // the one last answered on this thread.
  check();
}

TEST(RememberedAnswers, LocalizationsMatchTheSameWayEveryTime) {
  const std::vector<std::string> localizations = {"en", "zh-Hant", "zh-Hans", "pt-PT", "fr"};
  // zh-TW and zh-CN name no script, so the region has to lead to Hant or Hans. pt-BR settles for
  // pt-PT, de-DE has no match and leaves the choice to fr-CA, and ja matches nothing, which gives
  // an empty list.
  struct Row {
    std::vector<std::string> preferences;
    std::vector<std::string> picked;
  } rows[] = {
      {{"zh-TW"}, {"zh-Hant"}},     {{"zh-CN"}, {"zh-Hans"}}, {{"pt-BR"}, {"pt-PT"}},
      {{"de-DE", "fr-CA"}, {"fr"}}, {{"zh-TW"}, {"zh-Hant"}}, {{"ja"}, {}},
  };
  // The second round repeats every question after all the others have been asked; zh-TW also comes
  // back within a round, with other languages in between.
  for (int round = 0; round < 2; ++round)
    for (const auto& row : rows)
      EXPECT_EQ(platform::preferredLocalizationsFromArray(localizations, row.preferences),
                row.picked)
          << row.preferences.front() << ", round " << round;
}

// A bundle's preferred localization follows the preferred languages from one call to the next,
// and a new bundle is looked at afresh.
TEST(RememberedAnswers, APreferredLocalizationFollowsTheLanguagesAndTheBundle) {
  testing_support::TempDir dir;
  // An empty strings file is enough to make each .lproj folder exist, so App offers en, fr and de.
  for (const char* l : {"en", "fr", "de"})
    testing_support::writeFile(dir / "App" / (std::string(l) + ".lproj") / "x.strings", "");
  testing_support::writeFile(dir / "Other" / "ja.lproj" / "x.strings", "");
  testing_support::writeInfoPlist(dir / "App", {{"CFBundleDevelopmentRegion", "en"}});
  testing_support::writeInfoPlist(dir / "Other", {});
  ::unsetenv("LC_ALL");
  ::setenv("LANG", "en_US.UTF-8", 1);
  // This one bundle object is asked three times while LANGUAGE alone changes, so an answer kept by
  // bundle only would show up as a repeat of fr.
  auto app = platform::Bundle::atPath(dir / "App");
  const std::vector<std::string> en{"en"}, fr{"fr"}, de{"de"}, ja{"ja"};
  ::setenv("LANGUAGE", "fr_FR", 1);
  EXPECT_EQ(platform::preferredLocalizations(app), fr);
  ::setenv("LANGUAGE", "de_AT:fr", 1);
  // de_AT comes down to de and wins by standing first, although fr, the previous answer, is still
  // in the list.
  EXPECT_EQ(platform::preferredLocalizations(app), de);
  // The languages are unchanged and only the bundle differs. Neither de nor fr is in it, so its
  // single localization, ja, is the answer.
  EXPECT_EQ(platform::preferredLocalizations(platform::Bundle::atPath(dir / "Other")), ja);
  ::setenv("LANGUAGE", "ja", 1);
  // App has no ja, the answer just given for the other bundle. It falls back to en, which is both
  // its development region and the language of LANG.
  EXPECT_EQ(platform::preferredLocalizations(app), en);
  ::unsetenv("LANGUAGE");
}

// The Info.plist facts are those of the main bundle in force at each run.
TEST(RememberedAnswers, EachRunReadsTheMainBundleInForce) {
  testing_support::TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  // This must be built before the main bundle is replaced, as its facts are the ones the second
  // run is compared with.
  const kestrova::Context first;
  const auto kept = platform::Bundle::mainBundle();  // the first bundle lives on
  testing_support::writeInfoPlist(dir / "Other", {{"CFBundleIdentifier", "org.other.app"},
                                                  {"CFBundleName", "Other"},
                                                  {"CFBundleVersion", "7"},
                                                  {"KestrovaKey", "other-key"}});
  platform::Bundle::setMainBundle(platform::Bundle::atPath(dir / "Other"));
  const kestrova::Context second;
  // The second Info.plist gives no short version, so app_version has to come out empty and not be
  // carried over from the first run.
  const std::pair<const char*, const char*> expected[] = {{"app_bundle_id", "org.other.app"},
                                                          {"app_name", "Other"},
                                                          {"app_build_version", "7"},
                                                          {"app_version", ""},
                                                          {"developer_key", "other-key"}};
  for (const auto& [fact, value] : expected) {
    EXPECT_EQ(second.dic.at(fact), platform::Value(value)) << fact;
    // The facts must also differ between the runs; otherwise the check above could pass on a value
    // both bundles share.
    EXPECT_NE(first.dic.at(fact), second.dic.at(fact)) << fact;
  }
}

// The keychain and the vendor identifier are those of the state folder in force at each run.
TEST(RememberedAnswers, EachRunReadsTheStateFolderInForce) {
  testing_support::TempDir dir;
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  const kestrova::Context first;
  const std::filesystem::path other = dir / "OtherState";
  // The new folder starts empty, so the second run finds no identifiers there to take over.
  std::filesystem::create_directories(other);
  platform::setStateDirectory(other);
  const kestrova::Context second;
  for (const char* fact : {"device_id", "idfv"})
    EXPECT_NE(first.dic.at(fact), second.dic.at(fact)) << fact;
  EXPECT_TRUE(std::filesystem::exists(other / "keychain.db"));
  // Back in the first folder the first identifiers must return, which shows that they belong to
  // the folder and are not made anew for each run.
  platform::setStateDirectory(options.state);
  const kestrova::Context again;
  for (const char* fact : {"device_id", "idfv"})
    EXPECT_EQ(first.dic.at(fact), again.dic.at(fact)) << fact;
}

}  // namespace
