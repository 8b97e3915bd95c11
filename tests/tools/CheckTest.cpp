#include <gtest/gtest.h>

#include "support/Child.hpp"
#include "support/Support.hpp"

namespace {

testing_support::RunResult check(const std::string& json) {
  testing_support::TempDir dir;
  testing_support::writeFile(dir / "config.json", json);
  return testing_support::run({KESTROVA_TOOL_PATH, "check", (dir / "config.json").string()});
}

TEST(Check, AWellFormedConfigurationPasses) {
  auto r = check(R"({"frozen":true,"needs_app_icon":false,"ui":{"type":"view",
    "background":{"color":"#1E3A5F","alpha":"0.95","blur":false},
    "title":{"text":"Update required","color":"FFFFFF"},
    "message":{"text":"Please update.","color":"#DDE6F0"},
    "action_button":{"target":"https://example.com/app","radius":"8","title":{"text":"Update"}},
    "cancel_button":{"title":{"text":"Later"}}}})");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "ok: the library reads every key as written\n");
}

TEST(Check, ListsWhatTheLibraryWouldIgnoreWithItsPath) {
  auto r = check(R"({"frozen":"true","ui":{"type":"Popup",
    "background":{"alpha":0.5,"color":"#12345"},
    "title":{"text":"Update","font":{"name":"Nope"}},
    "action_button":{"radius":"8px","title":{"text":"Go"}}}})");
  EXPECT_EQ(r.status, 1);
  for (const char* expected : {
           "$.frozen: text where a number (true or false) is expected",
           "$.ui.type: \"Popup\" is in the wrong case",
           "$.ui.background.alpha: a number where text is expected",
           "$.ui.background.color: \"#12345\" is not six hexadecimal digits",
           "$.ui.title.font: a font needs both \"name\" and \"size\"",
           "$.ui.action_button.radius: note: \"8px\": only the leading number is read",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

// The values the library would make of what it reads differently, from its own readers.
TEST(Check, SaysWhatTheLibraryReads) {
  auto r = check(R"({"type":"view","background":{"color":"12345G","alpha":"0.5 "},
    "title":{"text":"T","font":{"name":"DejaVuSans","size":"18pt"}},
    "action_button":{"radius":"x8","title":{"text":"Go"}},
    "cancel_button":{"radius":"1e1","title":{"text":"Close"}}})");
  EXPECT_EQ(r.status, 1);
  for (const char* expected : {
           "$.background.color: \"12345G\" is not six hexadecimal digits; it reads as #012345\n",
           "$.background.alpha: \"0.5 \" is not a number; the opacity becomes 1\n",
           "$.title.font.size: note: \"18pt\": only the leading number is read (18)\n",
           "$.action_button.radius: \"x8\" does not begin with a number; it reads as 0\n",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  // "1e1" is ten, whole; an installed font by its PostScript name is fine.
  EXPECT_EQ(r.out.find("radius: \"1e1\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("font.name"), std::string::npos) << r.out;
}

TEST(Check, FrozenWithoutUiAndAnswersThatAreNotObjects) {
  auto r = check(R"({"frozen":1})");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("$.ui: \"frozen\" is true but there is no \"ui\" dictionary"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(check("[1]").status, 1);
  EXPECT_EQ(check("{not json").status, 1);
}

}  // namespace

namespace {

// A rules file is checked as `kestrova serve` reads it, each configuration by its path.
TEST(Check, ReadsRulesFilesWithThePathOfEachConfiguration) {
  auto r = check(R"({"rules":[
      {"app_version":"1.0","configuration":{"frozen":true,"ui":{"type":"view",
        "title":{"text":"T","color":"#FFFFFF"},"message":{"text":"M","color":"#FFFFFF"},
        "background":{"color":"#000000"},"cancel_button":{"title":{"text":"OK"}}}}},
      {"app_version":"2.0"},
      {"app_version":"3.0","configuration":{"frozen":true,"ui":{"type":"popup",
        "title":{"text":"T","color":"12345"}}}}],
    "default":{"frozen":"yes"}})");
  EXPECT_EQ(r.status, 1);
  for (const char* expected : {
           "$.rules[2].configuration.ui.title.color: \"12345\" is not six hexadecimal digits",
           "$.rules[2].configuration.ui: warning: the alert has no button",
           "$.default.frozen: text where a number (true or false) is expected",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  EXPECT_EQ(r.out.find("$.rules[0]"), std::string::npos) << r.out;

  // What serve would refuse, check reports too, by path.
  auto bad = check(R"({"rules":[{"app_version":"1.0","config":{}}]})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("$.rules[0].config: unknown key"), std::string::npos) << bad.out;
}

TEST(Check, ReadsStandardInput) {
  testing_support::TempDir dir;
  testing_support::writeFile(dir / "config.json", R"({"type":"View"})");
  auto r = testing_support::run({"/bin/sh", "-c", "exec \"$0\" check - < \"$1\"",
                                 KESTROVA_TOOL_PATH, (dir / "config.json").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("$.type: \"View\" is in the wrong case"), std::string::npos) << r.out;
}

// Read as written, but what a user would regret: each is a warning and fails the check.
TEST(Check, WarnsAboutWhatTheUserWouldRegret) {
  struct Row {
    std::string configuration;
    std::vector<std::string> screen;  // --screen, when given
    std::string expected;             // a line of the output ("" : no warning at all)
  };
  const std::string title70(70, 'w');
  const std::vector<Row> rows = {
      {R"({"type":"popup","title":{"text":"Frozen"},"message":{"text":"Sorry"}})",
       {},
       "$: warning: the alert has no button (neither button has a title text): it can never be "
       "dismissed"},
      {R"({"type":"popup","title":{"text":"Frozen"},"cancel_button":{"title":{"text":"OK"}}})",
       {},
       ""},
      // Grey on grey: 1.3:1.
      {R"({"type":"view","background":{"color":"#888888"},"title":{"text":"T","color":"#777777"},
          "cancel_button":{"title":{"text":"OK"}}})",
       {},
       "$.title.color: warning: text #777777 on the screen's background #888888 has a contrast "
       "of 1.26:1, below 4.50:1 (text under 18 points, or 14 bold): hard to read"},
      // 3.9:1 is enough for large text, not for small.
      {R"({"type":"view","background":{"color":"#FFFFFF"},
          "title":{"text":"T","color":"#808080","font":{"name":"DejaVuSans","size":"24"}},
          "message":{"text":"M","color":"#808080","font":{"name":"DejaVuSans","size":"12"}},
          "cancel_button":{"title":{"text":"OK"}}})",
       {},
       "$.message.color: warning: text #808080 on the screen's background #FFFFFF has a "
       "contrast of 3.94:1, below 4.50:1"},
      // The caption is read against its button.
      {R"({"type":"view","background":{"color":"#FFFFFF"},"title":{"text":"T"},
          "cancel_button":{"color":"#1E3A5F","title":{"text":"OK"}}})",
       {},
       "$.cancel_button.title: warning: text #000000 on its button's colour #1E3A5F has a "
       "contrast of"},
      // The 70-character title at 34 points of the screen: one line of it is shown.
      {R"({"type":"view","title":{"text":")" + title70 +
           R"(","font":{"name":"DejaVuSans-Bold","size":"34"}},
          "cancel_button":{"title":{"text":"OK"}}})",
       {},
       "$.title.text: warning: does not fit at 390x844: 1 line is shown, ending with an "
       "ellipsis"},
      {R"({"type":"view","title":{"text":"Update required","font":{"name":"DejaVuSans","size":"34"}},
          "cancel_button":{"title":{"text":"OK"}}})",
       {"--screen", "200x600"},
       "$.title.text: warning: does not fit at 200x600"},
      {R"({"type":"view","title":{"text":"Update required","font":{"name":"DejaVuSans","size":"34"}},
          "cancel_button":{"title":{"text":"OK"}}})",
       {"--screen", "1024x1366"},
       ""},
      {R"({"type":"view","title":{"text":"T"},"action_button":{"title":{"text":")" +
           std::string(80, 'u') + R"("}},"cancel_button":{"title":{"text":"OK"}}})",
       {},
       "$.action_button.title.text: warning: does not fit on its button at 390x844"},
      {R"({"type":"popup","title":{"text":"T"},"message":{"text":")" + std::string(20000, 'm') +
           R"("},"cancel_button":{"title":{"text":"OK"}}})",
       {},
       "$.message.text: warning: does not fit in the alert at 390x844"},
      {R"({"type":"popup","title":{"text":"T"},"cancel_button":{"title":{"text":")" +
           std::string(60, 'c') + R"("}}})",
       {},
       "$.cancel_button.title.text: warning: does not fit on the alert's button at 390x844"},
  };
  for (const auto& row : rows) {
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "config.json", row.configuration);
    std::vector<std::string> argv = {KESTROVA_TOOL_PATH, "check"};
    argv.insert(argv.end(), row.screen.begin(), row.screen.end());
    argv.push_back((dir / "config.json").string());
    auto r = testing_support::run(argv);
    if (row.expected.empty()) {
      EXPECT_EQ(r.out.find("warning:"), std::string::npos) << row.configuration << "\n" << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << row.configuration;
    EXPECT_NE(r.out.find(row.expected), std::string::npos)
        << row.configuration.substr(0, 200) << "\nwanted: " << row.expected << "\n"
        << r.out;
  }
}

}  // namespace
