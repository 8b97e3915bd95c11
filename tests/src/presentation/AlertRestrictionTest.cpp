// The alert restriction: its buttons, its window, and what pressing a button does.

#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "presentation/AlertRestriction.hpp"
#include "tests/src/presentation/Fixture.hpp"

using namespace platform;
using kestrova::AlertRestriction;
using kestrova::isRestrictionDisplayed;
using presentation_test::restriction;

namespace {
using Alert = presentation_test::Host;
}

// Emptiness is judged without trimming, so a title of one space still makes a button. With both
// titles empty the alert is shown with no buttons at all.
TEST_F(Alert, ButtonsExistExactlyWhenTheirTitleIsNotEmpty) {
  struct Case {
    const char* action;
    const char* cancel;
    std::vector<std::pair<std::string, UIAlertActionStyle>> buttons;
  } cases[] = {
      {"Update",
       "Later",
       {{"Update", UIAlertActionStyleDefault}, {"Later", UIAlertActionStyleCancel}}},
      {"", "Later", {{"Later", UIAlertActionStyleCancel}}},
      {"Update", "", {{"Update", UIAlertActionStyleDefault}}},
      {" ", "", {{" ", UIAlertActionStyleDefault}}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("action '") + c.action + "', cancel '" + c.cancel + "'");
    // The alert of the row before is still up and has left the flag true. Clearing it makes the
    // check after display() prove that this call set it.
    isRestrictionDisplayed = false;
    // The enabled flags play no part.
    auto r = restriction<AlertRestriction>(c.action, c.cancel, false, false);
    r->display();
    ASSERT_TRUE(r->alert);
    // Collected in the alert's own order, so the comparison also fixes that the action button
    // comes before the cancel button.
    std::vector<std::pair<std::string, UIAlertActionStyle>> got;
    for (const auto& a : r->alert->actions())
      got.emplace_back(a->title().value_or("?"), a->style());
    EXPECT_EQ(got, c.buttons);
    EXPECT_TRUE(isRestrictionDisplayed);
    EXPECT_TRUE(r->alert->isPresented());
  }
  // No button was pressed: every alert is still up in its own window over the host's.
  EXPECT_EQ(windows().size(), 1 + std::size(cases));
}

// Follows one display() from its log line to the window, its root controller and the alert
// presented on it, and ends by checking that the host can no longer be pressed.
TEST_F(Alert, ShownFromItsOwnWindowOneAboveTheAlertLevel) {
  testing_support::CaptureFd out;
  auto r = restriction<AlertRestriction>();
  // A label model without text must arrive as an empty title, which the check on the alert's title
  // below confirms.
  auto title = std::make_shared<kestrova::LabelModel>();  // empty texts are passed as they are
  r->title = title;
  r->display();
  EXPECT_EQ(out.text(), "\n[KESTROVA][INFO] Alert restriction will display\n");

  ASSERT_EQ(r->alertWindows().size(), 1u);
  auto window = r->alertWindows()[0];
  // The list runs from back to front, so the alert's window stands after the host's.
  EXPECT_EQ(windows(), (std::vector{hostWindow, window}));
  EXPECT_EQ(window->windowLevel(), UIWindowLevelAlert + 1);
  // The frame is compared with the screen and with the numbers the fixture chose, so a screen that
  // ignored the device's size would be noticed too.
  EXPECT_EQ(window->frame(), UIScreen::mainScreen().bounds());
  EXPECT_EQ(window->frame(), CGRectMake(0, 0, 375, 667));
  EXPECT_TRUE(window->isKeyWindow());
  auto root = window->rootViewController();
  ASSERT_TRUE(root);
  // The root view fills the window behind the alert; an opaque colour there would hide the host.
  EXPECT_EQ(root->view()->backgroundColor(), UIColor::clearColor());
  EXPECT_EQ(root->presentedViewController(), r->alert);
  EXPECT_EQ(r->alert->preferredStyle(), UIAlertControllerStyleAlert);
  EXPECT_EQ(r->alert->title(), "");
  EXPECT_EQ(r->alert->message(), "This version is no longer supported.");
  // The button lies under the alert's window, so the tap is expected to report that it did not get
  // through.
  EXPECT_FALSE(hostButton->tap());
}

// Runs display, press and a second display for each row on one host. The target is opened only by
// the action button and only when it is not empty; cancelling opens nothing even though a target
// is set.
TEST_F(Alert, EitherButtonDismissesReleasesTheWindowAndClearsTheFlag) {
  struct Case {
    const char* press;
    std::string target;
    std::vector<std::string> opened;
  } cases[] = {
      {"Update", "https://example.com/update", {"https://example.com/update"}},
      {"Update", "", {}},
      {"Later", "https://example.com/update", {}},
  };
  // The application's list of opened URLs grows over the whole test, so the expected list does
  // too: one entry after the first row, and still that one after the second and third.
  std::vector<std::string> opened;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.press) + " with target '" + c.target + "'");
    auto r = restriction<AlertRestriction>();
    // The target is changed on a copy that then replaces the model. The copy is a plain
    // ButtonModel, without the press counter of the fixture's button.
    auto action = std::make_shared<kestrova::ButtonModel>(*r->actionButton);
    action->target = c.target;
    r->actionButton = action;
    r->display();
    // Held weakly, so that the test does not itself keep alive the window whose release it checks.
    std::weak_ptr<UIWindow> window = r->alertWindows().at(0);
    // Held strongly on purpose: the dismissed alert can still be inspected, and the later alert
    // cannot be given the same address, which keeps the inequality check below meaningful.
    auto alert = r->alert;

    ASSERT_TRUE(alert->tapActionWithTitle(c.press));
    EXPECT_FALSE(isRestrictionDisplayed);
    EXPECT_FALSE(alert->isPresented());
    EXPECT_EQ(r->alert, alert) << "the dismissed alert is kept";
    EXPECT_TRUE(r->alertWindows().empty());
    EXPECT_TRUE(window.expired());
    EXPECT_EQ(windows(), std::vector{hostWindow});
    EXPECT_TRUE(hostButton->tap()) << "nothing is left over the host";

    for (const auto& url : c.opened)
      opened.push_back(url);
    EXPECT_EQ(UIApplication::sharedApplication().openedURLs(), opened);

    // A later display shows a new alert in a new window.
    r->display();
    EXPECT_TRUE(isRestrictionDisplayed);
    EXPECT_NE(r->alert, alert);
    ASSERT_EQ(r->alertWindows().size(), 1u);
    // Takes the second alert down as well, so the next row starts with the host window alone.
    // Pressing Later adds nothing to the opened URLs.
    EXPECT_TRUE(r->alert->tapActionWithTitle("Later"));
  }
}
