/*
 * Checks how a dictionary becomes a restriction. The factory looks at "type" first: the exact
 * texts "popup" and "view" give a subclass whose models are read from the other keys, and the
 * remaining values tried here give a plain restriction with default models. The constructor tests
 * go round the factory and show that reading the models does not depend on the type. Both groups
 * share one helper that states what a restriction looks like when nothing was read. The display
 * test works on the process-wide flag isRestrictionDisplayed.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "Printers.hpp"
#include "presentation/AlertRestriction.hpp"
#include "presentation/ViewRestriction.hpp"
#include "restriction/UIRestriction.hpp"

using kestrova::AlertRestriction;
using kestrova::UIRestriction;
using kestrova::UIRestrictionType;
using kestrova::ViewRestriction;
using platform::Array;
using platform::Dictionary;
using platform::UIColor;
using platform::UIFont;
using platform::Value;

namespace {

// Dereferences all five models, so it also relies on the rule that an absent model is a default
// object and not null. It cannot tell a dictionary that was not read from one without model keys;
// the caller has to choose input that makes the difference.
void expectDefaultModels(const UIRestriction& r) {
  EXPECT_EQ(r.container->backgroundColor, UIColor::whiteColor());
  EXPECT_EQ(r.container->alpha, 1.0);
  EXPECT_FALSE(r.container->isBlurred);
  for (const auto* label : {r.title.get(), r.message.get()}) {
    EXPECT_EQ(label->text, "");
    EXPECT_EQ(label->textColor, UIColor::blackColor());
    EXPECT_EQ(label->font, UIFont::systemFontOfSize(16));
  }
  for (const auto* button : {r.actionButton.get(), r.cancelButton.get()}) {
    // For buttons, enabled is what separates an absent entry from an empty one: an empty
    // dictionary under the key already makes it true.
    EXPECT_FALSE(button->enabled);
    EXPECT_EQ(button->target, "");
    EXPECT_EQ(button->cornerRadius, 0.0);
  }
}

enum class Made { plain, alert, view };

struct TypeRow {
  const char* name;
  // nullopt leaves the key out altogether, which is a different case from a "type" with an empty
  // text.
  std::optional<Value> type;
  Made made;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TypeRow.
void PrintTo(const TypeRow& row, std::ostream* os) {
  *os << row.name;
}

class MakeRestriction : public ::testing::TestWithParam<TypeRow> {};

TEST_P(MakeRestriction, TypeChoosesTheKind) {
  // Each entry differs from its default: "Closed" against an empty title, black against white, a
  // cancel button against none. A plain result with default models therefore proves that these
  // entries were ignored.
  Dictionary ui = {{"title", Value(Dictionary{{"text", "Closed"}})},
                   {"background", Value(Dictionary{{"color", "#000000"}})},
                   {"cancel_button", Value(Dictionary{})}};
  if (GetParam().type) ui["type"] = *GetParam().type;
  auto r = UIRestriction::makeRestriction(ui);
  // Has to stop the test on null, since the following lines dereference r.
  ASSERT_NE(r, nullptr);
  switch (GetParam().made) {
    case Made::plain:
      // typeid compares the exact dynamic type. A dynamic_cast to UIRestriction would accept the
      // two subclasses as well.
      EXPECT_EQ(typeid(*r), typeid(UIRestriction));
      EXPECT_EQ(r->type, UIRestrictionType::unknown);
      expectDefaultModels(*r);  // nothing else of the dictionary is read
      break;
    case Made::alert:
      EXPECT_EQ(typeid(*r), typeid(AlertRestriction));
      EXPECT_EQ(r->type, UIRestrictionType::popup);
      EXPECT_EQ(static_cast<AlertRestriction&>(*r).alert, nullptr);
      break;
    case Made::view:
      EXPECT_EQ(typeid(*r), typeid(ViewRestriction));
      EXPECT_EQ(r->type, UIRestrictionType::view);
      // The factory builds the object and shows nothing; the controller is filled in by display().
      EXPECT_EQ(static_cast<ViewRestriction&>(*r).controller, nullptr);
      break;
  }
  if (GetParam().made != Made::plain) {
    EXPECT_EQ(r->title->text, "Closed");
    EXPECT_EQ(r->container->backgroundColor, UIColor::blackColor());
    EXPECT_TRUE(r->cancelButton->enabled);
    EXPECT_FALSE(r->actionButton->enabled);
  }
}

// The match is exact, without case folding or trimming: "Popup", "VIEW" and " view" all give the
// plain kind. A list holding "popup" is not searched either. The row names become part of the test
// names, so they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, MakeRestriction,
                         ::testing::Values(TypeRow{"Popup", Value("popup"), Made::alert},
                                           TypeRow{"View", Value("view"), Made::view},
                                           TypeRow{"CapitalPopup", Value("Popup"), Made::plain},
                                           TypeRow{"UpperView", Value("VIEW"), Made::plain},
                                           TypeRow{"PaddedView", Value(" view"), Made::plain},
                                           TypeRow{"OtherText", Value("alert"), Made::plain},
                                           TypeRow{"EmptyText", Value(""), Made::plain},
                                           TypeRow{"Number", Value(1), Made::plain},
                                           TypeRow{"List", Value(Array{"popup"}), Made::plain},
                                           TypeRow{"Absent", std::nullopt, Made::plain}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MakeRestriction, EmptyDictionaryGivesAPlainRestriction) {
  auto r = UIRestriction::makeRestriction({});
  EXPECT_EQ(typeid(*r), typeid(UIRestriction));
  expectDefaultModels(*r);
}

TEST(MakeRestriction, ViewAloneHasEveryModelAtItsDefault) {
  // With a known type the dictionary is read, but there is nothing else in it, so the result has
  // the kind of a screen and the models of a plain restriction, both buttons disabled.
  auto r = UIRestriction::makeRestriction({{"type", "view"}});
  EXPECT_EQ(typeid(*r), typeid(ViewRestriction));
  expectDefaultModels(*r);
}

TEST(MakeRestriction, PopupWithTitleAndCancelButtonOnly) {
  auto r = UIRestriction::makeRestriction(
      {{"type", "popup"},
       {"title", Value(Dictionary{{"text", "Update needed"}, {"color", "#ff0000"}})},
       {"cancel_button", Value(Dictionary{{"title", Value(Dictionary{{"text", "Later"}})}})}});
  EXPECT_EQ(typeid(*r), typeid(AlertRestriction));
  EXPECT_EQ(r->title->text, "Update needed");
  EXPECT_EQ(r->title->textColor, UIColor::initWithRed(1, 0, 0, 1));
  EXPECT_EQ(r->message->text, "");
  EXPECT_FALSE(r->actionButton->enabled);
  EXPECT_TRUE(r->cancelButton->enabled);
  EXPECT_EQ(r->cancelButton->title->text, "Later");
}

TEST(UIRestrictionFromDictionary, ReadsTheFiveModelsAndNothingElse) {
  const UIRestriction r(Dictionary{
      {"background", Value(Dictionary{{"blur", true}, {"alpha", "0.8"}})},
      {"title", Value(Dictionary{{"text", "T"}})},
      {"message", Value(Dictionary{{"text", "M"}})},
      {"action_button", Value(Dictionary{{"target", "https://example.com"}})},
      {"cancel_button", Value(Dictionary{})},
      {"type", "popup"},
      {"footer", Value(Dictionary{{"text", "F"}})},
  });
  // The dictionary says "popup", yet the constructor leaves the type unknown.
  EXPECT_EQ(r.type, UIRestrictionType::unknown);
  EXPECT_TRUE(r.container->isBlurred);
  EXPECT_EQ(r.container->alpha, 0.8);
  EXPECT_EQ(r.title->text, "T");
  EXPECT_EQ(r.message->text, "M");
  EXPECT_TRUE(r.actionButton->enabled);
  EXPECT_EQ(r.actionButton->target, "https://example.com");
  EXPECT_TRUE(r.cancelButton->enabled);
  // Compares the pointers, not the texts: title and message must be two objects, or a change to
  // one would show in the other.
  EXPECT_NE(r.title, r.message);
}

TEST(UIRestrictionFromDictionary, ValuesThatAreNotDictionariesCountAsAbsent) {
  // The wrong kinds are text, list, number and boolean. The list under "title" does hold a proper
  // dictionary, which must not be dug out.
  const UIRestriction r(Dictionary{{"background", "#000000"},
                                   {"title", Value(Array{Value(Dictionary{{"text", "T"}})})},
                                   {"message", 1},
                                   {"action_button", "yes"},
                                   {"cancel_button", true}});
  expectDefaultModels(r);
}

TEST(UIRestrictionDisplay, PlainRestrictionShowsNothing) {
  UIRestriction r;
  r.display();
  EXPECT_FALSE(kestrova::isRestrictionDisplayed);
  // The second call starts from true, so the test shows that a plain display() neither sets the
  // flag nor clears it.
  kestrova::isRestrictionDisplayed = true;
  r.display();
  EXPECT_TRUE(kestrova::isRestrictionDisplayed);
}

}  // namespace
