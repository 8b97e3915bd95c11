// A restriction that is neither current nor on screen is freed with its screen or alert; one
// on screen stays alive and working whoever else lets go of it.

#include "presentation/AlertRestriction.hpp"
#include "presentation/RestrictionViewController.hpp"
#include "presentation/ViewRestriction.hpp"
#include "tests/src/presentation/Fixture.hpp"

using namespace platform;
using kestrova::AlertRestriction;
using kestrova::isRestrictionDisplayed;
using kestrova::RestrictionViewController;
using kestrova::ViewRestriction;
using presentation_test::restriction;

namespace {
using Memory = presentation_test::Host;
}

// The test holds one strong reference, current, and watches everything else through weak ones.
// Cancelling must free the screen and its window while the restriction is still current; replacing
// the restriction must then free that too.
TEST_F(Memory, ScreenAndRestrictionAreFreedOnceCancelledAndReplaced) {
  std::shared_ptr<kestrova::UIRestriction> current = restriction<ViewRestriction>();
  std::weak_ptr<kestrova::UIRestriction> old = current;
  current->display();
  // The cast pointer is a temporary that dies with this statement, so it adds no lasting
  // reference.
  std::weak_ptr<RestrictionViewController> screen =
      std::static_pointer_cast<ViewRestriction>(current)->controller;
  std::weak_ptr<UIWindow> window = screen.lock()->window;
  // The pointer from lock() keeps the screen alive during the tap and is gone when the statement
  // ends, so the checks that follow see the real state.
  ASSERT_TRUE(screen.lock()->cancelButton->tap());
  EXPECT_TRUE(screen.expired()) << "taken down, nothing holds the screen";
  EXPECT_TRUE(window.expired());

  // The assignment drops the test's reference to the first restriction. A reference left behind by
  // the screen or the button's action would keep it alive here.
  current = restriction<ViewRestriction>();
  EXPECT_TRUE(old.expired());
}

// The opposite case: the restriction is replaced while its screen is still up. Everything must
// stay usable until the cancel button is pressed, and then both must go.
TEST_F(Memory, ShownScreenOutlivesTheCurrentRestrictionMovingOn) {
  std::shared_ptr<kestrova::UIRestriction> current = restriction<ViewRestriction>();
  std::weak_ptr<kestrova::UIRestriction> shown = current;
  current->display();
  std::weak_ptr<RestrictionViewController> screen =
      std::static_pointer_cast<ViewRestriction>(current)->controller;
  current = std::make_shared<kestrova::UIRestriction>();  // no longer frozen

  // From here on the test has no strong reference to either object, so what keeps them alive is
  // the display itself.
  ASSERT_FALSE(shown.expired());
  ASSERT_FALSE(screen.expired());
  EXPECT_EQ(screen.lock()->window, windows().back());
  EXPECT_EQ(screen.lock()->titleLabel->text(), "Update required");
  ASSERT_TRUE(screen.lock()->cancelButton->tap());
  EXPECT_FALSE(isRestrictionDisplayed);
  EXPECT_EQ(windows(), std::vector{hostWindow});
  // One tap ends both lifetimes: the screen goes, and with it the restriction it held.
  EXPECT_TRUE(screen.expired());
  EXPECT_TRUE(shown.expired());
}

// A screen built ahead is the one its restriction then shows; let go before that, it goes with
// its restriction (the screen owns the restriction, which only refers back to it).
TEST_F(Memory, ScreenBuiltAheadIsTheOneShownOrGoesWithItsHold) {
  auto current = std::static_pointer_cast<ViewRestriction>(restriction<ViewRestriction>());
  // prepare() returns an untyped owner. Keeping it is what keeps the built screen alive until
  // display().
  std::shared_ptr<void> hold = current->prepare();
  ASSERT_TRUE(hold);
  EXPECT_EQ(windows(), std::vector{hostWindow}) << "built, not shown";
  current->display();
  // Compared as void pointers because hold has lost its type; equality means display() reused the
  // prepared screen instead of building another.
  EXPECT_EQ(std::static_pointer_cast<void>(current->controller), hold);
  EXPECT_EQ(current->controller->window, windows().back());
  // Without this the test's own reference would keep the screen alive past the tap. The
  // restriction is still held by current at that point, so it must have let go of the screen as
  // well.
  hold.reset();
  std::weak_ptr<RestrictionViewController> screen = current->controller;
  ASSERT_TRUE(screen.lock()->cancelButton->tap());
  EXPECT_TRUE(screen.expired());

  std::weak_ptr<kestrova::UIRestriction> unused;
  {
    auto other = restriction<ViewRestriction>();
    unused = other;
    // The owner returned by prepare() is a temporary, released at the end of this statement. The
    // screen is never shown, so nothing may remain of it or its restriction after the block.
    screen = std::static_pointer_cast<RestrictionViewController>(other->prepare());
  }
  EXPECT_TRUE(unused.expired());
  EXPECT_TRUE(screen.expired());
}

// Both buttons are tried because they take different paths: one performs an action and the other
// does not, and neither may leave a reference behind. Unlike a screen, a dismissed alert is kept
// by its restriction, so its release is checked after the replacement.
TEST_F(Memory, AlertRestrictionIsFreedOnceDismissedAndReplaced) {
  for (const char* press : {"Update", "Later"}) {
    std::shared_ptr<kestrova::UIRestriction> current = restriction<AlertRestriction>();
    std::weak_ptr<kestrova::UIRestriction> old = current;
    current->display();
    std::weak_ptr<UIAlertController> alert =
        std::static_pointer_cast<AlertRestriction>(current)->alert;
    ASSERT_TRUE(alert.lock()->tapActionWithTitle(press));
    current = restriction<AlertRestriction>();
    EXPECT_TRUE(old.expired()) << press;
    EXPECT_TRUE(alert.expired()) << press;
  }
}

// Here the current restriction is dropped altogether instead of being replaced, and the alert on
// screen has to keep it alive.
TEST_F(Memory, ShownAlertOutlivesTheCurrentRestrictionMovingOn) {
  std::shared_ptr<kestrova::UIRestriction> current = restriction<AlertRestriction>();
  std::weak_ptr<kestrova::UIRestriction> shown = current;
  current->display();
  std::weak_ptr<UIAlertController> alert =
      std::static_pointer_cast<AlertRestriction>(current)->alert;
  current.reset();

  ASSERT_FALSE(shown.expired());
  // lock() is tested first, so an alert that was already freed fails the check instead of being
  // reached through a null pointer.
  ASSERT_TRUE(alert.lock() && alert.lock()->isPresented());
  ASSERT_TRUE(alert.lock()->tapActionWithTitle("Later"));
  EXPECT_FALSE(isRestrictionDisplayed);
  EXPECT_EQ(windows(), std::vector{hostWindow});
  // The buttons' actions need the restriction while they run, so it may go only after the tap has
  // been handled.
  EXPECT_TRUE(shown.expired());
  EXPECT_TRUE(alert.expired());
}
