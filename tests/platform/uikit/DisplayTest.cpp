// The seam a display backend follows the model through: the observer, the screen size it sets,
// the taps it hands back, the opener it brings, and the description it reads
// (kestrova/display.hpp).

#include <gtest/gtest.h>

#include <vector>

#include "kestrova/display.hpp"
#include "platform/uikit/DisplayObserver.hpp"
#include "platform/uikit/Snapshot.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "platform/uikit/UIViewController.hpp"
#include "platform/uikit/UIWindow.hpp"
#include "support/Support.hpp"

using namespace platform;

namespace {

// Checks both directions of the link between the view model and a display backend. Outwards, a
// recording observer collects change notices, and the window description is compared with the
// headless snapshot. Inwards, the tests set the screen size, tap views by id and install a URL
// opener, then look at what the model did. The fixture starts a host with a 320 by 568 screen and
// registers the observer before a test builds its Screen, so the notices of the first window are
// captured too.
struct Recorder : DisplayObserver {
  std::vector<DisplayChange> changes;
  void displayDidChange(DisplayChange change, const UIView*) override { changes.push_back(change); }
  bool heard(DisplayChange c) const {
    return std::find(changes.begin(), changes.end(), c) != changes.end();
  }
};

// Keeps each announced size, so a test can check how many transitions took place as well as their
// target.
struct Controller : UIViewController {
  std::vector<CGSize> transitions;
  void viewWillTransitionToSize(CGSize size) override { transitions.push_back(size); }
};

struct Responder : UIResponder {
  int presses = 0;
  Responder() {
    // The name is the link: addTarget with "pressed:" reaches this closure. It captures this, so
    // the responder has to outlive its use as a target.
    registerAction("pressed:", [this](const std::shared_ptr<UIView>&) { ++presses; });
  }
};

struct Display : ::testing::Test {
  testing_support::TempDir dir;
  Recorder recorder;
  void SetUp() override {
    kestrova::host::Device device;
    device.screenWidth = 320;
    device.screenHeight = 568;
    testing_support::startHost(dir, testing_support::standardInfo(), device);
    // The observer is registered as a plain pointer to a fixture member, so TearDown has to clear
    // it before the fixture is destroyed.
    setDisplayObserver(&recorder);
  }
  void TearDown() override { setDisplayObserver(nullptr); }
};

// A window whose content fills it by constraints, with a button pinned to its bottom.
struct Screen {
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>();
  std::shared_ptr<Controller> controller = std::make_shared<Controller>();
  std::shared_ptr<UIButton> button = std::make_shared<UIButton>();
  std::shared_ptr<UILabel> label = std::make_shared<UILabel>();
  Screen() {
    window->setRootViewController(controller);
    auto root = controller->view();
    // The order matters: the button is added first, so a depth-first walk meets it at index 2 and
    // the label at index 3, after the window and its root view.
    for (const std::shared_ptr<UIView>& v :
         {std::static_pointer_cast<UIView>(button), std::static_pointer_cast<UIView>(label)}) {
      // Frames are to come from the constraints below alone, not also from constraints derived
      // from the autoresizing mask.
      v->setTranslatesAutoresizingMaskIntoConstraints(false);
      root->addSubview(v);
    }
    button->setTitle("Close", UIControlStateNormal);
    label->setText("Title");
    // On the 320 by 568 screen the button gets y = 568 - 40 - 50 = 478 and width 320 - 48 = 272.
    // The label's top of 100.25 is fractional on purpose, so that rounding would show.
    window->addConstraints({
        button->bottomAnchor().constraintEqualToAnchor(root->bottomAnchor(), -40),
        button->heightAnchor().constraintEqualToConstant(50),
        button->leadingAnchor().constraintEqualToAnchor(root->leadingAnchor(), 24),
        button->trailingAnchor().constraintEqualToAnchor(root->trailingAnchor(), -24),
        label->topAnchor().constraintEqualToAnchor(root->topAnchor(), 100.25),
        label->heightAnchor().constraintEqualToConstant(30),
        label->leadingAnchor().constraintEqualToAnchor(root->leadingAnchor(), 32),
        label->trailingAnchor().constraintEqualToAnchor(root->trailingAnchor(), -32),
    });
    window->makeKeyAndVisible();
  }
};

}  // namespace

TEST_F(Display, TheObserverHearsWindowsViewsLayoutAndPresentations) {
  Screen s;
  EXPECT_TRUE(recorder.heard(DisplayChange::windowShown));
  EXPECT_TRUE(recorder.heard(DisplayChange::windowBecameKey));
  EXPECT_TRUE(recorder.heard(DisplayChange::viewChanged));
  // Forgets the notices from setting up, so that those found below come from the steps that
  // follow.
  recorder.changes.clear();
  s.window->layoutIfNeeded();
  EXPECT_TRUE(recorder.heard(DisplayChange::windowLaidOut));
  s.controller->presentViewController(std::make_shared<UIViewController>(), false, nullptr);
  EXPECT_TRUE(recorder.heard(DisplayChange::presentationChanged));
  s.window->setHidden(true);
  EXPECT_TRUE(recorder.heard(DisplayChange::windowHidden));

  // Once the observer is removed, neither a text change nor letting go of the window may reach the
  // recorder.
  setDisplayObserver(nullptr);
  recorder.changes.clear();
  s.label->setText("Other");
  s.window.reset();
  EXPECT_TRUE(recorder.changes.empty());
}

TEST_F(Display, TheScreenTakesTheBackendsSizeAndWindowsThatFilledItFollow) {
  Screen s;
  // This window does not cover the screen, so it must keep its frame when the size changes, unlike
  // the one in s.
  auto small = std::make_shared<UIWindow>(CGRectMake(10, 10, 100, 100));
  small->makeKeyAndVisible();
  kestrova::display::setScreenSize(700, 500);
  EXPECT_EQ(UIScreen::mainScreen().bounds(), CGRectMake(0, 0, 700, 500));
  EXPECT_EQ(s.window->frame(), CGRectMake(0, 0, 700, 500));
  EXPECT_EQ(small->frame(), CGRectMake(10, 10, 100, 100));
  ASSERT_EQ(s.controller->transitions.size(), 1u);
  EXPECT_EQ(s.controller->transitions[0], (CGSize{700, 500}));
  // The constraints are solved again for the new size: y is 410 and the width 652.
  EXPECT_EQ(s.button->frame(), CGRectMake(24, 500 - 40 - 50, 700 - 48, 50));  // laid out again

  kestrova::display::setScreenSize(700, 500);  // the same size: nothing to do
  EXPECT_EQ(s.controller->transitions.size(), 1u);
  kestrova::display::setScreenSize(0, 500);  // no size: refused
  EXPECT_EQ(UIScreen::mainScreen().bounds(), CGRectMake(0, 0, 700, 500));
}

TEST_F(Display, TheDescriptionHasTheFramesTheHeadlessReportHas) {
  Screen s;
  const auto windows = kestrova::display::windows();
  ASSERT_EQ(windows.size(), 1u);
  const Value report = snapshotScreen();
  const Value* reported = find(report.dictionary(), "windows");
  ASSERT_TRUE(reported && reported->array() && reported->array()->size() == 1);
  // Depth first, both: the window, its root view, the button, the label.
  std::vector<kestrova::display::Rect> described;
  // A std::function gives the lambda a name that it can capture and call for the subviews.
  std::function<void(const kestrova::display::View&)> walk = [&](const auto& v) {
    described.push_back(v.frame);
    for (const auto& sub : v.subviews)
      walk(sub);
  };
  walk(windows[0].view);
  std::vector<std::vector<double>> headless;
  std::function<void(const Value&)> walkReport = [&](const Value& v) {
    std::vector<double> frame;
    for (const Value& x : *find(v.dictionary(), "frame")->array())
      frame.push_back(x.doubleValue());
    headless.push_back(frame);
    for (const Value& sub : *find(v.dictionary(), "subviews")->array())
      walkReport(sub);
  };
  walkReport(*find((*reported->array())[0].dictionary(), "view"));
  // Equal lengths are required before the loop uses one index for both lists.
  ASSERT_EQ(described.size(), headless.size());
  for (std::size_t i = 0; i < described.size(); ++i)
    EXPECT_EQ((std::vector<double>{described[i].x, described[i].y, described[i].width,
                                   described[i].height}),
              headless[i])
        << "view " << i;
  EXPECT_EQ(described[2].y, 568 - 40 - 50);
  EXPECT_EQ(described[3].y, 100.25);  // not rounded: the backend rounds edges itself
}

TEST_F(Display, ATapGoesThroughTheModelsHitTesting) {
  Screen s;
  Responder responder;
  // The responder lives on the stack, so the shared pointer gets a deleter that does nothing.
  auto target = std::shared_ptr<Responder>(&responder, [](Responder*) {});
  s.button->addTarget(target, "pressed:", UIControlEventTouchUpInside);
  // A view's id is its address as an integer, so it is meaningful only while the view lives.
  const auto id = reinterpret_cast<std::uintptr_t>(s.button.get());
  EXPECT_TRUE(kestrova::display::tap(id));
  EXPECT_EQ(responder.presses, 1);

  auto cover = std::make_shared<UIWindow>();  // another window over it takes the touch
  cover->setWindowLevel(UIWindowLevelAlert);
  cover->makeKeyAndVisible();
  // The button still exists, but the touch at its place now lands on the cover, so the tap is
  // refused and the count stays at 1.
  EXPECT_FALSE(kestrova::display::tap(id));
  EXPECT_FALSE(kestrova::display::tap(12345));  // no such view
  EXPECT_EQ(responder.presses, 1);
}

TEST_F(Display, TheBackendsOpenerGetsOnlyWellFormedAddressesThatAreNotFiles) {
  std::vector<std::string> opened;
  kestrova::display::setURLOpener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  auto& app = UIApplication::sharedApplication();
  EXPECT_TRUE(app.openURL("https://example.com/a?b=1"));
  app.openURL("file:///etc/passwd");  // accepted as an address, never handed over
  EXPECT_FALSE(app.openURL("not an address"));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a?b=1"}));
  // The request log is wider than what the opener saw: it keeps the file address and the malformed
  // one too, in the order they were asked for.
  EXPECT_EQ(kestrova::display::requestedURLs(),
            (std::vector<std::string>{"https://example.com/a?b=1", "file:///etc/passwd",
                                      "not an address"}));
  // A well-formed address is not enough for success: the opener's own result decides what openURL
  // returns.
  kestrova::display::setURLOpener([](const std::string&) { return false; });  // could not start
  EXPECT_FALSE(app.openURL("https://example.com/"));
  // The opener is set outside the fixture, so it is removed here to keep it from later tests.
  kestrova::display::setURLOpener(nullptr);
}
