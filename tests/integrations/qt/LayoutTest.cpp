// The Qt screen shows the lines of text the headless renderer draws for the same configuration
// at the same size: both take them from the one text layout of the display's description.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Fixture.hpp"
#include "kestrova/display.hpp"
#include "kestrova/render/Layout.hpp"

namespace qt_tests {
namespace {

namespace display = kestrova::display;
namespace render = kestrova::render;

// 200 characters of German: long words, umlauts, more than fits in two lines at 600x520.
const std::string kGerman =
    "Bitte aktualisieren Sie diese Anwendung jetzt auf die neueste Version, damit alle "
    "Funktionen weiterhin zuverl\u00e4ssig zur Verf\u00fcgung stehen und Ihre Daten "
    "gesch\u00fctzt bleiben vielen Dank f\u00fcr Ihr Verst\u00e4ndnis";

std::string screen(const std::string& title) {
  return R"({"frozen":true,"ui":{"type":"view","background":{"color":"#1E3A5F"},"title":{"text":")" +
         title +
         R"(","color":"#FFFFFF","font":{"name":"DejaVuSans-Bold","size":"28"}},
         "message":{"text":"Bitte jetzt aktualisieren.","color":"#DDE6F0"},
         "cancel_button":{"color":"#2E5A8F","title":{"text":"Sp\u00e4ter","color":"#FFFFFF"}}}})";
}

std::string alertOf(const std::string& title) {
  return R"({"frozen":true,"ui":{"type":"popup","title":{"text":")" + title +
         R"("},"message":{"text":"Eine neue Version ist bereit."},
         "action_button":{"target":"https://example.com/app","title":{"text":"Aktualisieren"}},
         "cancel_button":{"title":{"text":"Sp\u00e4ter"}}}})";
}

// Searches depth first, a view before its subviews, and returns the first match. The pointer leads
// into the tree passed in, so it is good only as long as that tree lives.
const display::View* find(const display::View& v, const std::string& identifier) {
  if (v.identifier == identifier) return &v;
  for (const auto& sub : v.subviews)
    if (const auto* found = find(sub, identifier)) return found;
  return nullptr;
}

// The lines the headless renderer draws for the view, from what is on screen now.
std::optional<render::Text> headlessLines(const std::string& identifier) {
  // Held in a local because find() returns pointers into it; the text is copied into the result
  // before the windows and the layout go away.
  const auto windows = display::windows();
  const render::ScreenLayout layout = render::layOut(windows);
  for (const auto& w : windows)
    if (const auto* v = find(w.view, identifier))
      if (const auto* text = layout.text(v->id)) return *text;
  // Reached when no window has such a view or the layout has no text for it, so callers check the
  // result before they read it.
  return std::nullopt;
}

std::vector<std::string> lines(const render::Text& text) {
  std::vector<std::string> out;
  for (const auto& l : text.lines)
    out.push_back(l.text);
  return out;
}

// Qt's widgets carry their line breaks as newlines in the text. An empty text gives one empty
// line, not an empty list.
std::vector<std::string> lines(const QString& shown) {
  std::vector<std::string> out;
  for (const QString& line : shown.split(QLatin1Char('\n')))
    out.push_back(line.toStdString());
  return out;
}

// Qt reads a single & in a button's text as a shortcut mark and && as a plain one, so "A && B"
// turns back into "A & B" here. text() returns a copy: the button keeps its own.
QString buttonText(QPushButton* b) {
  return b->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// The lines are whole words of the title, in order, the last ending in an ellipsis when cut.
void expectLinesOfTitle(const std::vector<std::string>& shown, const std::string& title, bool cut) {
  ASSERT_FALSE(shown.empty());
  std::string joined;
  // One space stands for each line break, so "Update" and "required" compare as "Update required".
  for (const auto& l : shown)
    joined += (joined.empty() ? "" : " ") + l;
  const std::string ellipsis = "\u2026";
  if (cut) {
    ASSERT_TRUE(joined.ends_with(ellipsis)) << joined;
    // size() counts bytes, and the ellipsis is three of them in UTF-8; taking its own size off
    // removes exactly that character.
    joined.resize(joined.size() - ellipsis.size());
    EXPECT_TRUE(title.starts_with(joined)) << joined;
    // Without this, an ellipsis after the complete title would pass as a cut.
    EXPECT_LT(joined.size(), title.size());
  } else {
    EXPECT_EQ(joined, title);
  }
}

struct Case {
  // Also ends the test's name, so it must be unique and made of letters and digits.
  const char* what;
  std::string title;
  bool cut;
  std::size_t screenLines;  // at 600x520, in the screen's title (28 points, bold)
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class SameLines : public QtHost, public ::testing::WithParamInterface<Case> {};

TEST_P(SameLines, OnTheScreen) {
  const Case& c = GetParam();
  answer(screen(c.title));
  showHost(QSize(600, 520));
  // Both sides must be at the same size before they are compared: the widgets exist and the
  // display's description has reached 600x520. cover() is asked anew on each turn, as it is null
  // until the screen is up.
  ASSERT_TRUE(waitFor([&] {
    const auto bounds = display::screenBounds();
    auto* cancel = cover() ? cover()->findChild<QPushButton*>("cancelButton") : nullptr;
    return cancel && bounds.width == 600 && bounds.height == 520;
  }));
  for (const char* name : {"titleLabel", "messageLabel"}) {
    auto* label = cover()->findChild<QLabel*>(QLatin1String(name));
    ASSERT_NE(label, nullptr) << name;
    const auto expected = headlessLines(name);
    ASSERT_TRUE(expected) << name;
    EXPECT_EQ(lines(label->text()), lines(*expected)) << name;
  }
  // Safe to read unchecked: the loop above has already asserted this lookup. The fixed line count
  // catches a layout change that both sides would share.
  const auto title = headlessLines("titleLabel");
  EXPECT_EQ(title->lines.size(), c.screenLines);
  EXPECT_EQ(title->truncated, c.cut);
  expectLinesOfTitle(lines(*title), c.title, c.cut);
  // The accessible name stays the whole title.
  EXPECT_EQ(cover()->findChild<QLabel*>("titleLabel")->accessibleName().toStdString(), c.title);

  auto* cancel = cover()->findChild<QPushButton*>("cancelButton");
  const auto expected = headlessLines("cancelButton");
  ASSERT_TRUE(expected);
  EXPECT_EQ(lines(buttonText(cancel)), lines(*expected));
}

TEST_P(SameLines, InTheAlert) {
  const Case& c = GetParam();
  answer(alertOf(c.title));
  showHost(QSize(600, 520));
  ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
  const auto windows = display::windows();
  const display::Window* shown = nullptr;
  // The pointer leads into windows, which therefore has to outlive it.
  for (const auto& w : windows)
    if (w.alert) shown = &w;
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->frame.width, 600);
  ASSERT_EQ(shown->frame.height, 520);
  const render::ScreenLayout layout = render::layOut(windows);
  const render::AlertLayout* expected = layout.alert(shown->alert->id);
  ASSERT_NE(expected, nullptr);
  ASSERT_TRUE(expected->title && expected->message);

  auto* dialog = static_cast<QDialog*>(alert());
  EXPECT_EQ(lines(dialog->findChild<QLabel*>("alertTitle")->text()), lines(*expected->title));
  EXPECT_EQ(lines(dialog->findChild<QLabel*>("alertMessage")->text()), lines(*expected->message));
  // False even for German200, whose own flag is true for the screen only.
  expectLinesOfTitle(lines(*expected->title), c.title, false);  // the card grows to hold it
  ASSERT_EQ(expected->buttons.size(), 2u);
  for (const auto& b : expected->buttons) {
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("alertAction%1").arg(b.action));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(lines(buttonText(button)), lines(b.title));
  }
  // The card's size can be fractional while a widget's is whole pixels: 300.5 becomes 301.
  EXPECT_EQ(dialog->size(),
            QSize(int(std::lround(expected->card.width)), int(std::lround(expected->card.height))));
}

INSTANTIATE_TEST_SUITE_P(Titles, SameLines,
                         ::testing::Values(Case{"German200", kGerman, true, 2},
                                           Case{"Plain", "Update required", false, 1}),
                         [](const auto& row) { return std::string(row.param.what); });

}  // namespace
}  // namespace qt_tests
