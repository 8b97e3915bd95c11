// From activation to what is on screen, against a service on loopback.

#include <gtest/gtest.h>

#include "platform/uikit/Snapshot.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "restriction/RestrictionManager.hpp"
#include "restriction/UIRestriction.hpp"
#include "support/Support.hpp"

using testing_support::CaptureFd;

namespace {

// A host wired to a service that gives one fixed answer. The order in the constructor matters: the
// handler is in place before the server listens, and the URL can be built only once the port is
// known.
struct Served {
  testing_support::TempDir dir;
  testing_support::LoopbackServer server;
  explicit Served(const std::string& answer) {
    server.answer(200, answer);
    server.start();
    ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
    testing_support::startHost(dir, testing_support::standardInfo());
  }
  // One activation, run until the library is idle.
  void activate() {
    kestrova::host::becomeActive();
    // A failed assertion here returns from activate() only; the test records the failure and
    // carries on.
    ASSERT_TRUE(testing_support::drainIdle());
  }
};

// The visible windows, back to front.
platform::Array windows() {
  // Held in a local since list points into it; the array is copied out before it goes.
  platform::Value screen = platform::snapshotScreen();
  const platform::Value* list = screen.find("windows");
  return list && list->array() ? *list->array() : platform::Array{};
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Resumes one character after each match, so overlapping matches count too: "aa" occurs twice in
  // "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(Decision, AFrozenViewIsShownAndASecondActivationLeavesItAlone) {
  Served s(R"({"frozen":true,"ui":{"type":"view","title":{"text":"Update required"},
              "cancel_button":{"title":{"text":"Later"}}}})");
  // Created once the host has started, so start-up output stays out of the exact comparison below.
  CaptureFd out;
  s.activate();
  EXPECT_TRUE(kestrova::isRestrictionDisplayed);
  EXPECT_EQ(out.text(), "\n[KESTROVA][INFO] View restriction will display\n");
  auto shown = windows();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(*shown[0].find("key"), platform::Value(true));

  s.activate();
  // The second activation still asks the service; it is the display that is skipped, with a
  // message saying so.
  EXPECT_EQ(s.server.requestCount(), 2u);
  EXPECT_EQ(count(out.text(), "Restriction view already displayed"), 1u) << out.text();
  // text() returns everything since the capture began, so the count stays at 1 unless the second
  // activation announced a view again.
  EXPECT_EQ(count(out.text(), "View restriction will display"), 1u);
  EXPECT_EQ(windows().size(), 1u);

  // The user leaves it; the next activation shows it again in a new window.
  ASSERT_TRUE(platform::tapButton("cancelButton"));
  EXPECT_FALSE(kestrova::isRestrictionDisplayed);
  EXPECT_EQ(windows().size(), 0u);
  s.activate();
  EXPECT_TRUE(kestrova::isRestrictionDisplayed);
  // One announcement from the first activation and one from the third; the second added none.
  EXPECT_EQ(count(out.text(), "View restriction will display"), 2u);
}

TEST(Decision, AFrozenPopupIsShownAsAnAlertAndItsActionOpensTheTarget) {
  // Here frozen is the number 1 rather than true, and it must restrict just the same.
  Served s(R"({"frozen":1,"ui":{"type":"popup","title":{"text":"Please update"},
              "message":{"text":"This version is frozen."},
              "action_button":{"target":"https://example.com/app","title":{"text":"Update"}},
              "cancel_button":{"title":{"text":"Later"}}}})");
  CaptureFd out;
  s.activate();
  EXPECT_TRUE(kestrova::isRestrictionDisplayed);
  EXPECT_EQ(out.text(), "\n[KESTROVA][INFO] Alert restriction will display\n");
  auto restriction = kestrova::RestrictionManager::currentRestriction();
  ASSERT_TRUE(restriction);
  EXPECT_EQ(restriction->type, kestrova::UIRestrictionType::popup);
  auto shown = windows();
  ASSERT_EQ(shown.size(), 1u);
  const platform::Value& window = shown[0];
  EXPECT_EQ(*window.find("level"), platform::Value(2001.0));
  auto presented = window.find("presented");
  // Checked before back() is called below, which needs a list that is not empty.
  ASSERT_TRUE(presented && presented->array() && !presented->array()->empty());
  EXPECT_EQ(*presented->array()->back().find("title"), platform::Value("Please update"));

  ASSERT_TRUE(platform::tapAlertAction("Update"));
  EXPECT_FALSE(kestrova::isRestrictionDisplayed);
  // The whole list is compared, so opening the target twice, or opening anything else, fails too.
  EXPECT_EQ(platform::UIApplication::sharedApplication().openedURLs(),
            std::vector<std::string>{"https://example.com/app"});
  // Choosing the action must also take the alert's window away, not just clear the displayed flag.
  EXPECT_EQ(windows().size(), 0u);
}

TEST(Decision, AnActiveVersionShowsNothing) {
  Served s(R"({"frozen":false})");
  CaptureFd out;
  s.activate();
  // The exact match shows that the answer was received and decided on; without it, the two checks
  // below would also pass if the activation had done nothing.
  EXPECT_EQ(out.text(), "\n[KESTROVA][INFO] Active version detected\n");
  EXPECT_FALSE(kestrova::isRestrictionDisplayed);
  EXPECT_EQ(windows().size(), 0u);
}

}  // namespace
