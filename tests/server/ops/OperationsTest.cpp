// The operations layer over real SQLite storage: an account reaches its own apps alone and
// finds every other one missing (and changes nothing), operators reach every app, input is
// validated once with the field it concerns, a rule's problems come in order, and a font list
// is checked and read back within its limits.

#include <gtest/gtest.h>

#include <functional>

#include "ops/Operations.hpp"
#include "platform/foundation/JSON.hpp"
#include "support/Support.hpp"

using namespace kestrova::server;
using ops::Caller;
using ops::ErrorKind;
using testing_support::TempDir;

namespace {

RuleInput frozenAlert(const std::string& versions) {
  RuleInput input;
  input.versions = versions;
  input.configuration = *platform::JSONSerialization::read(
      R"({"frozen":true,"ui":{"type":"popup","title":{"text":"Update"}}})", nullptr);
  return input;
}

class Operations : public testing::Test {
 protected:
  void SetUp() override {
    storage = openStorage((dir / "service.db").string());
    ops = std::make_unique<ops::Operations>(*storage, [this] { ++flushes; });
    alice = storage->createAccount("alice", "hash", false, Actor{"test"});
    bob = storage->createAccount("bob", "hash", false, Actor{"test"});
    auto made = ops->createApp(Caller::accountOf(alice), "com.alice.app", "Alice's");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->app.owner, alice.id);
    auto rule =
        ops->addRule(Caller::accountOf(alice), "com.alice.app", {frozenAlert("< 2"), 0, {}});
    ASSERT_TRUE(rule) << rule.error().text;
    ruleId = rule->id;
    storage->storeFonts(made->app.id, {"1.0", R"(["Helvetica"])", 100});
    storage->storeIcon(made->app.id, {"1.0", "\x89PNG\r\n\x1a\n", 100});
  }

  // What the storage holds that an operation could change.
  std::string state() {
    std::string out;
    for (const App& a : storage->listApps()) {
      out += a.bundleId + " " + a.keyHash + " " + std::to_string(a.owner.value_or(0)) + "\n";
      for (const Rule& r : storage->listRules(a.id))
        out += std::to_string(r.id) + " " + std::to_string(r.position) + " " + r.versions + r.ui +
               "\n";
    }
    for (const AuditEntry& e : storage->audit("", 1000))
      out += e.actor + " " + e.action + " " + e.detail + "\n";
    return out;
  }

  TempDir dir;
  std::unique_ptr<Storage> storage;
  std::unique_ptr<ops::Operations> ops;
  Account alice, bob;
  std::int64_t ruleId = 0;
  int flushes = 0;
};

TEST_F(Operations, AnotherAccountFindsTheAppMissingAndChangesNothing) {
  const std::string bundle = "com.alice.app";
  const ops::RuleChange change{frozenAlert("*"), 0, {}};
  // Each operation as the caller asks it; its error when refused.
  struct Case {
    const char* what;
    std::function<std::optional<ops::Error>(const Caller&)> run;
  };
  auto error = [](const auto& result) -> std::optional<ops::Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  const Case cases[] = {
      {"app", [&](const Caller& c) { return error(ops->app(c, bundle)); }},
      {"rules", [&](const Caller& c) { return error(ops->rules(c, bundle)); }},
      {"rule", [&](const Caller& c) { return error(ops->rule(c, bundle, ruleId)); }},
      {"report", [&](const Caller& c) { return error(ops->report(c, bundle)); }},
      {"fonts", [&](const Caller& c) { return error(ops->fonts(c, bundle)); }},
      {"icon", [&](const Caller& c) { return error(ops->icon(c, bundle)); }},
      {"audit", [&](const Caller& c) { return error(ops->audit(c, bundle, 10)); }},
      {"add rule", [&](const Caller& c) { return error(ops->addRule(c, bundle, change)); }},
      {"replace rule",
       [&](const Caller& c) { return error(ops->replaceRule(c, bundle, ruleId, change)); }},
      {"move rule", [&](const Caller& c) { return error(ops->moveRule(c, bundle, ruleId, 1)); }},
      {"remove rule", [&](const Caller& c) { return error(ops->removeRule(c, ruleId, bundle)); }},
      {"remove rule by id", [&](const Caller& c) { return error(ops->removeRule(c, ruleId)); }},
      {"rotate key", [&](const Caller& c) { return error(ops->rotateKey(c, bundle)); }},
      {"set owner", [&](const Caller& c) { return error(ops->setOwner(c, bundle, c.account)); }},
      {"remove app", [&](const Caller& c) { return error(ops->removeApp(c, bundle)); }},
  };
  const std::string before = state();
  for (const Caller& intruder : {Caller::accountOf(bob), [&] {
                                   Account admin = bob;
                                   admin.admin = true;  // an administrator owns no more apps
                                   return Caller::accountOf(admin);
                                 }()}) {
    for (const Case& c : cases) {
      auto refused = c.run(intruder);
      ASSERT_TRUE(refused) << c.what;
      EXPECT_EQ(refused->kind, ErrorKind::NotFound) << c.what;
      EXPECT_TRUE(refused->text == "no app com.alice.app" ||
                  refused->text == "no rule " + std::to_string(ruleId))
          << c.what << ": " << refused->text;
    }
  }
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(ops->listApps(Caller::accountOf(bob)).empty());
  ASSERT_TRUE(ops->audit(Caller::accountOf(bob), "", 100));
  EXPECT_TRUE(ops->audit(Caller::accountOf(bob), "", 100)->empty());

  // The owner and an operator reach it; the operator's change is audited under its name.
  EXPECT_TRUE(ops->rules(Caller::accountOf(alice), bundle));
  const Caller cli = Caller::operatorNamed("cli");
  EXPECT_EQ(ops->listApps(cli).size(), 1u);
  ASSERT_TRUE(ops->moveRule(cli, bundle, ruleId, 1));
  ASSERT_TRUE(ops->removeRule(cli, ruleId));
  EXPECT_EQ(storage->audit(bundle, 1).at(0).actor, "cli");
  EXPECT_EQ(storage->audit(bundle, 1).at(0).action, "rule.remove");
}

TEST_F(Operations, AppInputIsValidatedOnceWithTheFieldItConcerns) {
  const Caller cli = Caller::operatorNamed("cli");
  struct Case {
    std::string bundle, name;
    const char* field;
  };
  const Case refused[] = {
      {"", "x", "bundle_id"},
      {std::string(256, 'a'), "x", "bundle_id"},
      {"com.example/../x", "x", "bundle_id"},
      {"com.example app", "x", "bundle_id"},
      {"com.example.é", "x", "bundle_id"},
      {"com.example.a", std::string(201, 'n'), "name"},
      {"com.example.a", "bad \xff UTF-8", "name"},
  };
  for (const Case& c : refused) {
    auto r = ops->createApp(cli, c.bundle, c.name);
    ASSERT_FALSE(r) << c.bundle;
    EXPECT_EQ(r.error().kind, ErrorKind::Invalid) << c.bundle;
    EXPECT_EQ(r.error().field, c.field) << c.bundle;
  }
  auto made = ops->createApp(cli, std::string(255, 'a'), "");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->app.name, std::string(255, 'a')) << "an empty name is the bundle id";
  EXPECT_FALSE(made->app.owner) << "an operator's app has no owner";
  EXPECT_EQ(made->key.rfind("kst_", 0), 0u);
  auto again = ops->createApp(Caller::accountOf(bob), "com.alice.app", "Mine");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::Conflict);
  EXPECT_EQ(again.error().text, "an app com.alice.app exists already");
}

TEST_F(Operations, ARuleIsRefusedWithEveryProblemInOrderAndFontsAreChecked) {
  const Caller owner = Caller::accountOf(alice);
  ops::RuleChange change{frozenAlert("<<"), -1, {"starts_at: from the front door"}};
  change.input.configuration = *platform::JSONSerialization::read(
      R"({"frozen":true,"ui":{"type":"view","title":{"text":"T","font":{"name":"Nope","size":20}}}})",
      nullptr);
  auto r = ops->addRule(owner, "com.alice.app", change);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Invalid);
  EXPECT_EQ(r.error().field, "rule");
  ASSERT_GE(r.error().problems.size(), 4u);
  EXPECT_EQ(r.error().problems[0], "starts_at: from the front door");
  EXPECT_EQ(r.error().problems[1], "position: a number from 1");
  EXPECT_EQ(r.error().problems[2].rfind("versions \"<<\"", 0), 0u) << r.error().problems[2];
  bool font = false;
  for (const auto& p : r.error().problems)
    font =
        font || p.find("no font the app's devices reported is named \"Nope\"") != std::string::npos;
  EXPECT_TRUE(font) << "the stored font list is what names are checked against";

  // A replacement keeps the rule's place and id.
  auto replaced = ops->replaceRule(owner, "com.alice.app", ruleId, {frozenAlert(">= 3"), 0, {}});
  ASSERT_TRUE(replaced) << replaced.error().text;
  EXPECT_EQ(replaced->id, ruleId);
  EXPECT_EQ(replaced->versions, ">= 3");
  EXPECT_EQ(storage->listRules(replaced->appId).at(0).versions, ">= 3");
  auto gone = ops->replaceRule(owner, "com.alice.app", ruleId + 100, {frozenAlert("*"), 0, {}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().field, "rule");

  // The report writes the gathered counts first.
  ASSERT_TRUE(ops->report(owner, "com.alice.app"));
  EXPECT_EQ(flushes, 1);
}

TEST(FontList, UploadsAreCheckedAndStoredListsReadWithinTheLimits) {
  using ops::FontListCheck;
  auto check = [](const std::string& json) {
    auto v = platform::JSONSerialization::read(json, nullptr);
    return ops::checkFontList(v ? &*v : nullptr);
  };
  std::string many = "[";
  for (std::size_t i = 0; i <= ops::kMaxFonts; ++i)
    many += std::string(i ? "," : "") + "\"f\"";
  many += "]";
  const std::string longest = "\"" + std::string(ops::kMaxFontName, 'x') + "\"";
  EXPECT_EQ(ops::checkFontList(nullptr), FontListCheck::NotAList);
  EXPECT_EQ(check(R"({"a":1})"), FontListCheck::NotAList);
  EXPECT_EQ(check(many), FontListCheck::NotAList);
  EXPECT_EQ(check(R"(["a",1])"), FontListCheck::BadName);
  EXPECT_EQ(check("[\"" + std::string(ops::kMaxFontName + 1, 'x') + "\"]"), FontListCheck::BadName);
  EXPECT_EQ(check("[" + longest + ",\"Helvetica\",\"\"]"), FontListCheck::Ok);
  platform::Value badUTF8(platform::Array{platform::Value(std::string("\xff\xfe"))});
  EXPECT_EQ(ops::checkFontList(&badUTF8), FontListCheck::BadName);

  // A stored list is read as far as it holds good names.
  EXPECT_EQ(ops::decodeFontList(R"(["A",2,null,"B",{"c":1}])"),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(ops::decodeFontList("not json").empty());
  EXPECT_TRUE(ops::decodeFontList(R"({"fonts":["A"]})").empty());
  EXPECT_TRUE(ops::decodeFontList("[\"\xff\"]").empty());
  EXPECT_EQ(ops::decodeFontList(many).size(), ops::kMaxFonts);
}

}  // namespace
