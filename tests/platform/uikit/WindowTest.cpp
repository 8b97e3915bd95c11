// The application's window list, key window and touch delivery.

#include <gtest/gtest.h>

#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "platform/uikit/UIViewController.hpp"
#include "platform/uikit/UIWindow.hpp"
#include "support/Support.hpp"

using namespace platform;

namespace {

// Each test gets its own host with a screen of 320 by 568, the size that a window made without a
// frame is expected to have.
struct Fixture : ::testing::Test {
  testing_support::TempDir dir;
  void SetUp() override {
    kestrova::host::Device device;
    device.screenWidth = 320;
    device.screenHeight = 568;
    testing_support::startHost(dir, testing_support::standardInfo(), device);
  }
  static UIApplication& app() { return UIApplication::sharedApplication(); }
};

// Counts how often its action runs. The action captures this, so it must not run once the object
// is gone.
struct Responder : UIResponder {
  int presses = 0;
  Responder() {
    registerAction("pressed:", [this](const std::shared_ptr<UIView>&) { ++presses; });
  }
};

}  // namespace

TEST_F(Fixture, ListNamesVisibleWindowsByLevelWithoutKeepingThem) {
  auto normal = std::make_shared<UIWindow>();
  auto alert = std::make_shared<UIWindow>();
  alert->setWindowLevel(UIWindowLevelAlert);
  auto second = std::make_shared<UIWindow>();
  auto hiddenOne = std::make_shared<UIWindow>();  // never shown
  EXPECT_TRUE(app().windows().empty());

  // The order of these calls is the point: alert is shown first but must be listed last for its
  // higher level, while normal and second share a level and keep the order they were shown in.
  // Only makeKeyAndVisible moves the key status, so showing second afterwards leaves normal as the
  // key window.
  alert->makeKeyAndVisible();
  normal->makeKeyAndVisible();
  second->setHidden(false);
  EXPECT_EQ(app().windows(), (std::vector{normal, second, alert}));
  EXPECT_EQ(app().keyWindow(), normal);
  EXPECT_EQ(normal->frame(), UIScreen::mainScreen().bounds());
  EXPECT_EQ(normal->frame(), CGRectMake(0, 0, 320, 568));

  second->setHidden(true);
  EXPECT_EQ(app().windows(), (std::vector{normal, alert}));

  std::weak_ptr<UIWindow> gone = normal;
  // The vectors compared above were temporaries and are gone, so normal was the last strong
  // reference, unless the application kept one in its list or as its key window.
  normal.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(app().windows(), (std::vector{alert}));
  // The key status falls back to the window that was key before.
  EXPECT_EQ(app().keyWindow(), alert);
}

TEST_F(Fixture, ResignKeyWindowIsRecordedOnly) {
  auto w = std::make_shared<UIWindow>();
  w->makeKeyAndVisible();
  w->resignKeyWindow();
  EXPECT_EQ(w->resignKeyWindowCount(), 1u);
  EXPECT_TRUE(w->isKeyWindow());
}

TEST_F(Fixture, RootViewControllerIsInstalledAndRemoved) {
  auto w = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 100));
  auto vc = std::make_shared<UIViewController>();
  w->setRootViewController(vc);
  ASSERT_TRUE(vc->isViewLoaded());
  EXPECT_EQ(vc->view()->window(), w);
  // The view takes the window's size during layout, so the frame is compared only after this call.
  w->layoutIfNeeded();
  EXPECT_EQ(vc->view()->frame(), CGRectMake(0, 0, 200, 100));
  w->setRootViewController(nullptr);
  EXPECT_EQ(vc->view()->superview(), nullptr);
  // Only the local pointer is left: neither the window nor the removed view still holds the
  // controller.
  EXPECT_EQ(vc.use_count(), 1);
}

// The result of tap() tells whether the touch reached the button, and the presses counter whether
// the action ran.
TEST_F(Fixture, TapsReachOnlyTheTopmostWindowsViews) {
  auto host = std::make_shared<UIWindow>();
  auto hostRoot = std::make_shared<UIViewController>();
  host->setRootViewController(hostRoot);
  auto button = UIButton::buttonWithType(UIButtonTypeSystem);
  button->setFrame(CGRectMake(20, 20, 100, 40));
  hostRoot->view()->addSubview(button);
  auto target = std::make_shared<Responder>();
  button->addTarget(target, "pressed:", UIControlEventTouchUpInside);

  EXPECT_FALSE(button->tap()) << "a hidden window takes no touches";
  host->makeKeyAndVisible();
  EXPECT_TRUE(button->tap());
  EXPECT_EQ(target->presses, 1);

  {
    // A clear, empty window above still takes every touch.
    auto cover = std::make_shared<UIWindow>();
    cover->setRootViewController(std::make_shared<UIViewController>());
    cover->setBackgroundColor(UIColor::clearColor());
    // One above the alert level puts the cover over the host window whatever the order in which
    // they are shown.
    cover->setWindowLevel(UIWindowLevelAlert + 1);
    cover->makeKeyAndVisible();
    EXPECT_FALSE(button->tap());
  }
  // The cover died with its block, where its only strong reference was, so the button can be
  // reached again.
  EXPECT_TRUE(button->tap());

  // Hidden and disabled are tried one at a time, each undone before the next, so that each refusal
  // has a single cause.
  button->setHidden(true);
  EXPECT_FALSE(button->tap());
  button->setHidden(false);
  button->setEnabled(false);
  EXPECT_FALSE(button->tap());
  button->setEnabled(true);

  target.reset();  // targets are not retained
  // Still true with no target left: the touch arrives, there is just no one to tell.
  EXPECT_TRUE(button->tap());
}

TEST_F(Fixture, PresentingNeedsAPresenterOnScreen) {
  auto w = std::make_shared<UIWindow>();
  auto root = std::make_shared<UIViewController>();
  auto first = std::make_shared<UIViewController>();
  auto second = std::make_shared<UIViewController>();
  // Counts completions over all the calls below. The two refused presentations must not run
  // theirs, so it stands at 1 after three calls and at 2 after the dismissal. It is read right
  // after each call, so a completion has to run before the call returns, even when animated.
  int done = 0;
  root->presentViewController(first, true, [&] { ++done; });
  EXPECT_EQ(root->presentedViewController(), nullptr) << "not in a window";
  w->setRootViewController(root);
  w->makeKeyAndVisible();
  root->presentViewController(first, true, [&] { ++done; });
  EXPECT_EQ(root->presentedViewController(), first);
  EXPECT_EQ(first->presentingViewController(), root);
  root->presentViewController(second, true, [&] { ++done; });
  EXPECT_EQ(root->presentedViewController(), first) << "already presenting";
  EXPECT_EQ(done, 1);

  // The presented controller is covering the window.
  EXPECT_EQ(UIApplication::sharedApplication().hitTest({5, 5}), first->view());

  // Called on the presented controller itself; it must clear the link on both sides.
  first->dismissViewControllerAnimated(true, [&] { ++done; });
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(first->presentingViewController(), nullptr);
  EXPECT_EQ(done, 2);
}
