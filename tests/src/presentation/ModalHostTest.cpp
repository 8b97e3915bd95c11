// The modal host: showing a controller in a window of its own and taking it down.

#include "platform/uikit/UIScreen.hpp"
#include "presentation/ModalViewController.hpp"
#include "tests/src/presentation/Fixture.hpp"

using namespace platform;
using kestrova::ModalViewController;

namespace {

// The modal is created with the fixture object, before SetUp() starts the host, so showing it has
// to wait for the test body. Its two empty arguments leave it without outside resources.
struct ModalHost : presentation_test::Host {
  std::shared_ptr<ModalViewController> modal =
      std::make_shared<ModalViewController>(std::nullopt, nullptr);
};

}  // namespace

// Looks at the window, its constraints and the resulting layout after one show, then hides and
// shows again to see that nothing of the first window is reused.
TEST_F(ModalHost, ShowPinsTheContentToANewKeyWindowWithFourConstraints) {
  modal->showInWindow();
  auto window = modal->window;
  ASSERT_TRUE(window);
  EXPECT_EQ(windows(), (std::vector{hostWindow, window}));
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(window->rootViewController(), modal);
  EXPECT_EQ(window->windowLevel(), UIWindowLevelNormal);
  EXPECT_EQ(window->backgroundColor(), UIColor::clearColor());
  EXPECT_EQ(window->frame(), UIScreen::mainScreen().bounds());

  const auto& c = window->constraints();
  ASSERT_EQ(c.size(), 4u);
  // The order matters to the checks: index 0 must be the constraint kept as topConstraint, and
  // index 1 the height, whose constant is the screen's 667 points.
  const NSLayoutAttribute order[] = {NSLayoutAttributeTop, NSLayoutAttributeHeight,
                                     NSLayoutAttributeLeading, NSLayoutAttributeTrailing};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c[i]->firstItem(), modal->view());
    EXPECT_EQ(c[i]->firstAttribute(), order[i]);
  }
  EXPECT_EQ(c[0], modal->topConstraint);
  EXPECT_EQ(c[1]->constant(), 667);
  EXPECT_EQ(modal->topConstraint->constant(), 0);
  // If this stayed true, the constraints made from the autoresizing mask could conflict with the
  // four explicit ones.
  EXPECT_FALSE(modal->view()->translatesAutoresizingMaskIntoConstraints());
  // The frame is already correct when showInWindow() returns, so layout has run by then and not
  // merely been scheduled.
  EXPECT_EQ(modal->view()->frame(), CGRectMake(0, 0, 375, 667));

  // Showing again after a hide: a new window, four new constraints.
  auto firstTop = modal->topConstraint;
  std::weak_ptr<UIWindow> first = window;
  // Drops the test's strong reference; otherwise the first window would survive hide() and the
  // expiry check would fail.
  window.reset();
  modal->hide(false, nullptr);
  EXPECT_TRUE(first.expired());
  modal->showInWindow();
  ASSERT_TRUE(modal->window);
  ASSERT_EQ(modal->window->constraints().size(), 4u);
  // firstTop still holds the old constraint, so the new one cannot have the same address by
  // chance.
  EXPECT_NE(modal->topConstraint, firstTop);
  EXPECT_EQ(modal->window->constraints()[0], modal->topConstraint);
}

// One modal goes through both rounds, which also shows that hiding leaves it fit to be shown
// again. The completion count is read right after hide() returns, so even the animated form has to
// finish before then.
TEST_F(ModalHost, HideReleasesTheWindowAnimatedOrNot) {
  for (bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "animated" : "not animated");
    modal->showInWindow();
    std::weak_ptr<UIWindow> window = modal->window;
    // Resignations add up over the rounds, so each round compares with the count at its start and
    // expects one more.
    const std::size_t resigned = hostWindow->resignKeyWindowCount();
    int completions = 0;
    modal->hide(animated, [&] {
      ++completions;
      EXPECT_TRUE(window.expired()) << "the completion comes after the window is gone";
      EXPECT_EQ(modal->window, nullptr);
    });
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(window.expired());
    EXPECT_EQ(windows(), std::vector{hostWindow});
    EXPECT_EQ(hostWindow->resignKeyWindowCount(), resigned + 1);
    EXPECT_EQ(modal->view()->superview(), nullptr);
    // The constraint is kept after its window has gone, which is why its final constant can still
    // be read here.
    ASSERT_TRUE(modal->topConstraint);
    // Animated: the content is moved down by its own height and laid out once more first.
    EXPECT_EQ(modal->topConstraint->constant(), animated ? 667 : 0);
    // The frame shows that the new constant was really laid out: an animated hide moves the top
    // from 0 to 667, a plain one leaves it at 0.
    EXPECT_EQ(modal->view()->frame().origin.y, animated ? 667 : 0);
  }
}

// With the host's window gone, taking down the modal's own leaves no window to return to, and the
// completion must still run exactly once.
TEST_F(ModalHost, HideWithAnEmptyWindowListStillCompletes) {
  hostWindow.reset();
  modal->showInWindow();
  int completions = 0;
  modal->hide(true, [&] { ++completions; });
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(windows().empty());
  // This hide finds neither a window nor a callback, and both have to be tolerated.
  modal->hide(false, nullptr);  // no completion, nothing to call
}

// The modal was not shown, so there is nothing to release. The other two effects are still
// expected: the host's window resigns once and the completion runs once.
TEST_F(ModalHost, HideWithoutAWindowStillResignsAndCompletes) {
  int completions = 0;
  modal->hide(false, [&] { ++completions; });
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(hostWindow->resignKeyWindowCount(), 1u);
}

// The same call takes one of two routes, told apart by the resignation count: through hide() it
// rises to 1, and on the platform's route it stays there.
TEST_F(ModalHost, DismissHidesItsWindowOrElseDismissesAsThePlatformDoes) {
  modal->showInWindow();
  std::weak_ptr<UIWindow> window = modal->window;
  int completions = 0;
  modal->dismissViewControllerAnimated(false, [&] { ++completions; });
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(window.expired());
  EXPECT_EQ(hostWindow->resignKeyWindowCount(), 1u);

  // Without a window of its own: presented by the host, it is dismissed by the platform.
  auto presenter = hostWindow->rootViewController();
  // The window was released by the first dismissal, so the modal can now be presented as an
  // ordinary controller.
  presenter->presentViewController(modal, true, nullptr);
  ASSERT_EQ(presenter->presentedViewController(), modal);
  modal->dismissViewControllerAnimated(true, [&] { ++completions; });
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(presenter->presentedViewController(), nullptr);
  EXPECT_EQ(hostWindow->resignKeyWindowCount(), 1u) << "no hide";
}

// The constraint of the earlier show is still stored after hide(). Without a window the call must
// return before replacing it, and must add nothing to the view.
TEST_F(ModalHost, ConstrainWithoutAWindowChangesNothing) {
  modal->showInWindow();
  auto top = modal->topConstraint;
  modal->hide(false, nullptr);
  modal->constrainToWindow(modal);
  EXPECT_EQ(modal->topConstraint, top);
  EXPECT_TRUE(modal->view()->constraints().empty());
}
