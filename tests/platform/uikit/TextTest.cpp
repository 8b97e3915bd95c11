// Text on screen: what any backend lays out of a text (never more than its box can show), and
// how the renderer draws it: the whole lines that fit, an ellipsis where it is cut, and the
// first lines of a text of any length drawn as those of a short one.

#include <gtest/gtest.h>

#include <algorithm>

#include "kestrova/render/Layout.hpp"
#include "platform/uikit/Render.hpp"
#include "platform/uikit/TextLayout.hpp"
#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UIWindow.hpp"
#include "support/Support.hpp"
#include "support/Tools.hpp"

using namespace platform;

namespace {

std::string repeated(const std::string& piece, std::size_t length) {
  std::string out;
  while (out.size() < length)
    out += piece;
  out.resize(length);
  return out;
}

TEST(TextBound, KeepsWhatTheBoxCanShowCutAtACharacter) {
  const UIFont font = UIFont::systemFontOfSize(24);
  const CGSize title{326, 72};

  const std::string shortText = "Update required";
  EXPECT_EQ(boundedText(shortText, font, title).text, shortText);
  EXPECT_FALSE(boundedText(shortText, font, title).cut);

  const std::string huge = repeated("Update required now ", 300000);
  const BoundedText cut = boundedText(huge, font, title);
  EXPECT_TRUE(cut.cut);
  EXPECT_TRUE(huge.starts_with(cut.text));
  // Four lines of at most 0.15 em per character, each with its line feed.
  EXPECT_EQ(cut.text.size(), 4u * (326 * 10 / 36 + 2));
  EXPECT_EQ(textToLayOut(cut), std::string(cut.text) + "\u2026");
  EXPECT_EQ(textToLayOut(boundedText(shortText, font, title)), shortText);

  // A larger box holds more; no box more than the fixed bound; a size that is no number
  // counts as 17.
  EXPECT_GT(boundedText(huge, font, {326, 253}).text.size(), cut.text.size());
  EXPECT_EQ(boundedText(huge, UIFont::systemFontOfSize(1), {4096, 4096}).text.size(),
            kMaxLaidOutCharacters);
  EXPECT_EQ(boundedText(huge, UIFont::systemFontOfSize(0), title).text.size(),
            boundedText(huge, UIFont::systemFontOfSize(17), title).text.size());
  EXPECT_FALSE(boundedText(huge, font, {0, 0}).text.empty());

  // Characters, not bytes, and never half of one.
  const std::string accents = repeated("\u00e9", 2 * 300000);
  const BoundedText e = boundedText(accents, font, title);
  EXPECT_EQ(e.text.size(), 2 * cut.text.size());
  EXPECT_EQ(e.text.size() % 2, 0u);
}

// A window of the screen's size with one view, drawn at two pixels per point.
class Drawn : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::startHost(dir, testing_support::standardInfo());
    window = std::make_shared<UIWindow>();
    auto root = std::make_shared<UIViewController>();
    root->view()->setBackgroundColor(UIColor::initWithRed(0, 0, 1, 1));
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  std::shared_ptr<UILabel> label(const CGRect& frame, const UIFont& font, std::string text) {
    auto l = std::make_shared<UILabel>(frame);
    l->setFont(font);
    l->setTextColor(UIColor::whiteColor());
    l->setTextAlignment(NSTextAlignmentCenter);
    l->setNumberOfLines(0);
    l->setText(std::move(text));
    window->rootViewController()->view()->addSubview(l);
    return l;
  }
  testing_support::DecodedPNG picture() {
    std::string error;
    EXPECT_TRUE(renderScreenToPNG(dir / "screen.png", 2, &error)) << error;
    auto png = testing_support::decodePNG(dir / "screen.png");
    EXPECT_TRUE(png);
    return png ? *png : testing_support::DecodedPNG{};
  }
  // The rows (in pixels) that hold anything but the plain blue background.
  static std::pair<unsigned, unsigned> inkRows(const testing_support::DecodedPNG& png) {
    unsigned first = png.height, last = 0;
    for (unsigned y = 0; y < png.height; ++y)
      for (unsigned x = 0; x < png.width; ++x)
        if (png.pixel(x, y) != std::vector<int>{0, 0, 255, 255}) {
          first = std::min(first, y);
          last = std::max(last, y);
        }
    return {first, last};
  }

  testing_support::TempDir dir;
  std::shared_ptr<UIWindow> window;
};

// The 70-character title at 34 points in the screen's 72-point title box: one whole line with
// an ellipsis, where three were centred and cut at both edges of the box.
TEST_F(Drawn, ALabelShowsTheWholeLinesThatFit) {
  auto font = UIFont::fontWithName("DejaVuSans-Bold", 34);
  ASSERT_TRUE(font);
  auto l = label(CGRectMake(32, 200, 326, 72), *font,
                 repeated("Update required for this version now please ", 70));
  const TextFit fit = fitLabel(*l);
  EXPECT_EQ(fit.lines, 1);
  EXPECT_TRUE(fit.truncated);
  const auto [top, bottom] = inkRows(picture());
  EXPECT_GT(top, 200u * 2) << "nothing touches the top of the box, no glyph is cut there";
  EXPECT_LT(bottom, 272u * 2 - 1) << "nor at its bottom";

  // Two lines where the box holds two, the first paragraph's end shown with an ellipsis.
  l->setText("First line\nSecond line\nThird line\nFourth line");
  l->setFrame(CGRectMake(32, 200, 326, 90));
  EXPECT_EQ(fitLabel(*l).lines, 2);
  EXPECT_TRUE(fitLabel(*l).truncated);
  l->setText("Fits");
  EXPECT_EQ(fitLabel(*l).lines, 1);
  EXPECT_FALSE(fitLabel(*l).truncated);
}

// Texts of any length draw exactly as their first few hundred characters do: the bound cuts
// only what can never be on screen. (Unbounded, the 300,000-character title drew nothing at
// all and the 40,000-character word took seconds.)
TEST_F(Drawn, AnyLengthOfTextShowsItsFirstLines) {
  struct Row {
    const char* what;
    std::string text;
    UIFont font;
    CGRect frame;
  };
  const std::vector<Row> rows = {
      {"a 300,000-character title", repeated("Update required now ", 300000),
       UIFont::systemFontOfSize(24), CGRectMake(32, 200, 326, 72)},
      {"a 40,000-character word", std::string(40000, 'W'), UIFont::systemFontOfSize(17),
       CGRectMake(32, 300, 326, 253)},
      {"60,000 short lines", repeated("line\n", 300000), UIFont::systemFontOfSize(17),
       CGRectMake(32, 300, 326, 253)},
  };
  for (const auto& row : rows) {
    auto l = label(row.frame, row.font, row.text);
    const auto whole = picture();
    EXPECT_TRUE(fitLabel(*l).truncated) << row.what;
    l->setText(row.text.substr(0, 600));
    const auto prefix = picture();
    l->removeFromSuperview();
    EXPECT_EQ(whole.rgba, prefix.rgba) << row.what;
    const auto [top, bottom] = inkRows(whole);
    EXPECT_LT(top, bottom) << row.what << ": something is drawn";
  }
}

TEST_F(Drawn, AnAlertWithAnyLengthOfMessageShowsItsFirstLines) {
  auto alert = UIAlertController::alertControllerWithTitle("Update", std::string(40000, 'W'),
                                                           UIAlertControllerStyleAlert);
  alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyleCancel, nullptr));
  window->rootViewController()->presentViewController(alert, false, nullptr);
  const auto whole = picture();
  const AlertFit fit = fitAlert(*alert, {390, 844});
  EXPECT_TRUE(fit.message.truncated);
  EXPECT_GT(fit.message.lines, 10);
  window->rootViewController()->dismissViewControllerAnimated(false, nullptr);
  auto shorter = UIAlertController::alertControllerWithTitle("Update", std::string(1500, 'W'),
                                                             UIAlertControllerStyleAlert);
  shorter->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyleCancel, nullptr));
  window->rootViewController()->presentViewController(shorter, false, nullptr);
  EXPECT_EQ(whole.rgba, picture().rgba);
}

TEST_F(Drawn, AButtonTitleKeepsClearOfItsEnds) {
  auto button = UIButton::buttonWithType(UIButtonTypeSystem);
  button->setFrame(CGRectMake(24, 700, 342, 50));
  button->layer().setCornerRadius(12);
  button->setTitle(std::string(100, 'u'), UIControlStateNormal);
  EXPECT_EQ(button->titleRect(), CGRectMake(12, 4, 318, 42));
  button->layer().setCornerRadius(20);
  EXPECT_EQ(button->titleRect(), CGRectMake(20, 4, 302, 42));
  const TextFit fit = fitButtonTitle(*button);
  EXPECT_EQ(fit.lines, 1);
  EXPECT_TRUE(fit.truncated);
  EXPECT_LE(button->displayedTitle().text.size(), 100u);
}

// The alert's dividers: one line a pixel thick and of one colour across the card, one down
// between the two buttons (the left half was drawn twice, darker than the right).
TEST_F(Drawn, TheAlertsDividersAreEvenLines) {
  auto alert = UIAlertController::alertControllerWithTitle("Update available", "Please update.",
                                                           UIAlertControllerStyleAlert);
  alert->addAction(UIAlertAction::actionWithTitle("Update", UIAlertActionStyleDefault, nullptr));
  alert->addAction(UIAlertAction::actionWithTitle("Later", UIAlertActionStyleCancel, nullptr));
  window->rootViewController()->presentViewController(alert, false, nullptr);
  const auto png = picture();
  // Columns just inside the card's left and right edges (the card is 270 points wide), and
  // its colour at the middle of the screen.
  const unsigned left = (780 - 540) / 2 + 10, right = (780 + 540) / 2 - 10;
  const std::vector<int> card = png.pixel(left, 1688 / 2);
  unsigned divider = 0;
  for (unsigned y = 1688 / 2; y < 1688 && divider == 0; ++y)
    if (png.pixel(left, y) != card && png.pixel(left, y - 1) == card) divider = y;
  ASSERT_NE(divider, 0u);
  const auto line = png.pixel(left, divider);
  EXPECT_EQ(png.pixel(left, divider + 1), card) << "one pixel thick";
  EXPECT_EQ(png.pixel(right, divider), line) << "the same colour across the card";
  EXPECT_EQ(png.pixel(780 / 2 - 60, divider), line);
  EXPECT_EQ(png.pixel(780 / 2 + 60, divider), line);
  // Down the middle, below it: exactly one column of the divider's colour.
  unsigned columns = 0;
  for (unsigned x = 780 / 2 - 8; x < 780 / 2 + 8; ++x)
    if (png.pixel(x, divider + 4) == line) ++columns;
  EXPECT_EQ(columns, 1u);
}

}  // namespace

namespace {

// The one layout's lines: pieces of the text in order (broken at white space where there is
// some), each inside its box's width, as many as the box's height holds, the last one ending
// in an ellipsis exactly when the text is cut.
TEST(TextLines, AreThePiecesOfTheTextThatFitTheBox) {
  namespace render = kestrova::render;
  kestrova::display::Font sans;
  sans.system = true;
  sans.size = 17;
  // Heights are counted in lines of the font the machine has for the system font, whose
  // line height varies from one installation to another.
  const render::Text probe =
      render::layOutText("A\nB", sans, {0, 0, 1000, 1000}, 0, kestrova::display::Alignment::center);
  ASSERT_EQ(probe.lines.size(), 2u);
  const double lineAdvance = probe.lines[1].frame.y - probe.lines[0].frame.y;
  ASSERT_GT(lineAdvance, 0);
  struct Row {
    const char* what;
    std::string text;
    double width, height;  // height in lines
    int maxLines;
    std::size_t lines;  // 0: as many as the text takes, more than one
    bool truncated;
  };
  const std::string sentence = "Please update to the newest version of this application now";
  const Row rows[] = {
      {"fits", "Update required", 300, 1.5, 0, 1, false},
      {"wraps", sentence, 200, 12, 0, 0, false},
      {"cut by the height", sentence, 200, 2.5, 0, 2, true},
      {"cut by the lines", sentence, 200, 12, 1, 1, true},
      {"paragraphs", "One\nTwo\nThree", 200, 2.5, 0, 2, true},
      {"one long word", std::string(400, 'W'), 200, 2.5, 0, 2, true},
      {"300,000 characters", repeated("Update required now ", 300000), 200, 2.5, 0, 2, true},
  };
  const std::string ellipsis = "\u2026";
  for (const Row& row : rows) {
    const double height = row.height * lineAdvance;
    const render::Text t = render::layOutText(row.text, sans, {10, 20, row.width, height},
                                              row.maxLines, kestrova::display::Alignment::center);
    if (row.lines == 0)
      ASSERT_GT(t.lines.size(), 1u) << row.what << ": " << t.joined();
    else
      ASSERT_EQ(t.lines.size(), row.lines) << row.what << ": " << t.joined();
    EXPECT_EQ(t.truncated, row.truncated) << row.what;
    std::string rest = row.text;
    for (std::size_t i = 0; i < t.lines.size(); ++i) {
      const auto& line = t.lines[i];
      EXPECT_GE(line.frame.x, 10 - 0.01) << row.what;
      EXPECT_LE(line.frame.x + line.frame.width, 10 + row.width + 0.01) << row.what;
      EXPECT_GT(line.baseline, line.frame.y) << row.what;
      std::string piece = line.text;
      const bool last = i + 1 == t.lines.size();
      if (last && row.truncated) {
        ASSERT_TRUE(piece.ends_with(ellipsis)) << row.what << ": " << piece;
        piece.resize(piece.size() - ellipsis.size());
      }
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n'))
        rest.erase(0, 1);
      ASSERT_TRUE(rest.starts_with(piece)) << row.what << ": " << piece;
      rest.erase(0, piece.size());
    }
    EXPECT_EQ(rest.empty(), !row.truncated) << row.what;
    EXPECT_LE(t.frame.height, std::max(height, t.lines.front().frame.height) + 0.01) << row.what;
  }
}

}  // namespace
