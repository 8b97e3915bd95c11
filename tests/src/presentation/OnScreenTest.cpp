// What a host or tool reads of the screen, presses by name, and draws.

#include <cairo.h>

#include "platform/uikit/Render.hpp"
#include "platform/uikit/Snapshot.hpp"
#include "presentation/AlertRestriction.hpp"
#include "presentation/ViewRestriction.hpp"
#include "tests/src/presentation/Fixture.hpp"

using namespace platform;
using kestrova::isRestrictionDisplayed;
using presentation_test::restriction;

namespace {

using OnScreen = presentation_test::Host;

// Searches a reported view tree depth first, testing a view before its subviews, and returns the
// first match or null. The result points into the tree passed in, so the report must outlive it. A
// view without a "subviews" entry ends its branch.
const Value* findView(const Value& view, const std::string& identifier) {
  if (const std::string* id = findString(view.dictionary(), "identifier"); id && *id == identifier)
    return &view;
  if (const Value* subs = view.find("subviews"))
    for (const auto& s : *subs->array())
      if (const Value* found = findView(s, identifier)) return found;
  return nullptr;
}

// The pixel at (x, y) points of a PNG drawn at scale 1, as 0xAARRGGBB.
std::uint32_t pixel(const std::filesystem::path& png, int x, int y) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  // Cairo reports a file it could not read through the surface's status and not by a null pointer.
  EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  // At scale 1 a point is one pixel, so the picture must have the size of the fixture's screen.
  EXPECT_EQ(cairo_image_surface_get_width(s), 375);
  EXPECT_EQ(cairo_image_surface_get_height(s), 667);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::uint32_t p = 0;
  // Rows are a stride apart, which may be more than width times 4. Pixel (2, 2) starts at 2 *
  // stride + 8. Cairo stores a pixel as one 32-bit number in native byte order, so copying four
  // bytes gives the same value whatever the byte order.
  std::memcpy(&p, data + y * cairo_image_surface_get_stride(s) + x * 4, 4);
  cairo_surface_destroy(s);
  return p;
}

}  // namespace

// Shows a screen with a green container, reads it back as a report, draws it to a file and presses
// its cancel button by name.
TEST_F(OnScreen, ScreenReportPressAndPicture) {
  auto r = restriction<kestrova::ViewRestriction>();
  auto c = std::make_shared<kestrova::ViewModel>();
  c->backgroundColor = UIColor::initWithRed(0, 1, 0, 1);
  r->container = c;
  r->display();

  const Value snap = snapshotScreen();
  // A reference into snap, which therefore has to stay alive while the list and the views found in
  // it are used.
  const Array& list = *snap.find("windows")->array();
  ASSERT_EQ(list.size(), 2u);
  // Entry 0 is the host's window and entry 1 the restriction's, which is expected to be key.
  const Value& top = list[1];
  EXPECT_EQ(*top.find("key")->boolean(), true);
  const Value& view = *top.find("view");
  const Value* title = findView(view, "titleLabel");
  ASSERT_TRUE(title);
  EXPECT_EQ(*title->find("text")->string(), "Update required");
  const Value* action = findView(view, "actionButton");
  ASSERT_TRUE(action);
  EXPECT_EQ(*action->find("title")->string(), "Update");
  // The fixture's colour is 0.5, 0, 0.5, 1. Half of 255 is 127.5, which is reported rounded up as
  // 80 in hexadecimal, and full alpha is FF.
  EXPECT_EQ(*action->find("backgroundColor")->string(), "#800080FF");
  EXPECT_FALSE(*action->find("hidden")->boolean());

  const auto png = dir / "screen.png";
  std::string error;
  ASSERT_TRUE(renderScreenToPNG(png, 1, &error)) << error;
  EXPECT_EQ(pixel(png, 2, 2), 0xFF00FF00u) << "the container's colour fills the screen";

  // An unknown name is refused and presses nothing, so the cancel button is still there for the
  // next line.
  EXPECT_FALSE(tapButton("no such button"));
  EXPECT_TRUE(tapButton("cancelButton"));
  EXPECT_FALSE(isRestrictionDisplayed);
  // A new report is taken, since snap describes the screen before the press.
  EXPECT_EQ(snapshotScreen().find("windows")->array()->size(), 1u);
}

TEST_F(OnScreen, AlertReportPressAndPicture) {
  // Pure blue gives the host's pixels a known value before dimming: blue at 255, red and green at
  // 0.
  hostWindow->setBackgroundColor(UIColor::initWithRed(0, 0, 1, 1));
  auto r = restriction<kestrova::AlertRestriction>();
  r->display();

  const Value snap = snapshotScreen();
  const Value& top = snap.find("windows")->array()->back();
  EXPECT_EQ(top.find("level")->doubleValue(), UIWindowLevelAlert + 1);
  // The alert is not in the window's view tree; the report lists it under "presented".
  const Value& alert = top.find("presented")->array()->at(0);
  EXPECT_EQ(*alert.find("class")->string(), "UIAlertController");
  EXPECT_EQ(*alert.find("title")->string(), "Update required");
  const Array& actions = *alert.find("actions")->array();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(*actions[1].find("style")->string(), "cancel");

  const auto png = dir / "alert.png";
  ASSERT_TRUE(renderScreenToPNG(png, 1));
  // One point near the corner, outside the card, and one at the middle of the 375 by 667 picture,
  // inside it.
  const std::uint32_t corner = pixel(png, 2, 2), centre = pixel(png, 187, 333);
  // The lowest byte is blue. It falls from 255 to 204, or 0xCC, so four fifths of the host's
  // colour shows through the dimming.
  EXPECT_EQ(corner & 0xFFu, 0xCCu) << std::hex << corner << ": the host, dimmed";
  // Bits 16 to 23 are red, which the blue host lacks, so a high value there can only come from the
  // light card.
  EXPECT_GT((centre >> 16) & 0xFFu, 0xE0u) << std::hex << centre << ": the card";

  // A title that no button has is refused and leaves the alert up, so that the next press can
  // still dismiss it.
  EXPECT_FALSE(tapAlertAction("Nope"));
  EXPECT_TRUE(tapAlertAction("Later"));
  EXPECT_FALSE(isRestrictionDisplayed);
  EXPECT_EQ(snapshotScreen().find("windows")->array()->size(), 1u);
}
