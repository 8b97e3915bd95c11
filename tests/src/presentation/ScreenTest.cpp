// The restriction screen: styling from the models, its buttons, and showing it again.

#include "facade/LibraryBundle.hpp"
#include "presentation/RestrictionViewController.hpp"
#include "presentation/ViewRestriction.hpp"
#include "tests/src/presentation/Fixture.hpp"

using namespace platform;
using kestrova::isRestrictionDisplayed;
using kestrova::RestrictionViewController;
using kestrova::ViewRestriction;
using presentation_test::button;
using presentation_test::restriction;

namespace {

// Fixture for the tests below: display() on a restriction leaves the finished controller in the
// restriction itself, and the tests work on that object.
struct Screen : presentation_test::Host {
  // The returned pointer is a second strong owner beside r->controller. A test that checks the
  // release of a screen has to keep the result in a weak_ptr, as the cancel test does. EXPECT_TRUE
  // does not stop the test, so a null controller would still reach the caller.
  std::shared_ptr<RestrictionViewController> display(const std::shared_ptr<ViewRestriction>& r) {
    r->display();
    auto screen = r->controller;
    EXPECT_TRUE(screen);
    return screen;
  }
};

// The red of 0.9, 0.1, 0.1 differs both from the white default of the model and from the clear
// colour used with blur, so a container that was ignored cannot pass by chance.
std::shared_ptr<kestrova::ViewModel> container(bool blurred, double alpha) {
  auto c = std::make_shared<kestrova::ViewModel>();
  c->backgroundColor = {0.9, 0.1, 0.1, 1};
  c->alpha = alpha;
  c->isBlurred = blurred;
  return c;
}

// The resource's own look of the screen, to compare untouched elements with.
std::shared_ptr<RestrictionViewController> unstyled() {
  // No restriction is set here, so no model can have touched the elements once the view is loaded.
  auto vc = std::make_shared<RestrictionViewController>();
  vc->loadViewIfNeeded();
  return vc;
}

}  // namespace

TEST_F(Screen, DisplayShowsTheScreenInAWindowOfItsOwnAndLogs) {
  // The capture has to start before display(), which writes the log line. The text is compared as
  // a whole, so any further output in between fails the test too.
  testing_support::CaptureFd out;
  auto r = restriction<ViewRestriction>();
  auto screen = display(r);
  EXPECT_EQ(out.text(), "\n[KESTROVA][INFO] View restriction will display\n");
  EXPECT_TRUE(isRestrictionDisplayed);
  EXPECT_EQ(screen->restriction, r);
  EXPECT_EQ(screen->modalPresentationStyle(), UIModalPresentationOverFullScreen);
  EXPECT_EQ(screen->modalTransitionStyle(), UIModalTransitionStyleCrossDissolve);
  EXPECT_TRUE(screen->nibLoadError().empty()) << screen->nibLoadError();

  ASSERT_TRUE(screen->window);
  // The order counts: the host window stays first and the window of the screen is added behind it
  // in the list, which is why other tests find the screen at windows().back().
  EXPECT_EQ(windows(), (std::vector{hostWindow, screen->window}));
  EXPECT_TRUE(screen->window->isKeyWindow());
  EXPECT_EQ(screen->window->rootViewController(), screen);
  EXPECT_EQ(screen->window->windowLevel(), UIWindowLevelNormal);

  // Full screen; title and message centred in the upper part, buttons at the bottom.
  const CGRect bounds = CGRectMake(0, 0, 375, 667);
  EXPECT_EQ(screen->view()->frame(), bounds);
  // The layout is checked by relations, not exact points. From top to bottom come title, message,
  // action and cancel, with the middle of the message above 333.5 (half of 667). Moving an element
  // by a few points keeps the test green; changing the order does not.
  const CGRect title = screen->titleLabel->frame(), message = screen->messageLabel->frame();
  const CGRect action = screen->actionButton->frame(), cancel = screen->cancelButton->frame();
  EXPECT_EQ(screen->blurView->frame(), bounds);
  EXPECT_LT(CGRectGetMaxY(title), CGRectGetMinY(message));
  EXPECT_LT(CGRectGetMidY(message), 667 / 2.0);
  EXPECT_GT(CGRectGetMinY(title), 0);
  EXPECT_EQ(CGRectGetMidX(title), 375 / 2.0);
  EXPECT_EQ(CGRectGetMidX(message), 375 / 2.0);
  EXPECT_LT(CGRectGetMaxY(message), CGRectGetMinY(action));
  EXPECT_LT(CGRectGetMaxY(action), CGRectGetMinY(cancel));
  EXPECT_LT(CGRectGetMaxY(cancel), 667);
  EXPECT_GT(CGRectGetMinX(cancel), 0);
  EXPECT_LT(CGRectGetMaxX(cancel), 375);
  // A button of zero height would still satisfy the order checks above, so its height is checked
  // on its own.
  EXPECT_GT(action.size.height, 0);
}

TEST_F(Screen, ContainerGivesColourOrBlurAndItsAlphaToTheWholeScreen) {
  for (bool blurred : {false, true}) {
    SCOPED_TRACE(blurred ? "blur" : "no blur");
    auto r = restriction<ViewRestriction>();
    r->container = container(blurred, 0.4);
    auto screen = display(r);
    auto root = screen->view();
    // With blur the root has to be clear, or the red of the container would show through behind
    // the blur view. Without blur the colour goes on the root and the blur view is hidden, so the
    // two looks exclude each other.
    EXPECT_EQ(root->backgroundColor(),
              blurred ? UIColor::clearColor() : UIColor::initWithRed(0.9, 0.1, 0.1, 1));
    EXPECT_EQ(screen->blurView->isHidden(), !blurred);
    EXPECT_EQ(root->alpha(), 0.4);
    // Texts and buttons are inside the root view, so its alpha applies to them.
    for (const auto& part : std::vector<std::shared_ptr<UIView>>{
             screen->titleLabel, screen->messageLabel, screen->actionButton, screen->cancelButton,
             screen->blurView})
      EXPECT_TRUE(part->isDescendantOfView(*root));
  }
}

TEST_F(Screen, TitleAndMessageTakeTextFontAndColour) {
  auto r = restriction<ViewRestriction>();
  auto screen = display(r);
  EXPECT_EQ(screen->titleLabel->text(), "Update required");
  EXPECT_EQ(screen->titleLabel->font(), r->title->font);
  EXPECT_EQ(screen->titleLabel->textColor(), r->title->textColor);
  EXPECT_EQ(screen->messageLabel->text(), "This version is no longer supported.");
  EXPECT_EQ(screen->messageLabel->font(), r->message->font);
  EXPECT_EQ(screen->messageLabel->textColor(), r->message->textColor);
  // Only text, font and colour are taken from a label model.
  EXPECT_FALSE(screen->titleLabel->hasRecorded("backgroundColor"));
  // A label model carries an alpha as well, 1.0 by default, which is also the default of a UIView.
  // Comparing values could therefore pass by coincidence; the record of set properties shows
  // whether it was copied.
  EXPECT_FALSE(screen->titleLabel->hasRecorded("alpha"));
}

TEST_F(Screen, EnabledButtonsAreStyledAndDisabledOnesHiddenAsTheResourceMadeThem) {
  const auto reference = unstyled();
  for (bool actionEnabled : {true, false}) {
    SCOPED_TRACE(actionEnabled ? "action enabled" : "cancel enabled");
    // One button is enabled in each pass and the other is not: true gives action on and cancel
    // off, false the reverse. Each button is thus seen once styled and once hidden.
    auto r = restriction<ViewRestriction>("Update", "Later", actionEnabled, !actionEnabled);
    auto screen = display(r);
    auto shown = actionEnabled ? screen->actionButton : screen->cancelButton;
    auto hidden = actionEnabled ? screen->cancelButton : screen->actionButton;
    const auto& m = actionEnabled ? *r->actionButton : *r->cancelButton;

    EXPECT_FALSE(shown->isHidden());
    EXPECT_EQ(shown->titleForState(UIControlStateNormal), m.title->text);
    EXPECT_EQ(shown->titleColorForState(UIControlStateNormal), m.title->textColor);
    EXPECT_EQ(shown->backgroundColor(), m.backgroundColor);
    EXPECT_EQ(shown->layer().cornerRadius(), m.cornerRadius);
    EXPECT_EQ(shown->titleLabel()->font(), m.title->font);

    EXPECT_TRUE(hidden->isHidden());
    // The list is compared exactly, so a disabled button may have been hidden and nothing more. A
    // title or colour set before hiding it would fail here even if the value equalled the old one.
    EXPECT_EQ(hidden->recordedProperties(), std::vector<std::string>{"hidden"});
    EXPECT_TRUE(hidden->titleLabel()->recordedProperties().empty());
    // The hidden button is compared with the same button of the unstyled screen, since action and
    // cancel may look different in the resource.
    const auto& same = actionEnabled ? reference->cancelButton : reference->actionButton;
    EXPECT_EQ(hidden->titleForState(UIControlStateNormal),
              same->titleForState(UIControlStateNormal));
    EXPECT_EQ(hidden->backgroundColor(), same->backgroundColor());
    EXPECT_EQ(hidden->layer().cornerRadius(), same->layer().cornerRadius());
    EXPECT_EQ(hidden->titleLabel()->font(), same->titleLabel()->font());
    // tap() returns whether the tap had an effect, so a hidden button has to refuse it.
    EXPECT_FALSE(hidden->tap());
  }
}

TEST_F(Screen, ActionButtonPerformsTheActionAndTheScreenStays) {
  auto r = restriction<ViewRestriction>();
  // The cast is unchecked and holds because the fixture puts a CountingButton in actionButton. A
  // fixture that made a plain ButtonModel would break this line without a compile error.
  auto action = std::static_pointer_cast<const presentation_test::CountingButton>(r->actionButton);
  auto screen = display(r);
  ASSERT_TRUE(screen->actionButton->tap());
  EXPECT_EQ(action->performed, 1);
  // One count and one URL together show that the tap ran performAction once and that the counting
  // class still lets the real opening happen.
  EXPECT_EQ(UIApplication::sharedApplication().openedURLs(),
            std::vector<std::string>{"https://example.com/update"});
  EXPECT_TRUE(isRestrictionDisplayed);
  EXPECT_EQ(windows().back(), screen->window);
  EXPECT_EQ(r->controller, screen);
  EXPECT_FALSE(hostButton->tap()) << "the screen still covers the host";
}

TEST_F(Screen, CancelTakesTheWindowDownAndALaterDisplayMakesANewOne) {
  auto r = restriction<ViewRestriction>();
  // The strong pointer from display() dies at the end of this statement, so from here on the
  // screen is kept alive by the code under test alone. A strong copy kept in the test would make
  // the expired() checks below fail.
  std::weak_ptr<RestrictionViewController> first = display(r);
  std::weak_ptr<UIWindow> firstWindow = first.lock()->window;
  // Kept across the cancel to show that the second display builds its own constraint instead of
  // using this one again.
  auto firstTop = first.lock()->topConstraint;
  ASSERT_TRUE(first.lock()->cancelButton->tap());

  EXPECT_FALSE(isRestrictionDisplayed);
  EXPECT_TRUE(firstWindow.expired());
  EXPECT_EQ(r->controller, nullptr) << "a screen taken down is let go of";
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(windows(), std::vector{hostWindow});
  // The host gave up key status once, when the screen came up. After the cancel it is key again,
  // and that return must not count as another resignation.
  EXPECT_EQ(hostWindow->resignKeyWindowCount(), 1u);
  EXPECT_TRUE(hostWindow->isKeyWindow());
  EXPECT_TRUE(hostButton->tap());

  auto second = display(r);
  EXPECT_TRUE(isRestrictionDisplayed);
  EXPECT_EQ(r->controller, second);
  ASSERT_TRUE(second->window);
  EXPECT_EQ(windows(), (std::vector{hostWindow, second->window}));
  // Four constraints tie the new root view to its window, the top one first. One left over from
  // the first screen would change the count or fail the comparisons in the loop.
  ASSERT_EQ(second->window->constraints().size(), 4u);
  EXPECT_EQ(second->window->constraints()[0], second->topConstraint);
  EXPECT_NE(second->topConstraint, firstTop);
  for (const auto& c : second->window->constraints()) {
    EXPECT_EQ(c->firstItem(), second->view());
    EXPECT_NE(c, firstTop);
  }
}

TEST_F(Screen, CancelWithoutAControllerDismissesNothingAndClearsTheFlag) {
  auto screen = std::make_shared<RestrictionViewController>();
  screen->restriction = restriction<ViewRestriction>();  // never displayed: no controller
  screen->showInWindow();
  // Set by hand so that the tap has a flag to clear, as display() is not used here.
  isRestrictionDisplayed = true;
  // Cancel dismisses by way of restriction->controller, not through the screen that was tapped.
  // With that pointer null the window stays up, yet the flag is still cleared.
  ASSERT_TRUE(screen->cancelButton->tap());
  EXPECT_FALSE(isRestrictionDisplayed);
  ASSERT_TRUE(screen->window);
  EXPECT_EQ(windows().back(), screen->window);
  // The cancel left the window standing, so the test takes it down itself.
  screen->hide(false, nullptr);
}

TEST_F(Screen, WithoutItsResourceTheScreenBuildsTheSameElements) {
  const auto reference = std::make_shared<RestrictionViewController>();
  reference->restriction = restriction<ViewRestriction>();
  reference->showInWindow();

  const auto good = kestrova::libraryBundle()->contentsOfResource("RestrictionViewController.json");
  ASSERT_TRUE(good);
  // The three cases are a missing file, JSON that breaks off inside an array, and the real text
  // cut before its outlets and closed with a set that names the view alone. In the last one the
  // labels, the buttons and the blur view have no outlet to connect them.
  const std::map<std::string, std::string> broken[] = {
      {},
      {{"RestrictionViewController.json", "{\"format\": 1, \"objects\": ["}},
      {{"RestrictionViewController.json",
        good->substr(0, good->find("\"outlets\"")) + "\"outlets\": {\"view\": \"root\"}}"}},
  };
  for (const auto& files : broken) {
    // The coder carries the resource name together with a bundle that holds just these files, so
    // the controller looks there instead of in the library bundle.
    NSCoder coder{{{"UINibName", "RestrictionViewController"}}, Bundle::embedded(files)};
    auto screen = std::make_shared<RestrictionViewController>(coder);
    auto r = restriction<ViewRestriction>();
    r->container = container(true, 0.8);
    screen->restriction = r;
    // display() would make a controller of its own, so the link is set by hand; cancel needs it,
    // as the test above shows. Restriction and screen now own each other until the cancel clears
    // r->controller.
    r->controller = screen;
    screen->showInWindow();
    // An error is demanded for the missing file alone. For the two damaged files this line passes
    // whatever nibLoadError() says.
    EXPECT_FALSE(screen->nibLoadError().empty() && files.empty());
    ASSERT_TRUE(screen->blurView && screen->titleLabel && screen->messageLabel &&
                screen->actionButton && screen->cancelButton);
    EXPECT_FALSE(screen->blurView->isHidden());
    EXPECT_EQ(screen->view()->alpha(), 0.8);
    EXPECT_EQ(screen->titleLabel->text(), "Update required");
    EXPECT_EQ(screen->actionButton->titleForState(UIControlStateNormal), "Update");
    // The frames have to equal those of the screen loaded from the real resource, so a change to
    // the layout there has to be made in the elements built without it as well.
    const std::pair<UIView*, UIView*> pairs[] = {
        {screen->titleLabel.get(), reference->titleLabel.get()},
        {screen->messageLabel.get(), reference->messageLabel.get()},
        {screen->actionButton.get(), reference->actionButton.get()},
        {screen->cancelButton.get(), reference->cancelButton.get()}};
    for (auto [mine, theirs] : pairs)
      EXPECT_EQ(mine->frame(), theirs->frame()) << mine->accessibilityIdentifier();

    isRestrictionDisplayed = true;
    std::weak_ptr<UIWindow> window = screen->window;
    ASSERT_TRUE(screen->cancelButton->tap());
    EXPECT_FALSE(isRestrictionDisplayed);
    EXPECT_TRUE(window.expired());
  }
}
