// UIAlertController: buttons, and the tap that dismisses before calling the handler.

#include <gtest/gtest.h>

#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIWindow.hpp"
#include "support/Support.hpp"

using namespace platform;

// Presents an alert from a window's root controller and taps its buttons before, during and after
// its time on screen, checking that a tap works only while the alert can be seen and that the
// alert is already dismissed when the handler runs.
TEST(UIAlertController, TapDismissesThenCallsTheHandlerOnlyWhileOnScreen) {
  testing_support::TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  auto alert = UIAlertController::alertControllerWithTitle("T", "", UIAlertControllerStyleAlert);
  std::vector<std::string> calls;
  // Starts as true, so the later check for false passes only if the handler ran and found the
  // alert gone.
  bool presentedInHandler = true;
  alert->addAction(
      UIAlertAction::actionWithTitle("OK", UIAlertActionStyleDefault, [&](const auto& a) {
        calls.push_back(*a->title());
        presentedInHandler = alert->isPresented();
      }));
  alert->addAction(UIAlertAction::actionWithTitle("No", UIAlertActionStyleCancel, nullptr));
  alert->addAction(UIAlertAction::actionWithTitle("Also no", UIAlertActionStyleCancel, nullptr));
  ASSERT_EQ(alert->actions().size(), 2u) << "one cancel button only";

  EXPECT_FALSE(alert->tapAction(0)) << "not presented";

  auto window = std::make_shared<UIWindow>();
  auto root = std::make_shared<UIViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  root->presentViewController(alert, true, nullptr);
  ASSERT_TRUE(alert->isPresented());

  // Hiding the window leaves the alert presented but out of sight; showing it again makes the
  // later tap possible.
  window->setHidden(true);
  EXPECT_FALSE(alert->tapAction(0)) << "its window is not on screen";
  window->setHidden(false);

  // The index is past the two actions, and the refused tap must leave the alert up for the next
  // one.
  EXPECT_FALSE(alert->tapAction(5));
  EXPECT_TRUE(alert->tapActionWithTitle("OK"));
  EXPECT_EQ(calls, std::vector<std::string>{"OK"});
  EXPECT_FALSE(presentedInHandler);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_FALSE(alert->tapActionWithTitle("OK")) << "gone from the screen";
}
