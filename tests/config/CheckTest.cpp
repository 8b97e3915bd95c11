/*
 * Tests what config::check reports about a restriction: no way out, text too faint to read, and
 * text that does not fit. JSON text becomes a value, the check runs on it, and the findings are
 * commonly flattened to strings and compared with a full list, so their order and wording count as
 * well as their presence. Where the outcome depends on layout, a fake fitter supplies the
 * measurements, and the tests need no real fonts or windows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrova/config/Check.hpp"
#include "platform/foundation/JSON.hpp"

namespace config = kestrova::config;

namespace {

platform::Value json(const std::string& text) {
  // Text that does not parse fails the test without stopping it: the check then runs on a default
  // value, and the failure message shows the text.
  auto v = platform::JSONSerialization::read(text, nullptr);
  EXPECT_TRUE(v) << text;
  return v.value_or(platform::Value());
}

std::vector<std::string> lines(const std::vector<config::Finding>& findings) {
  std::vector<std::string> out;
  // The warning flag wins over the ignored flag; an ignored key gets no label, and whatever has
  // neither flag prints as a note.
  for (const auto& f : findings)
    out.push_back(f.path + (f.warning ? " warning: " : f.ignored ? " " : " note: ") + f.message);
  return out;
}

// Lays out nothing: answers with the fits it was given, and keeps the ui it was asked about.
struct FakeFitter : config::TextFitter {
  config::ScreenFit screen;
  config::AlertFit alert;
  // These are copies, so a test can inspect the ui after the check has returned; their number
  // tells how often the fitter was asked.
  std::vector<config::UI> asked;
  double width = 0, height = 0;

  config::ScreenFit fitScreen(const config::UI& ui, double w, double h) override {
    asked.push_back(ui);
    width = w;
    height = h;
    return screen;
  }
  config::AlertFit fitAlert(const config::UI& ui, double w, double h) override {
    asked.push_back(ui);
    width = w;
    height = h;
    return alert;
  }
};

// The defaults, 16 points in a font whose name is not bold, describe ordinary text, which is held
// to the stricter contrast limit of 4.50:1.
config::TextFit fit(int lines, bool truncated, double size = 16, std::string font = "Sans") {
  return {lines, truncated, size, std::move(font)};
}

TEST(CheckRules, NoWayOut) {
  // A bare ui is accepted as well as a whole answer. Paths start at "$" here, while the answer
  // below has its ui under "$.ui".
  const auto alert = config::check(json(R"({"type":"popup","title":{"text":"T"}})"), {}, nullptr);
  EXPECT_EQ(lines(alert),
            std::vector<std::string>{
                "$ warning: the alert has no button (neither button has a title text): it can "
                "never be dismissed and stays until the app is restarted"});
  const auto screen = config::check(
      json(R"({"frozen":true,"ui":{"type":"view"},"needs_app_icon":1})"), {}, nullptr);
  EXPECT_EQ(lines(screen),
            std::vector<std::string>{
                "$.ui.cancel_button note: missing; the screen cannot be left until the app is "
                "restarted"});
  // An empty cancel button is still a way out.
  EXPECT_TRUE(config::check(json(R"({"type":"view","cancel_button":{}})"), {}, nullptr).empty());
}

TEST(CheckRules, ContrastTakesTheSizeTheTextIsDrawnIn) {
  // #777777 on white is 4.48:1: too faint for text under 18 points, enough for large text.
  const platform::Value ui = json(R"({"type":"view","cancel_button":{"title":{"text":"Back"}},
      "title":{"text":"Update","color":"#777777"},"message":{"text":"Please"},
      "background":{"color":"#767676"}})");
  FakeFitter small;
  // The order is title, message, action button, cancel button. This ui has no action button, hence
  // the 0 lines in third place.
  small.screen = {fit(1, false), fit(1, false), fit(0, false), fit(1, false)};
  // Black on #767676 is 4.62:1, enough; the title, coloured, is reported at its colour.
  EXPECT_EQ(lines(config::check(ui, {}, &small)),
            std::vector<std::string>{
                "$.title.color warning: text #777777 on the screen's background #767676 has a "
                "contrast of 1.01:1, below 4.50:1 (text under 18 points, or 14 bold): hard to "
                "read"});

  const platform::Value grey = json(R"({"type":"view","cancel_button":{},
      "title":{"text":"Update","color":"#777777"},"message":{"text":"Please","color":"#777777"}})");
  FakeFitter large;
  // Both texts just reach the limits for large text, 18 points in a regular font or 14 in a bold
  // one, so 4.48:1 is enough for them.
  large.screen = {fit(1, false, 18), fit(1, false, 14, "Sans-Bold"), {}, {}};
  EXPECT_TRUE(config::check(grey, {}, &large).empty());
  FakeFitter regular;
  // Both now fall just short: 17.5 is under 18, and 14 points count as large only in bold. Title
  // and message each get a finding.
  regular.screen = {fit(1, false, 17.5), fit(1, false, 14, "Sans"), {}, {}};
  EXPECT_EQ(config::check(grey, {}, &regular).size(), 2u);

  // Without a fitter the font is the one named, when it exists.
  const platform::Value named = json(R"({"type":"view","cancel_button":{},
      "title":{"text":"Update","color":"#777777","font":{"name":"Big","size":"20"}}})");
  config::CheckOptions options;
  // With no fontExists set, the named font is taken to exist, and its size of 20 makes the grey
  // title large text.
  EXPECT_TRUE(config::check(named, options, nullptr).empty());
  // Once the font counts as missing, its size of 20 no longer applies and the title is judged as
  // small text, so the same grey now gives a second finding.
  options.fontExists = [](const std::string&) { return false; };
  const auto missing = lines(config::check(named, options, nullptr));
  ASSERT_EQ(missing.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so these two lines test a
  // prefix and leave the rest of the message open.
  EXPECT_EQ(missing[0].rfind("$.title.font.name no installed font is named \"Big\"", 0), 0u);
  EXPECT_EQ(missing[1].rfind("$.title.color warning: text #777777", 0), 0u);
}

TEST(CheckRules, ButtonsAreReadAgainstTheirOwnColour) {
  const platform::Value ui = json(R"({"type":"view",
      "cancel_button":{"color":"#000000","title":{"text":"Back"}},
      "action_button":{"color":"#FFFFFF","title":{"text":"Go","color":"#FFFFFF"}}})");
  const auto found = lines(config::check(ui, {}, nullptr));
  // The action button comes first although the JSON has the cancel button first. The path ends in
  // ".color" only where the title gives a colour; the cancel title's black is the default, so its
  // finding names the title itself.
  const std::vector<std::string> expected = {
      "$.action_button.title.color warning: text #FFFFFF on its button's colour #FFFFFF has a "
      "contrast of 1.00:1, below 4.50:1 (text under 18 points, or 14 bold): hard to read",
      "$.cancel_button.title warning: text #000000 on its button's colour #000000 has a contrast "
      "of 1.00:1, below 4.50:1 (text under 18 points, or 14 bold): hard to read",
  };
  EXPECT_EQ(found, expected);
}

TEST(CheckRules, TextsThatDoNotFit) {
  config::CheckOptions options;
  options.screenWidth = 320;
  options.screenHeight = 480.5;
  FakeFitter screen;
  // Title, message and action caption are cut, the message down to no line at all, which has its
  // own wording. The cancel caption fits and must not be reported.
  screen.screen = {fit(2, true), fit(0, true), fit(1, true), fit(1, false)};
  const platform::Value view = json(R"({"type":"view","title":{"text":"A long title"},
      "message":{"text":"M"},"action_button":{"title":{"text":"Go"}},
      "cancel_button":{"title":{"text":"Back"}}})");
  EXPECT_EQ(lines(config::check(view, options, &screen)),
            (std::vector<std::string>{
                "$.title.text warning: does not fit at 320x480.5: 2 lines are shown, ending with "
                "an ellipsis",
                "$.message.text warning: does not fit at 320x480.5: there is no room left for it",
                "$.action_button.title.text warning: does not fit on its button at 320x480.5: 1 "
                "line is shown, ending with an ellipsis",
            }));
  // One layout answers for all four texts. The assertion also guards the access to asked[0] below.
  ASSERT_EQ(screen.asked.size(), 1u);
  EXPECT_EQ(screen.asked[0].title.text, "A long title");
  EXPECT_EQ(screen.width, 320);
  EXPECT_EQ(screen.height, 480.5);

  // An alert's buttons are its titled ones, the action's first.
  FakeFitter alert;
  // The action's title is empty, so the single button entry belongs to the cancel button. Pairing
  // entries with buttons without skipping untitled ones would blame the action instead.
  alert.alert = {fit(1, true), fit(1, false), {fit(1, true)}};
  const platform::Value popup = json(R"({"frozen":true,"ui":{"type":"popup",
      "title":{"text":"T"},"action_button":{"title":{"text":""}},
      "cancel_button":{"title":{"text":"A rather long cancel caption"}}}})");
  EXPECT_EQ(lines(config::check(popup, options, &alert)),
            (std::vector<std::string>{
                "$.ui.action_button an alert shows a button only when its title text is not "
                "empty; this one has none",
                "$.ui.title.text warning: does not fit in the alert at 320x480.5: 1 line is "
                "shown, ending with an ellipsis",
                "$.ui.cancel_button.title.text warning: does not fit on the alert's button at "
                "320x480.5: it is cut short with an ellipsis",
            }));
}

TEST(CheckRules, AnAnswerThatIsNotADictionary) {
  // The last argument takes the place of "$" as the root of the reported paths.
  EXPECT_EQ(lines(config::check(json("[1]"), {}, nullptr, "$.default")),
            std::vector<std::string>{"$.default a list where a dictionary is expected; the "
                                     "library treats the answer as none"});
  // Black on white gives (1 + 0.05) / (0 + 0.05) = 21; the tolerance allows for floating-point
  // rounding.
  EXPECT_NEAR(config::contrast(config::Color::black(), config::Color::white()), 21.0, 1e-9);
}

}  // namespace
