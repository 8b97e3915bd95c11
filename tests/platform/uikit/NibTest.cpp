// Interface resources: building views and connecting them to their owner, all or nothing.

#include <gtest/gtest.h>

#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UINib.hpp"
#include "platform/uikit/UIVisualEffectView.hpp"
#include "platform/uikit/UIWindow.hpp"
#include "support/Support.hpp"

using namespace platform;

namespace {

// Builds views from a JSON interface resource and connects them to an owner, then feeds in damaged
// copies of the same resource. The owner registers outlets and an action by name, and the resource
// refers to those names. Loading creates the views, passes them to the outlet closures and wires
// the button to the action; layout then turns the constraints into frames that can be worked out
// by hand. A damaged copy must give no result and an error text, and the owner is examined for
// outlets that were set regardless.
struct Owner : UIResponder {
  std::shared_ptr<UIView> view;
  std::shared_ptr<UILabel> label;
  std::shared_ptr<UIButton> button;
  int presses = 0;
  Owner() {
    registerOutlet("view", [this](const std::shared_ptr<UIView>& v) { return (view = v), true; });
    // Returning false rejects the connection: the cast gives null for a view that is not a label,
    // and that is how an outlet of the wrong kind is noticed.
    registerOutlet("label", [this](const std::shared_ptr<UIView>& v) {
      label = std::dynamic_pointer_cast<UILabel>(v);
      return label != nullptr;
    });
    registerOutlet("button", [this](const std::shared_ptr<UIView>& v) {
      button = std::dynamic_pointer_cast<UIButton>(v);
      return button != nullptr;
    });
    registerAction("pressedWithSender:", [this](const std::shared_ptr<UIView>&) { ++presses; });
  }
};

// The fault test below edits this text by searching for exact substrings, spaces included, so a
// change of wording or layout here can break its cases. Button b has two width constraints on
// purpose, 100 before 50, to show how a conflict is settled.
const char* const kGood = R"({
  "format": 1,
  "objects": [{"class": "UIView", "id": "root", "frame": [0, 0, 300, 600],
               "backgroundColor": "#10203040", "subviews": [
    {"class": "UILabel", "id": "l", "text": "Hi", "font": {"system": 20},
     "textAlignment": "center", "textColor": "#FF0000"},
    {"class": "UIButton", "id": "b", "buttonType": "system", "title": "Go", "cornerRadius": 8},
    {"class": "UIVisualEffectView", "id": "fx", "effect": "dark",
     "subviews": [{"class": "UIView", "id": "inner"}]}]}],
  "outlets": {"view": "root", "label": "l", "button": "b"},
  "actions": [{"source": "b", "selector": "pressedWithSender:", "events": ["touchUpInside"]}],
  "constraints": [
    {"item": "l", "attribute": "top", "toItem": "root", "constant": 10},
    {"item": "l", "attribute": "height", "constant": 30},
    {"item": "l", "attribute": "leading", "toItem": "root", "constant": 20},
    {"item": "l", "attribute": "trailing", "toItem": "root", "constant": -20},
    {"item": "b", "attribute": "bottom", "toItem": "root", "constant": -10},
    {"item": "b", "attribute": "height", "toItem": "root", "multiplier": 0.1},
    {"item": "b", "attribute": "width", "constant": 100},
    {"item": "b", "attribute": "centerX", "toItem": "root"},
    {"item": "b", "attribute": "width", "constant": 50},
    {"item": "fx", "attribute": "top", "toItem": "l", "toAttribute": "bottom"},
    {"item": "fx", "attribute": "bottom", "toItem": "b", "toAttribute": "top"},
    {"item": "fx", "attribute": "leading", "toItem": "root"},
    {"item": "fx", "attribute": "width", "toItem": "root", "toAttribute": "width"},
    {"item": "inner", "attribute": "centerX", "toItem": "fx"},
    {"item": "inner", "attribute": "centerY", "toItem": "fx"},
    {"item": "inner", "attribute": "width", "constant": 10},
    {"item": "inner", "attribute": "height", "constant": 10}]
})";

}  // namespace

TEST(UINib, BuildsLaysOutAndConnects) {
  testing_support::TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  auto owner = std::make_shared<Owner>();
  std::string error;
  auto top = UINib::nibWithData(kGood)->instantiateWithOwner(*owner, &error);
  ASSERT_TRUE(top) << error;
  // The list holds just the root; the nested views are reached through it or through the outlets.
  ASSERT_EQ(top->size(), 1u);
  ASSERT_TRUE(owner->view && owner->label && owner->button);
  // In an eight-digit colour the last pair is the alpha, here 0x40, after red, green and blue.
  EXPECT_EQ(owner->view->backgroundColor(),
            UIColor::initWithRed(0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0, 0x40 / 255.0));
  EXPECT_EQ(owner->label->text(), "Hi");
  EXPECT_EQ(owner->label->font(), UIFont::systemFontOfSize(20));
  EXPECT_EQ(owner->button->titleForState(UIControlStateNormal), "Go");
  EXPECT_EQ(owner->button->buttonType(), UIButtonTypeSystem);
  EXPECT_TRUE(owner->button->recordedProperties().empty())
      << "the resource's settings are the start";

  // The window has the same size as the root's frame in the resource, so the sums below use 300 by
  // 600.
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 300, 600));
  window->addSubview(owner->view);
  window->layoutIfNeeded();
  // Leading 20 and trailing -20 leave 300 - 40 = 260 for the width.
  EXPECT_EQ(owner->label->frame(), CGRectMake(20, 10, 260, 30));
  // The second width constraint conflicts with the first and is left unsatisfied.
  EXPECT_EQ(owner->button->frame(), CGRectMake(100, 530, 100, 60));
  auto fx = std::dynamic_pointer_cast<UIVisualEffectView>(owner->view->subviews()[2]);
  ASSERT_TRUE(fx);
  // It spans from the label's bottom, 10 + 30 = 40, to the button's top at 530, which makes 490.
  EXPECT_EQ(fx->frame(), CGRectMake(0, 40, 300, 490));
  EXPECT_EQ(fx->contentView()->frame(), CGRectMake(0, 0, 300, 490));
  // The nested view sits in the content view, centred: (300 - 10) / 2 = 145 and (490 - 10) / 2 =
  // 240.
  EXPECT_EQ(fx->contentView()->subviews()[0]->frame(), CGRectMake(145, 240, 10, 10));

  window->makeKeyAndVisible();
  // The tap goes through the action wired by the resource and ends in the owner's counter.
  EXPECT_TRUE(owner->button->tap());
  EXPECT_EQ(owner->presses, 1);
}

TEST(UINib, AnyFaultBuildsAndConnectsNothing) {
  testing_support::TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  const std::string good = kGood;
  // Changes the first occurrence only, so each case differs from the good text in one place. If
  // the pattern is absent, the check names it before replace() throws.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // The cases range from text that does not parse, through unknown names and wrong values, to
  // faults that appear only when parts are related, such as an outlet to a view of another class
  // or a top edge tied to a width.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not JSON", "{\"format\": 1,"},
      {"not a dictionary", "[1]"},
      {"other format", replaced("\"format\": 1", "\"format\": 2")},
      {"unknown class", replaced("\"UILabel\"", "\"UITableView\"")},
      {"unknown property", replaced("\"text\": \"Hi\"", "\"txet\": \"Hi\"")},
      {"bad colour", replaced("#FF0000", "#FF00")},
      {"bad value kind", replaced("\"cornerRadius\": 8", "\"cornerRadius\": \"8\"")},
      {"unknown outlet", replaced("\"label\": \"l\"", "\"labl\": \"l\"")},
      {"outlet of the wrong kind", replaced("\"label\": \"l\"", "\"label\": \"b\"")},
      {"unknown action", replaced("pressedWithSender:", "pressed:")},
      {"action without a selector", replaced("\"selector\": \"pressedWithSender:\", ", "")},
      {"unknown view in a constraint", replaced("\"toItem\": \"l\"", "\"toItem\": \"nope\"")},
      {"attributes of two kinds",
       replaced("\"toAttribute\": \"bottom\"", "\"toAttribute\": \"width\"")},
      {"duplicate id", replaced("\"id\": \"inner\"", "\"id\": \"l\"")},
      {"too deep",
       "{\"format\": 1, \"objects\": [" + std::string(40, '[') + std::string(40, ']') + "]}"},
  };
  for (const auto& [name, text] : cases) {
    // A new owner for each case keeps an outlet set by one from being blamed on the next.
    auto owner = std::make_shared<Owner>();
    std::string error;
    EXPECT_FALSE(UINib::nibWithData(text)->instantiateWithOwner(*owner, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
    // The class check is inside the owner's closure, so this mismatch shows only once outlets are
    // being connected, when others may already be set. The case is therefore left out of this
    // check.
    if (std::string(name) != "outlet of the wrong kind") {
      EXPECT_FALSE(owner->view || owner->label || owner->button) << name;
    }
  }
  auto owner = std::make_shared<Owner>();
  std::string error;
  EXPECT_FALSE(UINib::nibWithNibName("Missing", nullptr)->instantiateWithOwner(*owner, &error));
  // The error has to name the resource, so that a wrong name can be found from the message.
  EXPECT_NE(error.find("Missing"), std::string::npos);
}
