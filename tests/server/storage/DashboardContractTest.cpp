// The storage the dashboard adds, under the same contract on both backends: owners, rules moved
// and changed in place, accounts, sessions and failed sign-ins. Each check runs on SQLite (its
// own case) and on a PostgreSQL server the test starts itself (one case, a database per check).

#include <gtest/gtest.h>

#include "server/Postgres.hpp"
#include "server/storage/Contract.hpp"
#include "storage/Storage.hpp"
#include "support/Support.hpp"

using namespace kestrova::server;

namespace {

// Each check drives an abstract Storage from an empty store, so one function body states the
// behaviour for both backends. The kChecks table pairs the functions with names: the parameterized
// SQLite suite turns each entry into a test case, while the PostgreSQL test hands the whole table
// to one helper. Inside a check the steps build on one another, since ids, rule order and audit
// entries left by one block are what later assertions read. Rule edits are made as kAlice, which
// lets the audit assertions pick them out by actor.
const Actor kAlice{"account alice"};

// Only the version text varies between these rules, so it doubles as the label by which order()
// tells them apart.
RuleDefinition rule(const std::string& versions) {
  RuleDefinition d;
  d.versions = versions;
  d.frozen = true;
  d.ui = R"({"type":"view"})";
  return d;
}

// Gives the version texts in listing order and checks on the way that positions run 1, 2, 3
// without gaps. Before the push, size() + 1 is the position the current rule must have.
std::vector<std::string> order(Storage& s, std::int64_t appId) {
  std::vector<std::string> out;
  for (const Rule& r : s.listRules(appId)) {
    EXPECT_EQ(r.position, static_cast<std::int64_t>(out.size() + 1));
    out.push_back(r.versions);
  }
  return out;
}

void ownersAndRulesInPlace(Storage& s) {
  Account alice = s.createAccount("alice", "$argon2id$hash", false, {"cli"});
  App owned = s.createApp("com.example.a", "A", "h", kAlice, alice.id);
  EXPECT_EQ(owned.owner, alice.id);
  EXPECT_EQ(s.findApp("com.example.a")->owner, alice.id);
  // With the last argument left out the app has no owner, which the next check reads back as an
  // empty optional.
  App loose = s.createApp("com.example.b", "B", "h", {"cli"});
  EXPECT_FALSE(s.findApp("com.example.b")->owner);
  EXPECT_TRUE(s.setOwner("com.example.b", alice.id, {"cli"}));
  EXPECT_EQ(s.findApp("com.example.b")->owner, alice.id);
  EXPECT_TRUE(s.setOwner("com.example.b", std::nullopt, {"cli"}));
  EXPECT_FALSE(s.findApp("com.example.b")->owner);
  EXPECT_FALSE(s.setOwner("com.example.none", alice.id, {"cli"}));

  std::vector<std::int64_t> ids;
  // Position 0 adds at the end: the first move below finds 1, 2, 3 still in insertion order.
  for (const char* v : {"1", "2", "3", "4"})
    ids.push_back(s.addRule(owned.id, rule(v), 0, kAlice).id);
  // A rule in a second app, there to show that renumbering one app's rules leaves another's alone.
  s.addRule(loose.id, rule("other"), 0, kAlice);
  EXPECT_TRUE(s.moveRule(ids[3], 1, kAlice));
  EXPECT_EQ(order(s, owned.id), (std::vector<std::string>{"4", "1", "2", "3"}));
  // The target counts places after the rule is taken out: 4,1,2,3 without "4" is 1,2,3, and
  // putting it back at place 3 gives 1,2,4,3.
  EXPECT_TRUE(s.moveRule(ids[3], 3, kAlice));
  EXPECT_EQ(order(s, owned.id), (std::vector<std::string>{"1", "2", "4", "3"}));
  EXPECT_TRUE(s.moveRule(ids[0], 99, kAlice));  // past the end: last
  EXPECT_EQ(order(s, owned.id), (std::vector<std::string>{"2", "4", "3", "1"}));
  // A move that changes nothing still succeeds, and it is one of the four "rule.move" entries
  // counted below.
  EXPECT_TRUE(s.moveRule(ids[2], 3, kAlice));  // where it is
  EXPECT_EQ(order(s, owned.id), (std::vector<std::string>{"2", "4", "3", "1"}));
  EXPECT_FALSE(s.moveRule(123456, 1, kAlice));
  EXPECT_EQ(order(s, loose.id), (std::vector<std::string>{"other"}));

  RuleDefinition changed;
  changed.versions = ">= 3.0 < 3.1";
  changed.builds = "> 100";
  changed.startsAt = 1900000000;
  changed.frozen = true;
  // Accented letters, a check mark and single quotes must come back unchanged from either
  // database.
  changed.ui = R"({"type":"popup","title":{"text":"Ünïcode ✓ 'quoted'"}})";
  changed.askFonts = true;
  EXPECT_TRUE(s.replaceRule(ids[2], changed, kAlice));
  EXPECT_FALSE(s.replaceRule(123456, changed, kAlice));
  // ids[2] is the rule labelled "3", third in the order 2,4,3,1, hence index 2. Replacing the
  // definition must keep both id and position.
  const Rule read = s.listRules(owned.id)[2];
  EXPECT_EQ(read.id, ids[2]);
  EXPECT_EQ(read.position, 3);
  EXPECT_EQ(read.versions, changed.versions);
  EXPECT_EQ(read.builds, changed.builds);
  EXPECT_EQ(read.startsAt, changed.startsAt);
  EXPECT_EQ(read.ui, changed.ui);
  EXPECT_TRUE(read.askFonts);
  // Never set in the replacement, so it would show a mix-up between the two flags.
  EXPECT_FALSE(read.askIcon);

  std::vector<std::string> actions;
  for (const AuditEntry& e : s.audit("com.example.a", 100))
    if (e.actor == kAlice.who) actions.push_back(e.action);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "rule.move"), 4);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "rule.change"), 1);
  // The log lists the newest entry first, so a limit of 1 gives the replacement, whose detail
  // carries the new version range.
  EXPECT_NE(s.audit("com.example.a", 1)[0].detail.find("3.1"), std::string::npos);
}

void accountsSessionsAndFailures(Storage& s) {
  EXPECT_FALSE(s.findAccount("alice"));
  Account alice = s.createAccount("alice", "$argon2id$one", true, {"cli"});
  Account bob = s.createAccount("bob", "$argon2id$two", false, {"cli"});
  // Names are unique. The refused call must leave the first hash in place, which the next line
  // checks.
  EXPECT_THROW(s.createAccount("alice", "x", false, {"cli"}), StorageConflict);
  EXPECT_EQ(s.findAccount("alice")->passwordHash, "$argon2id$one");
  EXPECT_TRUE(s.findAccount("alice")->admin);
  EXPECT_FALSE(s.accountById(bob.id)->admin);
  EXPECT_EQ(s.accountById(bob.id)->name, "bob");
  // The quotes belong to the name being looked up; an account found here would mean they had been
  // read as SQL.
  EXPECT_FALSE(s.findAccount("alice' OR '1'='1"));
  ASSERT_EQ(s.listAccounts().size(), 2u);
  EXPECT_EQ(s.listAccounts()[0].name, "alice");
  EXPECT_TRUE(s.setPassword(bob.id, "$argon2id$three", {"cli"}));
  EXPECT_EQ(s.findAccount("bob")->passwordHash, "$argon2id$three");
  EXPECT_FALSE(s.setPassword(123456, "x", {"cli"}));
  std::vector<std::string> actions;
  for (const AuditEntry& e : s.audit("", 10))
    actions.push_back(e.action);
  // Newest first. Neither the refused duplicate nor the password change for an unknown id leaves
  // an entry.
  EXPECT_EQ(actions, (std::vector<std::string>{"account.password", "account.add", "account.add"}));
  for (const AuditEntry& e : s.audit("", 10))
    EXPECT_EQ(e.detail.find("$argon2id$"), std::string::npos) << "no hash in the audit log";

  const std::int64_t now = 1900000000;
  s.createSession({"hash-1", alice.id, "csrf-1", now, now + 3600});
  s.createSession({"hash-2", alice.id, "csrf-2", now, now + 10});
  s.createSession({"hash-3", bob.id, "csrf-3", now, now + 3600});
  // The first field identifies the session across accounts, so even another account cannot reuse
  // it.
  EXPECT_THROW(s.createSession({"hash-1", bob.id, "x", now, now + 1}), StorageConflict);
  auto found = s.findSession("hash-1", now + 5);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->accountId, alice.id);
  EXPECT_EQ(found->csrfToken, "csrf-1");
  EXPECT_EQ(found->expiresAt, now + 3600);
  EXPECT_TRUE(s.findSession("hash-2", now + 5));
  // The expiry second itself is already too late: the session is found at now + 5 but no longer at
  // now + 10.
  EXPECT_FALSE(s.findSession("hash-2", now + 10)) << "expired";
  EXPECT_FALSE(s.findSession("hash-none", now));
  s.removeSession("hash-1");
  EXPECT_FALSE(s.findSession("hash-1", now));
  s.createSession({"hash-4", alice.id, "csrf-4", now, now + 3600});
  s.removeSessions(alice.id);
  EXPECT_FALSE(s.findSession("hash-4", now));
  EXPECT_TRUE(s.findSession("hash-3", now)) << "another account's session stays";

  EXPECT_EQ(s.signInFailures("alice", now - 900), 0);
  for (int i = 0; i < 3; ++i)
    s.noteSignInFailure("alice", now - 1000 + i * 400);  // -1000, -600, -200
  s.noteSignInFailure("nobody at all", now);
  // The second argument is the start of the window: of -1000, -600 and -200, only the last two
  // fall after -900.
  EXPECT_EQ(s.signInFailures("alice", now - 900), 2);
  EXPECT_EQ(s.signInFailures("alice", now - 2000), 3);
  // Failures are counted by the name typed in, whether or not such an account exists.
  EXPECT_EQ(s.signInFailures("nobody at all", now - 900), 1);
  // Noting one drops those older than a day.
  s.noteSignInFailure("bob", now + 86400 - 500);
  // Bob's failure at now + 86400 - 500 puts the one-day limit at now - 500, so -1000 and -600 are
  // gone and -200 stays. Counting from 0 shows that they were deleted and not just outside the
  // window.
  EXPECT_EQ(s.signInFailures("alice", 0), 1);
  s.clearSignInFailures("alice");
  EXPECT_EQ(s.signInFailures("alice", 0), 0);
  EXPECT_EQ(s.signInFailures("bob", 0), 1);
}

using contract::Check;

// Both backends read this table, so a check added here runs on each of them.
const Check kChecks[] = {
    {"OwnersAndRulesInPlace", ownersAndRulesInPlace},
    {"AccountsSessionsAndFailures", accountsSessionsAndFailures},
};

class SQLiteDashboardContract : public testing::TestWithParam<Check> {};

TEST_P(SQLiteDashboardContract, Holds) {
  contract::runOnSQLite(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Storage, SQLiteDashboardContract, testing::ValuesIn(kChecks),
                         contract::checkName);

TEST(PostgresDashboardContract, EveryCheckHoldsOnARealServer) {
  // Missing binaries skip the test, but an installed server that does not start fails it.
  if (server_testing::postgresBinaries().empty())
    GTEST_SKIP() << "PostgreSQL is not installed (scripts/setup.sh installs it)";
  server_testing::PostgresServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  ASSERT_NO_FATAL_FAILURE(contract::runOnPostgres(server, kChecks, "dashboard_"));
}

}  // namespace
