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
    "background":{"color":"#1E3A5F","alpha":"0.95","blur":true},
    "title":{"text":"Update required","color":"FFFFFF"},
    "message":{"text":"Please update."},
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
