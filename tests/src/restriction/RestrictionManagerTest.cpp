#include <gtest/gtest.h>

#include <typeinfo>

#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "presentation/AlertRestriction.hpp"
#include "presentation/RestrictionViewController.hpp"
#include "presentation/ViewRestriction.hpp"
#include "restriction/RestrictionManager.hpp"
#include "support/Support.hpp"

using kestrova::AlertRestriction;
using kestrova::RestrictionManager;
using kestrova::UIRestriction;
using kestrova::ViewRestriction;
using platform::Array;
using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;
using testing_support::CaptureFd;
using testing_support::TempDir;

namespace {

const std::string kNoConfiguration = "\n[KESTROVA][INFO] No local configuration found\n";
const std::string kActive = "\n[KESTROVA][INFO] Active version detected\n";
const std::string kAlreadyDisplayed = "\n[KESTROVA][INFO] Restriction view already displayed\n";

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

enum class Current { none, plain, alert, view };

Current kindOf(const std::shared_ptr<UIRestriction>& r) {
  if (!r) return Current::none;
  if (typeid(*r) == typeid(AlertRestriction)) return Current::alert;
  if (typeid(*r) == typeid(ViewRestriction)) return Current::view;
  return typeid(*r) == typeid(UIRestriction) ? Current::plain : Current::none;
}

Value popupUI() {
  return Value(Dictionary{{"type", "popup"}});
}

class RestrictionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::startHost(dir, testing_support::standardInfo()); }
  // A save started in the background ends before the state folder goes (it would make it again).
  void TearDown() override { EXPECT_TRUE(testing_support::drainIdle()); }
  static void store(const Value& value, const char* key = RestrictionManager::kConfigurationKey) {
    auto& defaults = UserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults.setObject(value, key));
    ASSERT_TRUE(defaults.synchronize());
  }
  TempDir dir;
};

struct DecisionRow {
  const char* name;
  std::optional<Value> stored;
  std::string log;
  Current current;
};
void PrintTo(const DecisionRow& row, std::ostream* os) {
  *os << row.name;
}

class Decision : public RestrictionManagerTest,
                 public ::testing::WithParamInterface<DecisionRow> {};

TEST_P(Decision, FollowsTheStoredCopy) {
  const DecisionRow& row = GetParam();
  if (row.stored) store(*row.stored);
  std::string log;
  {
    CaptureFd out;
    RestrictionManager::applyStoredConfiguration();
    log = out.text();
  }
  EXPECT_EQ(log, row.log);
  EXPECT_EQ(kindOf(RestrictionManager::currentRestriction()), row.current);
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(kestrova::isRestrictionDisplayed,
            row.current == Current::alert || row.current == Current::view);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Decision,
    ::testing::Values(
        DecisionRow{"NothingStored", std::nullopt, kNoConfiguration, Current::none},
        DecisionRow{"StoredText", Value("frozen"), "", Current::none},
        DecisionRow{"StoredList", Value(Array{Value(Dictionary{{"frozen", true}})}), "",
                    Current::none},
        DecisionRow{"NoFrozen", Value(Dictionary{{"ui", popupUI()}}), kActive, Current::plain},
        DecisionRow{"FrozenText", Value(Dictionary{{"frozen", "true"}, {"ui", popupUI()}}), kActive,
                    Current::plain},
        DecisionRow{"FrozenZero", Value(Dictionary{{"frozen", 0}, {"ui", popupUI()}}), kActive,
                    Current::plain},
        DecisionRow{"FrozenFalse", Value(Dictionary{{"frozen", false}, {"ui", popupUI()}}), kActive,
                    Current::plain},
        DecisionRow{"FrozenWithoutUi", Value(Dictionary{{"frozen", true}}), kActive,
                    Current::plain},
        DecisionRow{"UiList", Value(Dictionary{{"frozen", true}, {"ui", Value(Array{popupUI()})}}),
                    kActive, Current::plain},
        DecisionRow{"UiText", Value(Dictionary{{"frozen", true}, {"ui", "popup"}}), kActive,
                    Current::plain},
        DecisionRow{"FrozenPopup", Value(Dictionary{{"frozen", true}, {"ui", popupUI()}}), "",
                    Current::alert},
        DecisionRow{"FrozenOneView",
                    Value(Dictionary{{"frozen", 1}, {"ui", Value(Dictionary{{"type", "view"}})}}),
                    "", Current::view},
        DecisionRow{
            "FrozenUnknownType",
            Value(Dictionary{{"frozen", 0.5}, {"ui", Value(Dictionary{{"type", "Popup"}})}}), "",
            Current::plain}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RestrictionManagerTest, SaveKeepsTheReplyWithoutNullsAndTheVersionItCameFor) {
  const Dictionary reply = {
      {"frozen", true},
      {"ui", Value(Dictionary{{"type", "popup"},
                              {"title", Value(Dictionary{{"text", "Closed"}, {"color", Value()}})},
                              {"message", Value()}})},
      {"notes", Value(Array{1, Value(), "x"})},
      {"gone", Value()},
  };
  {
    CaptureFd out;
    RestrictionManager::saveConfiguration(reply);
    EXPECT_EQ(out.text(), "");
  }
  const Value kept = Dictionary{
      {"frozen", true},
      {"ui",
       Value(Dictionary{{"type", "popup"}, {"title", Value(Dictionary{{"text", "Closed"}})}})},
      {"notes", Value(Array{1, "x"})},
  };
  // On disk, as the next process will read it, once the background write is done.
  ASSERT_TRUE(testing_support::drainIdle());
  auto file =
      platform::PropertyList::read(testing_support::readFile(UserDefaults::standardDomainPath()));
  ASSERT_TRUE(file);
  EXPECT_EQ(*file->find(RestrictionManager::kConfigurationKey), kept);
  EXPECT_EQ(*file->find(RestrictionManager::kConfigurationVersionKey),
            Value(Dictionary{{"CFBundleShortVersionString", "2.3.0"}, {"CFBundleVersion", "230"}}));

  auto current = RestrictionManager::currentRestriction();
  ASSERT_EQ(kindOf(current), Current::alert);
  EXPECT_EQ(current->title->text, "Closed");
  EXPECT_TRUE(kestrova::isRestrictionDisplayed);
}

TEST_F(RestrictionManagerTest, SaveStoresAReplyWithoutNullsAsReceived) {
  const Dictionary reply = {{"frozen", false},
                            {"needs_app_icon", "true"},
                            {"extra", Value(Dictionary{{"list", Value(Array{1.5, "a"})}})}};
  CaptureFd out;
  RestrictionManager::saveConfiguration(reply);
  EXPECT_EQ(out.text(), kActive);
  EXPECT_EQ(
      UserDefaults::standardUserDefaults().objectForKey(RestrictionManager::kConfigurationKey),
      Value(reply));
  EXPECT_EQ(kindOf(RestrictionManager::currentRestriction()), Current::plain);
}

TEST_F(RestrictionManagerTest, PostedDisplayLooksAgainWhenItRuns) {
  store(Value(Dictionary{{"frozen", true}, {"ui", popupUI()}}));
  CaptureFd out;
  // Two requests before the first posted block has run: one display only.
  RestrictionManager::applyStoredConfiguration();
  RestrictionManager::applyStoredConfiguration();
  EXPECT_EQ(out.text(), "");
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_TRUE(kestrova::isRestrictionDisplayed);
  EXPECT_EQ(count(out.text(), kAlreadyDisplayed), 1u);
  EXPECT_LE(count(out.text(), "Alert restriction will display"), 1u);
}

TEST_F(RestrictionManagerTest, RestrictionShownBeforeThePostedBlockRunsIsLeftAlone) {
  store(Value(Dictionary{{"frozen", true}, {"ui", popupUI()}}));
  CaptureFd out;
  RestrictionManager::applyStoredConfiguration();
  kestrova::isRestrictionDisplayed = true;  // another restriction came on screen meanwhile
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(out.text(), kAlreadyDisplayed);
}

TEST_F(RestrictionManagerTest, RestrictionOnScreenStaysWhenTheNextReplyIsNotFrozen) {
  kestrova::isRestrictionDisplayed = true;
  CaptureFd out;
  RestrictionManager::saveConfiguration({{"frozen", false}});
  EXPECT_EQ(out.text(), kActive + kAlreadyDisplayed);
  EXPECT_EQ(kindOf(RestrictionManager::currentRestriction()), Current::plain);
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(out.text(), kActive + kAlreadyDisplayed);
  EXPECT_TRUE(kestrova::isRestrictionDisplayed);
}

struct VersionRow {
  const char* name;
  std::optional<Value> record;
  bool applied;
};
void PrintTo(const VersionRow& row, std::ostream* os) {
  *os << row.name;
}

// A reply nested deeper than a property-list file allows: it cannot be stored.
Dictionary unstorableReply() {
  Value deep = "leaf";
  for (std::size_t i = 0; i < platform::PropertyList::kMaxDepth; ++i)
    deep = Value(Array{deep});
  return {{"frozen", false}, {"deep", deep}};
}

// A frozen configuration stored earlier, with the version record of the row; the two ways of
// falling back to it (a failed check-in, a reply that cannot be stored) follow the same rule.
class StoredFrozenConfiguration : public RestrictionManagerTest,
                                  public ::testing::WithParamInterface<VersionRow> {
 protected:
  void SetUp() override {
    RestrictionManagerTest::SetUp();
    store(Value(Dictionary{{"frozen", true}, {"ui", popupUI()}}));
    if (GetParam().record) store(*GetParam().record, RestrictionManager::kConfigurationVersionKey);
  }
  void expectApplied(const std::string& log) {
    EXPECT_EQ(log, GetParam().applied ? "" : kNoConfiguration);
    EXPECT_EQ(kindOf(RestrictionManager::currentRestriction()),
              GetParam().applied ? Current::alert : Current::none);
  }
};

TEST_P(StoredFrozenConfiguration, AppliesAfterAFailedCheckInOnlyForTheRunningVersion) {
  CaptureFd out;
  RestrictionManager::applyStoredConfiguration();
  expectApplied(out.text());
}

TEST_P(StoredFrozenConfiguration, AppliesAfterAnUnstorableReplyOnlyForTheRunningVersion) {
  CaptureFd out;
  RestrictionManager::saveConfiguration(unstorableReply());
  expectApplied(out.text());
  EXPECT_EQ(
      UserDefaults::standardUserDefaults().objectForKey(RestrictionManager::kConfigurationKey),
      Value(Dictionary{{"frozen", true}, {"ui", popupUI()}}));
}

Value record(const char* version, const char* build) {
  return Value(Dictionary{{"CFBundleShortVersionString", version}, {"CFBundleVersion", build}});
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoredFrozenConfiguration,
    ::testing::Values(VersionRow{"StoredByAnEarlierRelease", std::nullopt, true},
                      VersionRow{"SameVersionAndBuild", record("2.3.0", "230"), true},
                      VersionRow{"OtherVersion", record("2.2.0", "230"), false},
                      VersionRow{"OtherBuild", record("2.3.0", "229"), false},
                      VersionRow{"RecordWithoutBuild",
                                 Value(Dictionary{{"CFBundleShortVersionString", "2.3.0"}}), false},
                      VersionRow{"RecordNotADictionary", Value("2.3.0"), true}),
    [](const auto& row) { return std::string(row.param.name); });

// A reply nested deeper than a property-list file allows cannot be stored: the configuration
// stored before it stays, and the decision is made from it, not from the reply.
TEST_F(RestrictionManagerTest, AReplyThatCannotBeStoredLeavesTheStoredOneApplied) {
  RestrictionManager::saveConfiguration({{"frozen", true}, {"ui", popupUI()}});
  ASSERT_TRUE(testing_support::drainIdle());
  std::string log;
  {
    CaptureFd out;
    RestrictionManager::saveConfiguration(unstorableReply());
    log = out.text();
  }
  EXPECT_EQ(count(log, kActive), 0u) << log;  // the reply's "not frozen" was not what applied
  EXPECT_EQ(
      UserDefaults::standardUserDefaults().objectForKey(RestrictionManager::kConfigurationKey),
      Value(Dictionary{{"frozen", true}, {"ui", popupUI()}}));
  EXPECT_EQ(kindOf(RestrictionManager::currentRestriction()), Current::alert);
}

// The restriction made ahead from the stored configuration, while the check-in is on its way,
// shows nothing and logs nothing; the answer decides what is shown, as without it.
struct AheadRow {
  const char* name;
  Dictionary answer;
  std::string log;
  Current current;
  std::string title;  // of the screen shown
};
void PrintTo(const AheadRow& row, std::ostream* os) {
  *os << row.name;
}

Value viewUI(const char* title) {
  return Value(Dictionary{{"type", "view"}, {"title", Value(Dictionary{{"text", title}})}});
}

class MadeAhead : public RestrictionManagerTest, public ::testing::WithParamInterface<AheadRow> {};

TEST_P(MadeAhead, ShowsNothingAndTheAnswerDecides) {
  const AheadRow& row = GetParam();
  store(Value(Dictionary{{"frozen", true}, {"ui", viewUI("Update required")}}));
  auto& app = platform::UIApplication::sharedApplication();
  const std::size_t windows = app.windows().size();
  CaptureFd out;
  RestrictionManager::prepareRestriction();
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(kestrova::isRestrictionDisplayed);
  EXPECT_EQ(app.windows().size(), windows);

  RestrictionManager::saveConfiguration(row.answer);
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(out.text(), row.log);
  EXPECT_EQ(kindOf(RestrictionManager::currentRestriction()), row.current);
  if (row.current != Current::view) return;
  auto shown = std::static_pointer_cast<ViewRestriction>(RestrictionManager::currentRestriction());
  ASSERT_TRUE(shown->controller);
  EXPECT_EQ(shown->controller->titleLabel->text(), row.title);
  EXPECT_EQ(shown->controller->window, app.windows().back());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MadeAhead,
    ::testing::Values(AheadRow{"TheSame",
                               {{"frozen", true}, {"ui", viewUI("Update required")}},
                               "\n[KESTROVA][INFO] View restriction will display\n",
                               Current::view,
                               "Update required"},
                      AheadRow{"AnotherTitle",
                               {{"frozen", true}, {"ui", viewUI("Please update")}},
                               "\n[KESTROVA][INFO] View restriction will display\n",
                               Current::view,
                               "Please update"},
                      AheadRow{"NotFrozen",
                               {{"frozen", false}, {"ui", viewUI("Update required")}},
                               kActive,
                               Current::plain,
                               ""},
                      AheadRow{"AnAlert",
                               {{"frozen", true}, {"ui", popupUI()}},
                               "\n[KESTROVA][INFO] Alert restriction will display\n",
                               Current::alert,
                               ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RestrictionManagerTest, SaveAppliesWhatItStoredWhateverTheOldRecordSaid) {
  store(record("1.0", "1"), RestrictionManager::kConfigurationVersionKey);
  RestrictionManager::saveConfiguration({{"frozen", true}, {"ui", popupUI()}});
  EXPECT_EQ(kindOf(RestrictionManager::currentRestriction()), Current::alert);
  EXPECT_EQ(UserDefaults::standardUserDefaults().objectForKey(
                RestrictionManager::kConfigurationVersionKey),
            record("2.3.0", "230"));
}

}  // namespace
