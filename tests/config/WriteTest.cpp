/*
 * Tests writing a configuration back to a dictionary or JSON, mainly by reading the result again
 * and comparing it with the value written. Values that were read keep their source texts, and the
 * writer reuses a text as long as it still reads as the value beside it. Values made in code have
 * no such text and get a new one. Defaults are left out, so the written form shows only what was
 * set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kestrova/config/Read.hpp"
#include "kestrova/config/Write.hpp"
#include "platform/foundation/JSON.hpp"

namespace config = kestrova::config;
using platform::Dictionary;

namespace {

Dictionary object(const std::string& json) {
  auto v = platform::JSONSerialization::read(json, nullptr);
  EXPECT_TRUE(v && v->isDictionary()) << json;
  return v && v->dictionary() ? *v->dictionary() : Dictionary();
}

// Answers as the service has stored and sent them, and some the library reads oddly.
const char* const kAnswers[] = {
    R"({})",
    R"({"frozen":true,"ui":{"type":"view"}})",
    R"({"frozen":true,"needs_app_icon":true,"needs_available_fonts":1,"ui":{"type":"popup",
        "title":{"text":"Update","font":{"name":"Serif-Bold","size":"17"}},
        "cancel_button":{"title":{"text":"Later"}}}})",
    R"({"frozen":1,"ui":{"type":"view","background":{"blur":true,"alpha":"0.5","color":"#1e3a5f"},
        "title":{"text":"T","color":"#000000","alpha":"0x1p-1"},
        "message":{"text":"M","color":"ffffff","blur":2},
        "action_button":{"target":"https://example.com","radius":" 8px","color":"12ZZZZ",
                         "title":{"text":"Go","font":{"name":"Nope","size":"abc"}}},
        "cancel_button":{"alpha":"1e400","radius":"1e39"}}})",
    // Another kind counts as absent; an unknown type keeps the parts it does not show.
    R"({"frozen":"yes","ui":{"type":"Popup","title":{"text":5,"color":"red"},
        "background":{"alpha":"nan"},"cancel_button":[]}})",
    R"({"frozen":true,"ui":{"type":"view","title":{"text":"\u00e9\n\"quoted\"","alpha":"-0"}}})",
};

// The first reading may drop or change odd input; from then on the value has to survive writing.
// The ui is also written by itself, as it has its own toJSON.
TEST(Write, ReadingWhatIsWrittenGivesTheSameValue) {
  for (const char* answer : kAnswers) {
    const config::Configuration read = config::readConfiguration(object(answer));
    EXPECT_EQ(config::readConfiguration(config::toDictionary(read)), read) << answer;
    EXPECT_EQ(config::readConfiguration(object(config::toJSON(read))), read) << answer;
    if (read.ui) {
      EXPECT_EQ(config::readUI(object(config::toJSON(*read.ui))), *read.ui) << answer;
    }
  }
}

TEST(Write, AWellFormedAnswerIsWrittenAsItCame) {
  // As the service stores a ui (keys in order) and has always put the answer's members.
  const std::string answer =
      R"({"frozen":true,"ui":{"background":{"alpha":"0.50","blur":true,"color":"#1e3a5f"},)"
      R"("cancel_button":{"radius":"8px","title":{"color":"#FFFFFF","font":{"name":"Serif",)"
      R"("size":"17.0"},"text":"Later"}},"message":{"text":"Please update"},"type":"view"},)"
      R"("needs_available_fonts":true,"needs_app_icon":true})";
  EXPECT_EQ(config::toJSON(config::readConfiguration(object(answer))), answer);
  // "frozen" is written even when false, unlike the other members.
  EXPECT_EQ(config::toJSON(config::Configuration{}), R"({"frozen":false})");
}

TEST(Write, ValuesMadeInCodeGetTextsThatReadAsThem) {
  config::UI ui;
  ui.type = config::UIType::view;
  // Parts are rounded to bytes: 0.5 * 255 = 127.5 gives 80 and 0.25 * 255 = 63.75 gives 40, hence
  // "#8040FF". Reading back therefore yields 128/255 and 64/255, not the original parts.
  ui.background.backgroundColor = {0.5, 0.25, 1, 1, {}};
  ui.background.alpha = 0.3;
  ui.title.text = "T";
  ui.title.textColor = {1, 0, 0, 1, "no colour"};  // a text that no longer reads as it
  ui.title.font = config::Font{"Serif", 12.5, {}};
  ui.cancelButton.enabled = true;
  // Infinity is written as "1e39", which is beyond the range of a float and so reads as infinity
  // again.
  ui.cancelButton.cornerRadius = std::numeric_limits<double>::infinity();
  ui.actionButton.enabled = true;
  ui.actionButton.cornerRadius = 4.5;
  // The text disagrees with the radius of 4.5, so the number wins and "9" is dropped.
  ui.actionButton.radiusText = "9";
  const Dictionary written = config::toDictionary(ui);
  const Dictionary expected = object(R"({"type":"view",
      "background":{"color":"#8040FF","alpha":"0.3"},
      "title":{"text":"T","color":"#FF0000","font":{"name":"Serif","size":"12.5"}},
      "action_button":{"radius":"4.5"},"cancel_button":{"radius":"1e39"}})");
  EXPECT_EQ(written, expected);
  const config::UI back = config::readUI(written);
  EXPECT_EQ(back.background.backgroundColor, (config::Color{128 / 255.0, 64 / 255.0, 1, 1, {}}));
  EXPECT_EQ(back.title.textColor, ui.title.textColor);
  EXPECT_EQ(back.title.font, ui.title.font);
  EXPECT_TRUE(std::isinf(back.cancelButton.cornerRadius));
  // A label's background follows its text colour: the one key sets both.
  EXPECT_EQ(back.title.backgroundColor, back.title.textColor);
}

TEST(Write, DefaultsAreLeftOut) {
  config::UI ui;
  EXPECT_EQ(config::toDictionary(ui), Dictionary());
  ui.cancelButton.enabled = true;  // described, though empty
  EXPECT_EQ(config::toJSON(ui), R"({"cancel_button":{}})");
  config::Label black;
  black.textColor = config::Color::black();
  // Black is already the default text colour, so the label's background is what shows that a
  // colour was given. Without this line the label would equal a default one and "color" would be
  // left out.
  black.backgroundColor = config::Color::black();  // as "color":"#000000" reads
  EXPECT_EQ(config::toDictionary(black), object(R"({"color":"#000000"})"));
}

}  // namespace
