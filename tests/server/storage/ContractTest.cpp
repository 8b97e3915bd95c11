// One contract for both storage backends: every check runs on SQLite (each its own case) and on
// a PostgreSQL server the test starts itself (one case, a fresh database per check).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "server/Postgres.hpp"
#include "server/storage/Contract.hpp"
#include "storage/Storage.hpp"
#include "support/Support.hpp"

using namespace kestrova::server;

namespace {

// Each check is a plain function that takes a Storage it expects to be empty and drives it only
// through that interface, so the same body judges both backends. The functions are gathered in
// kChecks, which feeds a parameterized SQLite suite and a single PostgreSQL test that loops over
// the table. Checks share nothing but kCli and the helpers below, and each gets its own database,
// so they may create the same bundle ids. The later tests skip the table: they stop a server or
// tamper with a database file to see which exception the storage raises.
const Actor kCli{"cli"};

// Sets only the version range, the frozen flag and the UI text; the other fields keep the defaults
// of RuleDefinition, so these rules carry no start time, which rulesKeepTheirOrder relies on.
RuleDefinition frozenRule(const std::string& versions,
                          const std::string& ui = R"({"type":"view"})") {
  RuleDefinition s;
  s.versions = versions;
  s.frozen = true;
  s.ui = ui;
  return s;
}

// Keeps the order listRules returns and does not sort, so a wrong order shows up as a failed
// comparison.
std::vector<std::int64_t> positions(Storage& s, std::int64_t appId) {
  std::vector<std::int64_t> out;
  for (const Rule& r : s.listRules(appId))
    out.push_back(r.position);
  return out;
}

std::vector<std::string> versionsOf(Storage& s, std::int64_t appId) {
  std::vector<std::string> out;
  for (const Rule& r : s.listRules(appId))
    out.push_back(r.versions);
  return out;
}

void appsAndKeys(Storage& s) {
  EXPECT_EQ(s.schemaVersion(), 2);
  EXPECT_FALSE(s.findApp("com.example.a"));
  // The apps are created in the reverse of the expected listing order, so a list in order of
  // creation would fail below.
  App b = s.createApp("com.example.b", "B", "hash-b", kCli);
  App a = s.createApp("com.example.a", "Ä \"quoted\" ' name", "hash-a", kCli);
  EXPECT_NE(a.id, b.id);
  EXPECT_FALSE(a.owner);
  // A bundle id already taken is reported by an exception, and the lookup that follows proves that
  // the first name and key hash were not overwritten.
  EXPECT_THROW(s.createApp("com.example.a", "again", "h", kCli), StorageConflict);
  auto found = s.findApp("com.example.a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Ä \"quoted\" ' name");
  EXPECT_EQ(found->keyHash, "hash-a");
  auto apps = s.listApps();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].bundleId, "com.example.a");
  EXPECT_EQ(apps[1].bundleId, "com.example.b");

  EXPECT_TRUE(s.setKeyHash("com.example.a", "hash-a2", kCli));
  EXPECT_EQ(s.findApp("com.example.a")->keyHash, "hash-a2");
  // Changing or removing an app that does not exist is an ordinary false, not an exception, which
  // is why the second removeApp below also returns false.
  EXPECT_FALSE(s.setKeyHash("com.example.none", "x", kCli));
  EXPECT_TRUE(s.removeApp("com.example.a", kCli));
  EXPECT_FALSE(s.removeApp("com.example.a", kCli));
  EXPECT_FALSE(s.findApp("com.example.a"));
  // Text that would change a statement built by pasting is only ever data.
  EXPECT_FALSE(s.findApp("x' OR '1'='1"));
  EXPECT_EQ(s.listApps().size(), 1u);
}

void rulesKeepTheirOrder(Storage& s) {
  App app = s.createApp("com.example.a", "A", "h", kCli);
  App other = s.createApp("com.example.b", "B", "h", kCli);
  // Position 0 means append; positions count from 1, and inserting at a taken one shifts the rest
  // down. After the first three calls the list is 1.0, < 2.0, < 3.0, and 2.5 at position 3 then
  // pushes < 3.0 to fourth.
  s.addRule(app.id, frozenRule("< 2.0"), 0, kCli);
  s.addRule(app.id, frozenRule("< 3.0"), 0, kCli);
  s.addRule(app.id, frozenRule("1.0"), 1, kCli);   // first
  s.addRule(app.id, frozenRule("2.5"), 3, kCli);   // third
  s.addRule(app.id, frozenRule("9.0"), 99, kCli);  // past the end: appended
  s.addRule(other.id, frozenRule("*"), 0, kCli);
  EXPECT_EQ(versionsOf(s, app.id),
            (std::vector<std::string>{"1.0", "< 2.0", "2.5", "< 3.0", "9.0"}));
  EXPECT_EQ(positions(s, app.id), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

  // Index 2 is the rule 2.5. Removing it must close the gap, so the remaining four are numbered 1
  // to 4 and not 1, 2, 4, 5. The rule of the other app is untouched, since positions are counted
  // per app.
  Rule third = s.listRules(app.id)[2];
  EXPECT_TRUE(s.removeRule(third.id, kCli));
  EXPECT_FALSE(s.removeRule(third.id, kCli));
  EXPECT_EQ(versionsOf(s, app.id), (std::vector<std::string>{"1.0", "< 2.0", "< 3.0", "9.0"}));
  EXPECT_EQ(positions(s, app.id), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(s.listRules(other.id).size(), 1u);

  // Sets each optional part of a rule to something other than what frozenRule gives, so a column
  // that is dropped or swapped on the way to the database is noticed when the rule is read back.
  RuleDefinition full;
  full.versions = ">= 2.3 < 2.3.5";
  full.builds = "> 100";
  full.startsAt = 1900000000;
  full.frozen = false;
  full.ui = "";
  full.askFonts = true;
  full.askIcon = true;
  Rule added = s.addRule(other.id, full, 0, kCli);
  // The rule was added with position 0, so it is the last one; the first is still the plain *
  // rule, whose missing start time must come back as nullopt and not as 0.
  Rule read = s.listRules(other.id).back();
  EXPECT_EQ(read.id, added.id);
  EXPECT_EQ(read.versions, full.versions);
  EXPECT_EQ(read.builds, full.builds);
  EXPECT_EQ(read.startsAt, full.startsAt);
  EXPECT_FALSE(read.frozen);
  EXPECT_TRUE(read.askFonts);
  EXPECT_TRUE(read.askIcon);
  EXPECT_EQ(s.listRules(other.id).front().startsAt, std::nullopt);

  // No app has this id. A rule without an app is refused with the same exception as a duplicate
  // app.
  EXPECT_THROW(s.addRule(123456, frozenRule("*"), 0, kCli), StorageConflict);
  EXPECT_TRUE(s.removeApp("com.example.a", kCli));
  EXPECT_TRUE(s.listRules(app.id).empty());
}

void checkInViewAndUploads(Storage& s) {
  // An unknown app gives an empty result here, so callers have to test the view before they use
  // it.
  EXPECT_FALSE(s.checkInView("com.example.a"));
  App app = s.createApp("com.example.a", "A", "h", kCli);
  s.addRule(app.id, frozenRule("< 2.0", R"({"type":"popup","title":{"text":"Ünïcode ✓"}})"), 0,
            kCli);
  auto view = s.checkInView("com.example.a");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->app.id, app.id);
  ASSERT_EQ(view->rules.size(), 1u);
  EXPECT_EQ(view->rules[0].ui, R"({"type":"popup","title":{"text":"Ünïcode ✓"}})");
  EXPECT_FALSE(view->hasFonts);
  EXPECT_FALSE(view->hasIcon);

  s.storeFonts(app.id, {"2.3.0", R"(["A","B"])", 100});
  s.storeFonts(app.id, {"2.4.0", R"(["C"])", 200});  // the latest wins
  // The length is passed because the data holds zero bytes: built from the pointer alone, the
  // string would end after 8 bytes instead of 18, and the test would no longer show that binary
  // data survives.
  std::string png("\x89PNG\r\n\x1a\n\0\xff\x00 binary", 18);
  s.storeIcon(app.id, {"2.4.0", png, 300});
  auto fonts = s.latestFonts(app.id);
  ASSERT_TRUE(fonts);
  EXPECT_EQ(fonts->fonts, R"(["C"])");
  EXPECT_EQ(fonts->appVersion, "2.4.0");
  EXPECT_EQ(fonts->receivedAt, 200);
  auto icon = s.latestIcon(app.id);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->png, png);
  view = s.checkInView("com.example.a");
  EXPECT_TRUE(view->hasFonts);
  EXPECT_TRUE(view->hasIcon);

  // Uploads for an app that is gone are dropped, not stored against a reused id.
  EXPECT_TRUE(s.removeApp("com.example.a", kCli));
  // Storing for a removed app must return quietly, without an exception. The icon saved earlier
  // has to be gone as well, since removing the app takes its uploads along.
  s.storeFonts(app.id, {"1", "[]", 1});
  EXPECT_FALSE(s.latestFonts(app.id));
  EXPECT_FALSE(s.latestIcon(app.id));
}

void countsAndDevices(Storage& s) {
  // Fixed times keep the result independent of the clock. Check-ins are counted per calendar day
  // number, here 1800000000 / 86400 = 20833, while devices carry the exact second they were last
  // seen.
  const std::int64_t now = 1800000000, day = now / 86400;
  App app = s.createApp("com.example.a", "A", "h", kCli);
  StatsBatch first;
  first.checkIns = {{app.id, day, "2.3.0", "230", 5},
                    {app.id, day - 1, "2.3.0", "230", 2},
                    {app.id, day, "2.4.0", "240", 1}};
  first.devices = {{app.id, "2.3.0", "d1", now - 10},
                   {app.id, "2.3.0", "d2", now - 2 * 86400},  // this week, not today
                   {app.id, "2.3.0", "d3", now - 9 * 86400},  // dropped
                   {app.id, "2.4.0", "d1", now}};
  first.refusals = {{app.id, "wrong_key", 3}, {0, "unknown_app", 4}};
  s.record(first, now);
  // The second batch overlaps the first, to show that counts add up while a device already known
  // is only moved to its later time: d2 goes from two days ago to five seconds ago.
  StatsBatch second;
  second.checkIns = {{app.id, day, "2.3.0", "230", 1}};
  second.devices = {{app.id, "2.3.0", "d2", now - 5}, {app.id, "2.3.0", "d1", now - 100}};
  second.refusals = {{app.id, "wrong_key", 1}, {0, "unknown_app", 1}, {999999, "wrong_key", 1}};
  second.checkIns.push_back({999999, day, "1", "1", 1});  // an app that is not there
  s.record(second, now);

  AppStats st = s.stats(app.id, now);
  ASSERT_EQ(st.checkIns.size(), 2u);
  EXPECT_EQ(st.checkIns[0].version, "2.3.0");
  EXPECT_EQ(st.checkIns[0].build, "230");
  // The days are summed per version and build: 5 today and 2 yesterday from the first batch, plus
  // 1 from the second, make 8.
  EXPECT_EQ(st.checkIns[0].checkIns, 8);
  EXPECT_EQ(st.checkIns[1].version, "2.4.0");
  EXPECT_EQ(st.checkIns[1].checkIns, 1);
  ASSERT_EQ(st.devices.size(), 2u);
  EXPECT_EQ(st.devices[0].version, "2.3.0");
  EXPECT_EQ(st.devices[0].lastDay, 2);   // d1, and d2 seen again today
  EXPECT_EQ(st.devices[0].lastWeek, 2);  // d3 is older than a week
  EXPECT_EQ(st.devices[1].lastDay, 1);
  // Refusals per app are 3 + 1 = 4. The totals by reason below also include the one for app id
  // 999999, so wrong_key comes to 5, although the check-in for that missing app is ignored.
  EXPECT_EQ(st.refusedKey, 4);
  EXPECT_EQ(s.refusals("unknown_app"), 5);
  EXPECT_EQ(s.refusals("wrong_key"), 5);

  // A week later nobody has been seen today.
  AppStats later = s.stats(app.id, now + 6 * 86400);
  // Six days on, d1 and d2 were last seen a little over six days ago, so they have left the daily
  // count but still fall within the week.
  ASSERT_EQ(later.devices.size(), 2u);
  EXPECT_EQ(later.devices[0].lastDay, 0);
  EXPECT_EQ(later.devices[0].lastWeek, 2);
  // The batch is empty on purpose: record also does the cleanup, using the time it is given, so no
  // new traffic is needed to drop old devices.
  s.record({}, now + 30 * 86400);  // old devices are dropped
  EXPECT_TRUE(s.stats(app.id, now + 30 * 86400).devices.empty());
}

void auditTrail(Storage& s) {
  App a = s.createApp("com.example.a", "A", "h", Actor{"admin 127.0.0.1"});
  s.createApp("com.example.b", "B", "h", kCli);
  Rule r = s.addRule(a.id, frozenRule("< 2.0"), 0, kCli);
  s.setKeyHash("com.example.a", "h2", kCli);
  s.removeRule(r.id, kCli);
  s.removeApp("com.example.a", kCli);
  // Entries come newest first, so the expected actions read backwards through the six changes
  // above. An empty bundle id selects the entries of all apps.
  auto all = s.audit("", 100);
  ASSERT_EQ(all.size(), 6u);
  std::vector<std::string> actions;
  for (const auto& e : all)
    actions.push_back(e.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"app.remove", "rule.remove", "app.key", "rule.add",
                                               "app.add", "app.add"}));
  auto ofA = s.audit("com.example.a", 100);  // kept after the app is gone
  ASSERT_EQ(ofA.size(), 5u);
  EXPECT_EQ(ofA.back().actor, "admin 127.0.0.1");
  // With the newest entry at index 0, index 3 of the five entries for this app is the rule.add,
  // whose detail must hold the rule as it was added.
  EXPECT_NE(ofA[3].detail.find("\"versions\":\"< 2.0\""), std::string::npos) << ofA[3].detail;
  EXPECT_EQ(s.audit("", 2).size(), 2u);
  for (const auto& e : all)
    EXPECT_EQ(e.detail.find("h2"), std::string::npos) << "no key hash in the audit log";
}

using contract::Check;

// The order matters to the PostgreSQL test: the first entry runs in contract_0, which is reopened
// there and expected to hold the single app that appsAndKeys leaves behind.
const Check kChecks[] = {
    {"AppsAndKeys", appsAndKeys},
    {"RulesKeepTheirOrder", rulesKeepTheirOrder},
    {"CheckInViewAndUploads", checkInViewAndUploads},
    {"CountsAndDevices", countsAndDevices},
    {"AuditTrail", auditTrail},
};

class SQLiteContract : public testing::TestWithParam<Check> {};

TEST_P(SQLiteContract, Holds) {
  contract::runOnSQLite(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Storage, SQLiteContract, testing::ValuesIn(kChecks), contract::checkName);

TEST(PostgresContract, EveryCheckHoldsOnARealServer) {
  if (server_testing::postgresBinaries().empty())
    GTEST_SKIP() << "PostgreSQL is not installed (scripts/setup.sh installs it)";
  server_testing::PostgresServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  // The helper asserts inside its own function, which only returns from that function; this
  // wrapper carries a fatal failure over and ends the test here.
  ASSERT_NO_FATAL_FAILURE(contract::runOnPostgres(server, kChecks, "contract_"));
  // Migrations run once however often the database is opened.
  auto url = server.url("contract_0");
  EXPECT_EQ(openStorage(url)->schemaVersion(), 2);
  EXPECT_EQ(openStorage(url)->listApps().size(), 1u);
}

TEST(PostgresContract, TheServiceRecoversWhenTheServerComesBack) {
  if (server_testing::postgresBinaries().empty())
    GTEST_SKIP() << "PostgreSQL is not installed (scripts/setup.sh installs it)";
  server_testing::PostgresServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  // This one storage object is kept through the outage, since the point is that it reconnects by
  // itself instead of having to be opened again.
  auto storage = openStorage(server.url());
  storage->createApp("com.example.a", "A", "h", kCli);
  server.stop();
  EXPECT_THROW(storage->checkInView("com.example.a"), StorageUnavailable);
  EXPECT_THROW(storage->ping(), StorageUnavailable);
  ASSERT_TRUE(server.start()) << server.error();
  auto view = storage->checkInView("com.example.a");  // a new connection, no restart
  ASSERT_TRUE(view);
  EXPECT_EQ(view->app.bundleId, "com.example.a");
}

// The SQLite file itself: fail closed when it is gone or damaged, never recreate it empty.
TEST(SQLiteFile, ARemovedDatabaseIsUnavailableAndNotRecreated) {
  testing_support::TempDir dir;
  const auto path = dir / "service.db";
  auto storage = openStorage(path.string());
  storage->createApp("com.example.a", "A", "h", kCli);
  // On POSIX systems an open file stays readable after its name is removed, so the storage has to
  // notice the missing path itself; otherwise it would go on answering from a file nobody can
  // find.
  std::filesystem::remove(path);
  EXPECT_THROW(storage->checkInView("com.example.a"), StorageUnavailable);
  EXPECT_THROW(storage->ping(), StorageUnavailable);
  EXPECT_FALSE(std::filesystem::exists(path));
  // With false as the second argument a missing file is an error, whereas the default created one
  // above.
  EXPECT_THROW(openStorage(path.string(), false), StorageUnavailable);
}

TEST(SQLiteFile, AFileInItsPlaceIsUnavailableUntilARestart) {
  testing_support::TempDir dir;
  const auto path = dir / "service.db";
  auto storage = openStorage(path.string());
  storage->createApp("com.example.a", "A", "h", kCli);
  // The temporary storage is destroyed at the end of this statement, so the second database is
  // closed before it is renamed over the first.
  openStorage((dir / "other.db").string())->createApp("com.example.b", "B", "h", kCli);
  std::filesystem::rename(dir / "other.db", path);
  // Neither app may be found: not the one in the replaced file, nor the one in the file that now
  // has its name.
  EXPECT_THROW(storage->checkInView("com.example.a"), StorageUnavailable);
  EXPECT_THROW(storage->checkInView("com.example.b"), StorageUnavailable);
}

TEST(SQLiteFile, ADamagedFileIsUnavailable) {
  testing_support::TempDir dir;
  const auto path = dir / "service.db";
  openStorage(path.string())->createApp("com.example.a", "A", "h", kCli);
  // The overwritten file no longer starts with the header SQLite looks for, so opening it must
  // fail instead of starting over with new tables.
  testing_support::writeFile(path, std::string(8192, 'x'));
  EXPECT_THROW(openStorage(path.string()), StorageUnavailable);
}

TEST(SQLiteFile, ADatabaseFromANewerServiceIsRefused) {
  testing_support::TempDir dir;
  const auto path = dir / "service.db";
  openStorage(path.string());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(db, "INSERT INTO schema_migrations VALUES (99, 0)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  // A try block instead of EXPECT_THROW, because the message is checked too: it has to name the
  // version that was found.
  try {
    openStorage(path.string());
    ADD_FAILURE() << "opened a database of schema version 99";
  } catch (const StorageUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("schema version 99"), std::string::npos) << e.what();
  }
}

}  // namespace
