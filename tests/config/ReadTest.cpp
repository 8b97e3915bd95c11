/*
 * Tests how a configuration is read from a dictionary: which values are taken, which count as
 * absent, and which findings describe the difference. Reading never fails in these cases; a value
 * of the wrong kind leaves the default in place, so expectations are built from default objects
 * with only the differing members set. The findings are optional output, compared as strings in
 * the order the reader reports them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrova/config/Read.hpp"
#include "kestrova/config/Text.hpp"
#include "platform/foundation/JSON.hpp"

namespace config = kestrova::config;
using platform::Dictionary;

namespace {

Dictionary object(const std::string& json) {
  auto v = platform::JSONSerialization::read(json, nullptr);
  EXPECT_TRUE(v && v->isDictionary()) << json;
  // When the text is not an object the expectation above has already failed; the empty dictionary
  // lets the test run on without dereferencing null.
  return v && v->dictionary() ? *v->dictionary() : Dictionary();
}

// Takes 0 to 255 for each part and stores 0 to 1, opaque and with no source text.
config::Color rgb(int r, int g, int b) {
  return {r / 255.0, g / 255.0, b / 255.0, 1, {}};
}

std::vector<std::string> lines(const std::vector<config::Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings)
    out.push_back(f.path + (f.warning ? " warning: " : f.ignored ? " " : " note: ") + f.message);
  return out;
}

TEST(Read, EveryPartOfTheUi) {
  const config::UI ui = config::readUI(object(R"({"type":"popup",
      "background":{"blur":1,"alpha":"0.25","color":" #00ff00 "},
      "title":{"text":"Update","color":"#FF0000","alpha":"2","font":{"name":"Serif-Bold","size":"18pt"}},
      "message":{"text":"Please"},
      "action_button":{"target":"https://example.com","radius":"8px","color":"112233",
                       "title":{"text":"Go","color":"ffffff"}},
      "cancel_button":{}})"));
  EXPECT_EQ(ui.type, config::UIType::popup);
  EXPECT_EQ(ui.background.backgroundColor, rgb(0, 255, 0));
  // The source text is kept as it came, spaces included. The comparison above holds although rgb
  // leaves the text empty, so equality of colours does not take the text into account.
  EXPECT_EQ(ui.background.backgroundColor.text, " #00ff00 ");
  EXPECT_EQ(ui.background.alpha, 0.25);
  // The number 1 serves as true for a flag.
  EXPECT_TRUE(ui.background.isBlurred);
  // One "color" sets the text's colour and the label's own background.
  EXPECT_EQ(ui.title.textColor, rgb(255, 0, 0));
  EXPECT_EQ(ui.title.backgroundColor, rgb(255, 0, 0));
  EXPECT_EQ(ui.title.alpha, 2.0);  // not clamped
  ASSERT_TRUE(ui.title.font);
  EXPECT_EQ(ui.title.font->name, "Serif-Bold");
  // Only the leading number of "18pt" counts, as with the radius "8px" below.
  EXPECT_EQ(ui.title.font->size, 18.0);
  EXPECT_EQ(ui.message.text, "Please");
  EXPECT_EQ(ui.message.textColor, config::Color::black());
  EXPECT_FALSE(ui.message.font);
  EXPECT_TRUE(ui.actionButton.enabled);
  EXPECT_EQ(ui.actionButton.target, "https://example.com");
  EXPECT_EQ(ui.actionButton.cornerRadius, 8.0);
  // The "#" is optional: "112233" reads like "#112233".
  EXPECT_EQ(ui.actionButton.backgroundColor, rgb(0x11, 0x22, 0x33));
  EXPECT_EQ(ui.actionButton.title.text, "Go");
  EXPECT_EQ(ui.actionButton.title.textColor, rgb(255, 255, 255));
  // A button described by an empty dictionary is there, with every default.
  config::Button empty;
  empty.enabled = true;
  // Being described at all is what enables a button, so enabled is the one member that differs
  // from a default Button.
  EXPECT_EQ(ui.cancelButton, empty);
}

TEST(Read, ValuesOfAnotherKindCountAsAbsent) {
  struct Row {
    const char* ui;
    config::UIType type;
  };
  // Each row expects a ui that is all defaults apart from its type. Types are case-sensitive, and
  // sizes and alphas must be texts: the numbers 16 and 0.5 count as absent. A null cancel button
  // is not an empty one and stays disabled.
  const Row rows[] = {
      {R"({})", config::UIType::unknown},
      {R"({"type":"View"})", config::UIType::unknown},
      {R"({"type":1})", config::UIType::unknown},
      {R"({"type":"view","background":[1],"title":"Update","message":{"text":5,"color":1,
           "font":{"name":"A","size":16},"blur":"yes","alpha":0.5},
           "action_button":"go","cancel_button":null})",
       config::UIType::view},
      // "font" needs both texts; "radius" as a number, "target" as a list.
      {R"({"type":"popup","title":{"font":{"name":"A"}},"message":{"font":{"size":"9"}}})",
       config::UIType::popup},
  };
  for (const Row& row : rows) {
    config::UI expected;
    expected.type = row.type;
    EXPECT_EQ(config::readUI(object(row.ui)), expected) << row.ui;
    EXPECT_EQ(config::readUIType(object(row.ui)), row.type) << row.ui;
  }
  // The members are all of the wrong kind, yet the button is enabled because its dictionary
  // exists.
  const config::Button b = config::readButton(object(R"({"radius":8,"target":["x"],"title":1})"));
  config::Button expected;
  expected.enabled = true;
  EXPECT_EQ(b, expected);
}

TEST(Read, TheTopLevelKeys) {
  struct Row {
    const char* answer;
    bool frozen, hasUI, fonts, icon;
  };
  // Flags take true or a number other than 0, so 2.5 is true, while the texts "yes" and "true" are
  // not. An empty "ui" dictionary still counts as a ui; a list does not.
  const Row rows[] = {
      {R"({})", false, false, false, false},
      {R"({"frozen":true,"ui":{"type":"view"}})", true, true, false, false},
      {R"({"frozen":2.5,"ui":{},"needs_available_fonts":1,"needs_app_icon":true})", true, true,
       true, true},
      {R"({"frozen":"yes","ui":[1],"needs_available_fonts":"true","needs_app_icon":0})", false,
       false, false, false},
      {R"({"frozen":false,"ui":{"type":"popup"}})", false, true, false, false},
  };
  for (const Row& row : rows) {
    const Dictionary d = object(row.answer);
    const config::Configuration c = config::readConfiguration(d);
    EXPECT_EQ(c.frozen, row.frozen) << row.answer;
    EXPECT_EQ(c.ui.has_value(), row.hasUI) << row.answer;
    EXPECT_EQ(c.needsAvailableFonts, row.fonts) << row.answer;
    EXPECT_EQ(c.needsAppIcon, row.icon) << row.answer;
    // The library's own quick reads agree.
    EXPECT_EQ(c.frozenUI() != nullptr, config::frozenUIDictionary(d) != nullptr) << row.answer;
    EXPECT_EQ(config::readFlag(d, config::kNeedsAppIconKey), row.icon) << row.answer;
  }
}

TEST(Read, FindingsNameTheJSONPathOfWhatWasIgnoredOrReadDifferently) {
  std::vector<config::Finding> findings;
  config::ReadOptions options;
  // Makes "Known" the one installed font, so "Nope" is reported by name while the message's font
  // is reported only for its size.
  options.fontExists = [](const std::string& name) { return name == "Known"; };
  config::readConfiguration(object(R"({"frozen":"yes","extra":null,"needs_app_icon":"1",
      "ui":{"type":"Popup","colour":"red","background":{"alpha":"1.5","color":"red"},
            "title":{"text":"T","font":{"name":"Nope","size":"12px"}},
            "message":{"font":{"name":"Known","size":16}},
            "action_button":{"radius":"round","target":"example.com"},
            "cancel_button":{"target":"https://x","title":{"text":""}}}})"),
                            &findings, options);
  // The order is the reader's own, not that of the JSON: unknown keys come first at each level,
  // "target" precedes "radius", and "needs_app_icon" comes last. Since "Popup" is not a known
  // type, the alert's rules do not apply, and the action button without a title draws no finding
  // for that.
  const std::vector<std::string> expected = {
      "$.extra null; removed when the configuration is stored",
      "$.frozen text where a number (true or false) is expected; the key is ignored",
      "$.ui.colour unknown key; ignored",
      "$.ui.type \"Popup\" is in the wrong case (types are lower case); nothing is shown",
      "$.ui.background.color \"red\" is not six hexadecimal digits; it reads as #000000 (black)",
      "$.ui.background.alpha note: \"1.5\" lies outside 0 to 1; it is used as it is",
      "$.ui.title.font.name no installed font is named \"Nope\"; the system font of size 16 is "
      "used",
      "$.ui.title.font.size note: \"12px\": only the leading number is read (12)",
      "$.ui.message.font.size a number where text is expected (write \"16\"); the font is "
      "ignored and the system font of size 16 is used",
      "$.ui.action_button.target note: \"example.com\" is not an absolute address",
      "$.ui.action_button.radius \"round\" does not begin with a number; it reads as 0",
      "$.ui.cancel_button.target note: the cancel button opens nothing; its target is unused",
      "$.needs_app_icon text where a number (true or false) is expected; the key is ignored",
  };
  EXPECT_EQ(lines(findings), expected);
}

TEST(Read, AFrozenAnswerWithoutUiAndTheAlertsOwnRules) {
  std::vector<config::Finding> findings;
  config::readConfiguration(object(R"({"frozen":true})"), &findings);
  // Uses the same vector as the call before: findings are appended and earlier ones kept, so the
  // list below covers both calls.
  config::readUI(object(R"({"type":"popup","background":{},"action_button":{}})"), &findings, {},
                 "$.default");
  const std::vector<std::string> expected = {
      "$.ui \"frozen\" is true but there is no \"ui\" dictionary; the version is treated as "
      "active",
      "$.default.background note: an alert uses texts only; the background is unused",
      "$.default.action_button an alert shows a button only when its title text is not empty; "
      "this one has none",
  };
  EXPECT_EQ(lines(findings), expected);
}

TEST(Read, NumbersAndColoursAgreeWithTheirTexts) {
  EXPECT_EQ(config::colorFromHex("#1e3a5f"), rgb(0x1E, 0x3A, 0x5F));
  EXPECT_EQ(config::colorFromHex("#1e3a5f").text, "#1e3a5f");
  EXPECT_EQ(config::hexText(rgb(0x1E, 0x3A, 0x5F)), "#1E3A5F");
  // With alpha asked for, a fourth pair is written: 0.5 * 255 = 127.5, rounded to 128, which is 80
  // in hexadecimal.
  EXPECT_EQ(config::hexText(config::Color{1, 0, 0, 0.5, {}}, true), "#FF000080");
  // decimalNumber refuses a leading space, whereas floatValue skips spaces and stops at the first
  // character that is not part of the number.
  EXPECT_EQ(config::decimalNumber(" 0.5"), std::nullopt);
  EXPECT_EQ(config::floatValue("  12.5pt"), 12.5);
}

}  // namespace
