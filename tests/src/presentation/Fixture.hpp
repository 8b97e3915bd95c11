/*
 * Gives presentation tests a running host and ready-made restriction models. SetUp() starts the
 * host on a 375 by 667 point screen, clears the shared display flag, and then puts up a key window
 * with one button whose presses are counted. A test builds its restriction with restriction(),
 * which fills the models through label() and button(), shows it, and compares windows() with
 * hostWindow. The host has to be started before a window is made or a restriction displayed.
 */
#pragma once
// A started host with one window of its own (as a host application has), and restrictions
// whose models are set field by field.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UIViewController.hpp"
#include "platform/uikit/UIWindow.hpp"
#include "restriction/Models.hpp"
#include "restriction/UIRestriction.hpp"
#include "support/Support.hpp"

namespace presentation_test {

// The members are destroyed in reverse order, so the temporary directory, declared first, outlasts
// the window, the button and the target.
struct Host : ::testing::Test {
  testing_support::TempDir dir;
  std::shared_ptr<platform::UIWindow> hostWindow;
  std::shared_ptr<platform::UIButton> hostButton;
  int hostPresses = 0;

  // Turns the button's "tapped:" action into an increment. The counter is captured by reference
  // and must outlive this object; hostPresses is declared before target, so it does.
  struct Target : platform::UIResponder {
    explicit Target(int& count) {
      registerAction("tapped:", [&count](const std::shared_ptr<platform::UIView>&) { ++count; });
    }
  };
  std::shared_ptr<Target> target = std::make_shared<Target>(hostPresses);

  void SetUp() override {
    kestrova::host::Device device;
    // Tests rely on these numbers: full-screen frames, the 667 point height of a modal and the
    // size of rendered pictures all follow from them. They must be set before startHost() receives
    // the device.
    device.screenWidth = 375;
    device.screenHeight = 667;
    testing_support::startHost(dir, testing_support::standardInfo(), device);
    // The flag is global and may still be true from a test that left its restriction on screen.
    kestrova::isRestrictionDisplayed = false;
    hostWindow = std::make_shared<platform::UIWindow>();
    auto root = std::make_shared<platform::UIViewController>();
    hostWindow->setRootViewController(root);
    hostButton = platform::UIButton::buttonWithType(platform::UIButtonTypeSystem);
    // Covers x 100 to 200 and y 300 to 344, near the middle of the screen, where a window laid
    // over the host gets in the way of a tap.
    hostButton->setFrame(platform::CGRectMake(100, 300, 100, 44));
    hostButton->addTarget(target, "tapped:", platform::UIControlEventTouchUpInside);
    root->view()->addSubview(hostButton);
    // Makes the host's window key, so a test can observe it losing and resigning that role.
    hostWindow->makeKeyAndVisible();
  }

  static std::vector<std::shared_ptr<platform::UIWindow>> windows() {
    return platform::UIApplication::sharedApplication().windows();
  }
};

inline std::shared_ptr<kestrova::LabelModel> label(
    std::string text, platform::UIColor color = {0.1, 0.2, 0.3, 1},
    platform::UIFont font = {"DejaVuSans-Bold", "DejaVu Sans", 21, false}) {
  auto m = std::make_shared<kestrova::LabelModel>();
  m->text = std::move(text);
  m->textColor = color;
  m->font = std::move(font);
  return m;
}

// Counts presses, then does what a button model does.
struct CountingButton : kestrova::ButtonModel {
  // Mutable because performAction() is const in the base class and the count has to change inside
  // it.
  mutable int performed = 0;
  void performAction() const override {
    ++performed;
    ButtonModel::performAction();
  }
};

// The title gets its own colour and font, different from the defaults of label(). An empty target
// stands for a button that opens nothing.
inline std::shared_ptr<CountingButton> button(std::string title, bool enabled,
                                              std::string target = "") {
  auto m = std::make_shared<CountingButton>();
  m->title = label(std::move(title), {1, 1, 0, 1}, {"DejaVuSerif", "DejaVu Serif", 19, false});
  m->enabled = enabled;
  m->target = std::move(target);
  m->backgroundColor = {0.5, 0, 0.5, 1};
  m->cornerRadius = 9;
  return m;
}

// Works for a class R that can be default-constructed and has the four model fields set here. The
// action button gets a target and the cancel button none, so with the defaults just the action can
// open a URL.
template <class R>
std::shared_ptr<R> restriction(std::string action = "Update", std::string cancel = "Later",
                               bool actionEnabled = true, bool cancelEnabled = true) {
  auto r = std::make_shared<R>();
  r->title = label("Update required");
  r->message = label("This version is no longer supported.", {0.4, 0.4, 0.4, 1},
                     {"DejaVuSans", "DejaVu Sans", 15, false});
  r->actionButton = button(std::move(action), actionEnabled, "https://example.com/update");
  r->cancelButton = button(std::move(cancel), cancelEnabled);
  return r;
}

}  // namespace presentation_test
