/*
 * Checks how the models turn dictionary entries into colours, numbers, fonts and a button action.
 * Numbers in text follow two rules: alpha has to be a number from end to end or it is 1, while
 * radius and font size take the leading number or 0. An entry of the wrong kind counts as absent,
 * so the default stays. Labels and buttons also read the colour, alpha and blur of a plain view.
 * Some tests change state of the whole process, namely the locale and the font catalogue, and
 * restore it afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Printers.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "restriction/Models.hpp"
#include "support/Support.hpp"

using kestrova::ButtonModel;
using kestrova::colorFromHex;
using kestrova::LabelModel;
using kestrova::ViewModel;
using platform::Dictionary;
using platform::UIColor;
using platform::UIFont;
using platform::Value;

namespace {

UIColor rgb(int r, int g, int b) {
  // The divisor has to be floating point: with an integer 255 each component below 255 would
  // become 0.
  return UIColor::initWithRed(r / 255.0, g / 255.0, b / 255.0, 1.0);
}

struct ColorRow {
  const char* text;
  UIColor expected;
};
void PrintTo(const ColorRow& row, std::ostream* os) {
  *os << testing_support::quoted(row.text);
}

class ColorFromHex : public ::testing::TestWithParam<ColorRow> {};

TEST_P(ColorFromHex, ReadsSixCharactersAsHex) {
  EXPECT_EQ(colorFromHex(GetParam().text), GetParam().expected);
}

// The text is trimmed, upper-cased and freed of one leading "#"; then it must have six characters.
// Rows expecting blackColor() fail that count, such as "#ABCDE" with five. Rows expecting rgb(0,
// 0, 0) pass it but scan to 0: "##ABCDE" leaves "#ABCDE", which stops at once. Scanning ends at
// the first character that is not hex, so "12ZZZZ" is 0x12 and lands in blue. In "0x1234" the
// prefix is skipped, and 0x1234 gives green 0x12 and blue 0x34.
INSTANTIATE_TEST_SUITE_P(
    Table, ColorFromHex,
    ::testing::Values(
        ColorRow{"#ff0000", rgb(255, 0, 0)}, ColorRow{"  00FF00 \n", rgb(0, 255, 0)},
        ColorRow{"ABC", UIColor::blackColor()}, ColorRow{"#ABCDE", UIColor::blackColor()},
        ColorRow{"##ABCDE", rgb(0, 0, 0)}, ColorRow{"0x1234", rgb(0, 0x12, 0x34)},
        ColorRow{"12ZZZZ", rgb(0, 0, 0x12)}, ColorRow{"#abcdef", rgb(0xAB, 0xCD, 0xEF)},
        ColorRow{"", UIColor::blackColor()}, ColorRow{"#FFFFFFFF", UIColor::blackColor()},
        ColorRow{"0XZZZZ", rgb(0, 0, 0)},
        // Unicode white space at both ends: no-break and ideographic spaces, a line separator.
        ColorRow{"\u00a0#0000ff\u3000\u2028", rgb(0, 0, 255)},
        // The scanner steps over a space that the "#" hid from the trimming.
        ColorRow{"# ABCDE", rgb(0x0A, 0xBC, 0xDE)},
        // Characters, not bytes: "À" is two bytes; "E" + a combining accent is one character.
        ColorRow{"12345\u00c0", rgb(0x01, 0x23, 0x45)},
        ColorRow{"12345e\u0301", rgb(0x12, 0x34, 0x5E)},
        // Upper-casing comes before counting: "ß" becomes "SS".
        ColorRow{"#ABCD\u00df", rgb(0, 0xAB, 0xCD)},
        ColorRow{"\xff\xfe\xfd\xfc\xfb\xfa", rgb(0, 0, 0)}));

struct NumberRow {
  const char* text;
  double expected;  // NaN: expect NaN
};
void PrintTo(const NumberRow& row, std::ostream* os) {
  *os << testing_support::quoted(row.text);
}

void expectSame(double actual, double expected) {
  // NaN is unequal to itself, so EXPECT_EQ would fail even for the right result. Infinities
  // compare normally.
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << actual;
  else
    EXPECT_EQ(actual, expected);
}

class Alpha : public ::testing::TestWithParam<NumberRow> {};

TEST_P(Alpha, IsTheWholeTextAsANumberOrOne) {
  expectSame(ViewModel(Dictionary{{"alpha", GetParam().text}}).alpha, GetParam().expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// White space at either end, a trailing "x" or a comma makes the whole text invalid, which gives
// 1. Values are not clamped: "2" and "-0.25" come through. "1e400" is beyond the range of a double
// and "1e-400" would vanish to 0, so both count as invalid, while the tiny "4e-320" can still be
// held and "0e-400" is a true zero.
INSTANTIATE_TEST_SUITE_P(
    Table, Alpha,
    ::testing::Values(NumberRow{"0.5", 0.5}, NumberRow{"2", 2.0}, NumberRow{" 0.5", 1.0},
                      NumberRow{"0.5 ", 1.0}, NumberRow{"", 1.0}, NumberRow{"0.5x", 1.0},
                      NumberRow{"-0.25", -0.25}, NumberRow{"1e-1", 0.1}, NumberRow{"0x1p-1", 0.5},
                      NumberRow{"+.75", 0.75}, NumberRow{"inf", kInf}, NumberRow{"NaN", kNaN},
                      NumberRow{"0.5\n", 1.0}, NumberRow{"\t1", 1.0}, NumberRow{"0,5", 1.0},
                      NumberRow{"\u0661", 1.0}, NumberRow{"1e400", 1.0}, NumberRow{"-1e400", 1.0},
                      NumberRow{"1e-400", 1.0}, NumberRow{"4e-320", 4e-320},
                      NumberRow{"0e-400", 0.0}));

TEST(AlphaValue, TextWithAnEmbeddedNulIsNotANumber) {
  // The length 4 is given so that the string really contains the NUL. Built from the literal alone
  // it would end at "0.5" and be a valid number.
  EXPECT_EQ(ViewModel(Dictionary{{"alpha", std::string("0.5\0", 4)}}).alpha, 1.0);
}

class Radius : public ::testing::TestWithParam<NumberRow> {};

// The value passes through a float, so expected numbers have to be the float's own: "0.1" must
// give 0.1f widened to double, which is not the double 0.1.
TEST_P(Radius, IsTheLeadingNumberAsAFloat) {
  expectSame(ButtonModel(Dictionary{{"radius", GetParam().text}}).cornerRadius,
             GetParam().expected);
}

// Unlike alpha, white space in front is skipped, the Unicode kinds included, and reading stops at
// the first character that does not fit: "8px" is 8 and "1,5" is 1. Hex and "inf" are not
// understood, so "0x10" gives the 0 before the x. "1e39" is above the largest float, about 3.4e38,
// and becomes infinity instead of the default.
INSTANTIATE_TEST_SUITE_P(Table, Radius,
                         ::testing::Values(NumberRow{"8px", 8.0}, NumberRow{"px", 0.0},
                                           NumberRow{"", 0.0}, NumberRow{"  12.5", 12.5},
                                           NumberRow{"\n\t3", 3.0}, NumberRow{"-2", -2.0},
                                           NumberRow{".5pt", 0.5}, NumberRow{"1e3pt", 1000.0},
                                           NumberRow{"1,5", 1.0}, NumberRow{"0x10", 0.0},
                                           NumberRow{"inf", 0.0}, NumberRow{"+", 0.0},
                                           NumberRow{"0.1", static_cast<double>(0.1f)},
                                           NumberRow{"1e39", kInf}, NumberRow{"-1e39", -kInf},
                                           NumberRow{"\u3000"
                                                     "4",
                                                     4.0},
                                           NumberRow{"\u00a0"
                                                     "4",
                                                     4.0}));

// Numbers read the same whatever the process locale: here one with a decimal comma, built
// for the test from the C library's locale sources.
TEST(NumbersUnderProcessLocale, DecimalCommaLocaleChangesNothing) {
  testing_support::TempDir dir;
  std::string error;
  // Building the locale can fail on a machine without the needed sources or tools; the test is
  // then skipped, not failed.
  if (!testing_support::buildLocale(dir, "de_DE.UTF-8", &error)) GTEST_SKIP() << error;
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // Proves that the comma locale is in force: strtod stops at the point and returns 0. Without
  // this check the test could pass under the C locale and show nothing.
  ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << "the locale reads a decimal point";
  ASSERT_EQ(std::strtod("0,5", nullptr), 0.5);

  EXPECT_EQ(ViewModel(Dictionary{{"alpha", "0.5"}}).alpha, 0.5);
  // strtod would take this text under the current locale, as the line above shows, but alpha must
  // still reject it.
  EXPECT_EQ(ViewModel(Dictionary{{"alpha", "0,5"}}).alpha, 1.0);
  EXPECT_EQ(ButtonModel(Dictionary{{"radius", "2.5"}}).cornerRadius, 2.5);
  EXPECT_EQ(ButtonModel(Dictionary{{"radius", "2,5"}}).cornerRadius, 2.0);
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, "C");
}

class FontCatalogue : public ::testing::Test {
 protected:
  // A fixed catalogue makes the results independent of the fonts installed on the machine.
  void SetUp() override {
    UIFont::setCatalogueForTesting(
        UIFont::Catalogue{{"Test Sans", {"TestSans-Regular", "TestSans-Bold"}}});
  }
  // TearDown runs after a failed assertion as well, so the made-up fonts do not leak into other
  // tests.
  void TearDown() override { UIFont::setCatalogueForTesting(std::nullopt); }
  // Returns the font by value, because the label it is taken from is a temporary that is gone
  // after the return.
  static UIFont fontOf(Dictionary font) {
    return LabelModel(Dictionary{{"font", Value(std::move(font))}}).font;
  }
};

TEST_F(FontCatalogue, SizeIsTheLeadingNumberAndUnknownNamesGiveTheSystemFont) {
  const UIFont system16 = UIFont::systemFontOfSize(16);
  EXPECT_EQ(fontOf({{"name", "TestSans-Bold"}, {"size", "24pt"}}),
            (UIFont{"TestSans-Bold", "Test Sans", 24, false}));
  // With a known font the size is read like a radius, so text without a number gives 0 and not the
  // default 16.
  EXPECT_EQ(fontOf({{"name", "TestSans-Bold"}, {"size", "big"}}),
            (UIFont{"TestSans-Bold", "Test Sans", 0, false}));
  // An unknown name discards the size as well: the result is the system font at 16, not at the
  // requested 30.
  EXPECT_EQ(fontOf({{"name", "Nowhere-Regular"}, {"size", "30"}}), system16);
  EXPECT_EQ(fontOf({{"name", "testsans-bold"}, {"size", "30"}}), system16);
  EXPECT_EQ(fontOf({{"name", "Test Sans"}, {"size", "30"}}), system16);
  // Both keys, both text, or the font stays as it was.
  EXPECT_EQ(fontOf({{"name", "TestSans-Bold"}}), system16);
  EXPECT_EQ(fontOf({{"size", "30"}}), system16);
  // The number 24 is not accepted in place of the text "24", and without a valid size the known
  // name is ignored too.
  EXPECT_EQ(fontOf({{"name", "TestSans-Bold"}, {"size", 24}}), system16);
  EXPECT_EQ(LabelModel(Dictionary{{"font", "TestSans-Bold"}}).font, system16);
}

TEST(Models, DefaultsOfEachModel) {
  const ViewModel view;
  EXPECT_EQ(view.backgroundColor, UIColor::whiteColor());
  EXPECT_EQ(view.alpha, 1.0);
  EXPECT_FALSE(view.isBlurred);

  const LabelModel label;
  EXPECT_EQ(label.text, "");
  EXPECT_EQ(label.textColor, UIColor::blackColor());
  EXPECT_EQ(label.font, UIFont::systemFontOfSize(16));
  EXPECT_EQ(label.backgroundColor, UIColor::whiteColor());

  const ButtonModel button;
  EXPECT_EQ(button.target, "");
  EXPECT_EQ(button.cornerRadius, 0.0);
  EXPECT_FALSE(button.enabled);
  EXPECT_EQ(button.backgroundColor, UIColor::whiteColor());
  // Even a default button has a title object, so callers can read it without a null check. The
  // assertion stops the test before the lines that dereference it.
  ASSERT_NE(button.title, nullptr);
  EXPECT_EQ(button.title->text, "");
  EXPECT_EQ(button.title->font, UIFont::systemFontOfSize(16));
}

TEST(Models, LabelReadsItsKeysAndOneColorSetsBothColors) {
  const LabelModel label(Dictionary{{"text", "Update required"},
                                    {"color", "#112233"},
                                    {"blur", 1},
                                    {"alpha", "0.25"},
                                    {"shadow", "#ffffff"}});
  EXPECT_EQ(label.text, "Update required");
  EXPECT_EQ(label.textColor, rgb(0x11, 0x22, 0x33));
  // The one "color" entry sets the text colour and the background inherited from the view model
  // alike. Without the entry the two differ: black text on white, as checked below.
  EXPECT_EQ(label.backgroundColor, rgb(0x11, 0x22, 0x33));
  EXPECT_TRUE(label.isBlurred);
  EXPECT_EQ(label.alpha, 0.25);
  EXPECT_EQ(label.font, UIFont::systemFontOfSize(16));

  const LabelModel plain(Dictionary{{"text", "x"}});
  EXPECT_EQ(plain.textColor, UIColor::blackColor());
  EXPECT_EQ(plain.backgroundColor, UIColor::whiteColor());
}

TEST(Models, ButtonFromAnyDictionaryIsEnabled) {
  // The presence of a dictionary enables the button, not its content; the default constructor used
  // in the test above leaves it disabled.
  const ButtonModel empty{Dictionary{}};
  EXPECT_TRUE(empty.enabled);
  EXPECT_EQ(empty.target, "");
  EXPECT_EQ(empty.cornerRadius, 0.0);
  EXPECT_EQ(empty.backgroundColor, UIColor::whiteColor());
  EXPECT_EQ(empty.title->text, "");

  // The button and its title each read their own "color": the outer one is the green background,
  // the nested one the white text. The "enabled" entry is not read, so false changes nothing.
  const ButtonModel full(Dictionary{
      {"target", "https://example.com/update"},
      {"radius", "8"},
      {"color", "#00ff00"},
      {"alpha", "0.5"},
      {"title", Value(Dictionary{{"text", "Update"}, {"color", "#ffffff"}})},
      {"enabled", false},
  });
  EXPECT_TRUE(full.enabled);
  EXPECT_EQ(full.target, "https://example.com/update");
  EXPECT_EQ(full.cornerRadius, 8.0);
  EXPECT_EQ(full.backgroundColor, rgb(0, 255, 0));
  EXPECT_EQ(full.alpha, 0.5);
  EXPECT_EQ(full.title->text, "Update");
  EXPECT_EQ(full.title->textColor, UIColor::whiteColor());
}

TEST(Models, ValuesOfAnotherKindCountAsAbsent) {
  // Each value looks plausible but has the wrong kind: a text for blur, plain numbers where alpha
  // and radius want text, a list around the target, a text in place of the title's dictionary.
  // None is converted.
  const ButtonModel button(Dictionary{{"blur", "true"},
                                      {"color", 0xff0000},
                                      {"alpha", 0.5},
                                      {"target", Value(platform::Array{"https://a"})},
                                      {"radius", 8},
                                      {"title", "Update"}});
  EXPECT_FALSE(button.isBlurred);
  EXPECT_EQ(button.backgroundColor, UIColor::whiteColor());
  EXPECT_EQ(button.alpha, 1.0);
  EXPECT_EQ(button.target, "");
  EXPECT_EQ(button.cornerRadius, 0.0);
  EXPECT_EQ(button.title->text, "");
  EXPECT_TRUE(button.enabled);

  const LabelModel label(Dictionary{{"text", 5}, {"color", true}});
  EXPECT_EQ(label.text, "");
  EXPECT_EQ(label.textColor, UIColor::blackColor());
}

// Numbers and booleans both count here, and anything but zero is true, so 2.5 blurs. The text
// "true" does not, as the test above shows.
TEST(Models, BlurIsTheNumbersTruthValue) {
  EXPECT_TRUE(ViewModel(Dictionary{{"blur", true}}).isBlurred);
  EXPECT_TRUE(ViewModel(Dictionary{{"blur", 2.5}}).isBlurred);
  EXPECT_FALSE(ViewModel(Dictionary{{"blur", 0}}).isBlurred);
  EXPECT_FALSE(ViewModel(Dictionary{{"blur", false}}).isBlurred);
}

TEST(Models, PerformActionOpensTheTargetOnlyWhenThereIsOne) {
  // The application object is shared by the process and its list of opened URLs grows, so the
  // empty check below needs a process in which nothing was opened before.
  auto& app = platform::UIApplication::sharedApplication();
  // A button without a dictionary and one with an empty target both open nothing, and neither call
  // fails.
  ButtonModel().performAction();
  ButtonModel(Dictionary{{"target", ""}}).performAction();
  EXPECT_TRUE(app.openedURLs().empty());

  const ButtonModel button(Dictionary{{"target", "https://example.com/update"}});
  button.performAction();
  // A repeated call opens the target again; the model keeps no memory of having been used.
  button.performAction();
  EXPECT_EQ(app.openedURLs(),
            (std::vector<std::string>{"https://example.com/update", "https://example.com/update"}));
}

}  // namespace
