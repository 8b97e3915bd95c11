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
