// Databases that earlier builds of kestrova-service made (fixtures/: an SQLite dump and a
// pg_dump of each, schema versions 1 and 2) open, answer what was stored in them, take new
// changes, and end with the schema a new database gets.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/Postgres.hpp"
#include "storage/Storage.hpp"
#include "support/Support.hpp"

using namespace kestrova::server;

namespace {

// Old databases are rebuilt from SQL dumps, by the sqlite3 library or by psql, without going
// through the storage code. Opening one with openStorage then migrates it, the fixture's check
// function reads the old rows and writes new ones, and the resulting schema is compared as text
// with that of a database created from nothing. The check functions see only a Storage, so each
// serves both backends. The order is fixed: load the dump, open and check, close, open again, and
// only then compare.
const std::filesystem::path kFixtures =
    std::filesystem::path(KESTROVA_SOURCE_DIR) / "tests/server/storage/fixtures";
constexpr std::int64_t kNow = 1800000000;  // the time the fixtures' counts were recorded at
// The explicit length keeps the bytes after the first zero; without it the comparison with the
// stored icon would cover only 8 of the 18.
const std::string kPng("\x89PNG\r\n\x1a\n\0\xff\x00 binary", 18);

// Takes a list of rules, not a storage, so it can be used on the rules inside a check-in view.
std::vector<std::string> versionsOf(const std::vector<Rule>& rules) {
  std::vector<std::string> out;
  for (const Rule& r : rules)
    out.push_back(r.versions);
  return out;
}

// What the schema-2 fixture holds, read back, then a change of each kind on top of it.
void answersWhatSchema2Stored(Storage& s) {
  EXPECT_EQ(s.schemaVersion(), 2);
  s.ping();
  auto apps = s.listApps();
  ASSERT_EQ(apps.size(), 2u);
  // Copies, because their ids are used to the end of this function, after rows have been added.
  // Index 0 is com.example.frozen, as the apps are listed by bundle id.
  const App frozen = apps[0], open = apps[1];
  EXPECT_EQ(frozen.bundleId, "com.example.frozen");
  EXPECT_EQ(frozen.name, "Frözen \"Quoted\" 'App'");
  EXPECT_EQ(frozen.keyHash, "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8");
  EXPECT_EQ(open.bundleId, "com.example.open");
  EXPECT_EQ(open.keyHash, "a665a45920422f9d417e4867efdc4fb8a04a1f3fff1fa07e998e86f7f7a27ae3");
  EXPECT_FALSE(s.findApp("com.example.gone"));

  auto alice = s.findAccount("alice");
  auto bob = s.findAccount("bob");
  // Both are dereferenced below, so a missing account has to end the check here.
  ASSERT_TRUE(alice && bob);
  EXPECT_TRUE(alice->admin);
  EXPECT_FALSE(bob->admin);
  EXPECT_EQ(bob->passwordHash, "$argon2id$v=19$m=65536,t=2,p=1$c2FsdDM$aGFzaDM");
  EXPECT_EQ(frozen.owner, alice->id);
  EXPECT_EQ(open.owner, bob->id);
  EXPECT_EQ(s.accountById(bob->id)->name, "bob");
  EXPECT_EQ(s.listAccounts().size(), 2u);

  auto view = s.checkInView("com.example.frozen");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->app.id, frozen.id);
  EXPECT_TRUE(view->hasFonts);
  EXPECT_TRUE(view->hasIcon);
  ASSERT_EQ(view->rules.size(), 3u);
  EXPECT_EQ(versionsOf(view->rules), (std::vector<std::string>{"< 2.0", ">= 2.3 < 2.3.5", "3.0"}));
  const Rule& first = view->rules[0];
  EXPECT_EQ(first.position, 1);
  EXPECT_TRUE(first.frozen);
  EXPECT_EQ(first.ui, R"({"type":"view","title":{"text":"Changed"}})");
  EXPECT_FALSE(first.startsAt);
  const Rule& second = view->rules[1];
  EXPECT_EQ(second.builds, "> 100");
  EXPECT_EQ(second.startsAt, 1900000000);
  EXPECT_FALSE(second.frozen);
  EXPECT_TRUE(second.askFonts);
  EXPECT_TRUE(second.askIcon);
  EXPECT_EQ(second.ui, "");
  EXPECT_EQ(view->rules[2].position, 3);
  auto openView = s.checkInView("com.example.open");
  ASSERT_TRUE(openView);
  EXPECT_FALSE(openView->hasFonts);
  EXPECT_EQ(versionsOf(openView->rules), (std::vector<std::string>{"*"}));

  // The daily and weekly windows are measured back from the time passed in, so the fixed kNow
  // gives the same counts whenever the test runs.
  AppStats st = s.stats(frozen.id, kNow);
  ASSERT_EQ(st.checkIns.size(), 2u);
  EXPECT_EQ(st.checkIns[0].version, "2.3.0");
  EXPECT_EQ(st.checkIns[0].build, "230");
  EXPECT_EQ(st.checkIns[0].checkIns, 7);
  EXPECT_EQ(st.checkIns[1].checkIns, 1);
  ASSERT_EQ(st.devices.size(), 2u);
  EXPECT_EQ(st.devices[0].lastDay, 1);
  EXPECT_EQ(st.devices[0].lastWeek, 2);
  EXPECT_EQ(st.refusedKey, 3);
  EXPECT_EQ(s.refusals("unknown_app"), 4);
  EXPECT_EQ(s.refusals("malformed"), 2);
  EXPECT_EQ(s.latestFonts(frozen.id)->fonts, R"(["Helvetica","Ünïcode Sans"])");
  auto icon = s.latestIcon(frozen.id);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->png, kPng);
  EXPECT_EQ(icon->receivedAt, kNow - 40);

  auto session =
      s.findSession("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", kNow);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->accountId, alice->id);
  EXPECT_EQ(session->csrfToken, "csrf-token-alice");
  EXPECT_FALSE(s.findSession("expired", kNow));
  EXPECT_EQ(s.signInFailures("mallory", 0), 2);

  auto audit = s.audit("", 100);
  ASSERT_EQ(audit.size(), 18u);
  EXPECT_EQ(audit.front().action, "app.remove");
  EXPECT_EQ(audit.front().bundleId, "com.example.gone");
  // The app itself is gone, as checked above, but its audit entries must survive both its removal
  // and the upgrade.
  EXPECT_EQ(s.audit("com.example.gone", 100).size(), 3u);

  // New rows take ids the old ones do not have, and land beside them.
  App added = s.createApp("com.example.new", "New", "h", {"cli"});
  EXPECT_NE(added.id, frozen.id);
  EXPECT_NE(added.id, open.id);
  // Position 0 appends, so after the three stored rules this one gets 4; moving it to 1 then puts
  // it at the head of the list.
  Rule appended = s.addRule(frozen.id, RuleDefinition{}, 0, {"cli"});
  EXPECT_EQ(appended.position, 4);
  EXPECT_TRUE(s.moveRule(appended.id, 1, {"cli"}));
  EXPECT_EQ(s.listRules(frozen.id)[0].id, appended.id);
  StatsBatch more;
  // Uses the day, version and build of a row that is already there, so the count must grow from 7
  // to 10 and not start a second entry.
  more.checkIns = {{frozen.id, kNow / 86400, "2.3.0", "230", 3}};
  // A sighting of d2 at kNow raises the daily count from 1 to 2, which shows that new sightings
  // combine with the migrated ones.
  more.devices = {{frozen.id, "2.3.0", "d2", kNow}};
  s.record(more, kNow);
  st = s.stats(frozen.id, kNow);
  EXPECT_EQ(st.checkIns[0].checkIns, 10);
  EXPECT_EQ(st.devices[0].lastDay, 2);
  Account carol = s.createAccount("carol", "$argon2id$x", false, {"cli"});
  EXPECT_NE(carol.id, alice->id);
  EXPECT_NE(carol.id, bob->id);
  EXPECT_EQ(s.audit("", 1).front().action, "account.add");
}

// The schema-1 fixture after its migration: the old rows, and what version 2 added.
void answersWhatSchema1Stored(Storage& s) {
  EXPECT_EQ(s.schemaVersion(), 2);
  auto frozen = s.findApp("com.example.frozen");
  ASSERT_TRUE(frozen);
  EXPECT_EQ(frozen->name, "Frözen");
  // An app stored under schema 1 has no owner after the migration; it stays that way until
  // setOwner is called below.
  EXPECT_FALSE(frozen->owner);
  auto view = s.checkInView("com.example.frozen");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->hasFonts);
  EXPECT_FALSE(view->hasIcon);
  ASSERT_EQ(view->rules.size(), 2u);
  EXPECT_EQ(view->rules[0].ui, R"({"type":"view","title":{"text":"Ünïcode ✓"}})");
  EXPECT_EQ(view->rules[1].startsAt, 1900000000);
  AppStats st = s.stats(frozen->id, kNow);
  ASSERT_EQ(st.checkIns.size(), 1u);
  EXPECT_EQ(st.checkIns[0].checkIns, 4);
  ASSERT_EQ(st.devices.size(), 1u);
  EXPECT_EQ(st.refusedKey, 2);
  EXPECT_EQ(s.audit("", 100).size(), 4u);

  // The account table must exist and be empty, so the calls that follow prove that accounts,
  // owners and sessions work on a migrated database, not merely that their tables were created.
  EXPECT_TRUE(s.listAccounts().empty());
  Account alice = s.createAccount("alice", "$argon2id$x", true, {"cli"});
  EXPECT_TRUE(s.setOwner("com.example.frozen", alice.id, {"cli"}));
  EXPECT_EQ(s.findApp("com.example.frozen")->owner, alice.id);
  // The session is looked up at the same fixed time it is created with, so the real clock plays no
  // part in whether it counts as expired.
  s.createSession({"id", alice.id, "csrf", kNow, kNow + 60});
  EXPECT_TRUE(s.findSession("id", kNow));
}

// The schema number picks the dump file and, on PostgreSQL, names the database. The name becomes
// part of a test name, so it may hold only letters, digits and underscores.
struct Fixture {
  const char* name;
  int schema;
  void (*check)(Storage&);
};

// A new entry needs two dumps in the fixtures directory, one per backend, and a check that expects
// the current schema version, because the storage has already been migrated when it runs.
const Fixture kFixtureList[] = {
    {"Schema2", 2, answersWhatSchema2Stored},
    {"Schema1", 1, answersWhatSchema1Stored},
};

// Schema 1 with the backend postgres gives schema1.postgres.sql.
std::string fixtureFile(const Fixture& f, const char* backend) {
  return (kFixtures / ("schema" + std::to_string(f.schema) + "." + backend + ".sql")).string();
}

// ---- SQLite

void loadSQLite(const std::filesystem::path& path, const std::string& dumpFile) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // One call runs all the statements of the dump and stops at the first that fails. The error text
  // is allocated by SQLite, so it is copied and then released with sqlite3_free, which accepts
  // null.
  int rc = sqlite3_exec(db, testing_support::readFile(dumpFile).c_str(), nullptr, nullptr, &error);
  std::string why = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  // Asserted only after the close, so the handle is released even when the dump does not load.
  ASSERT_EQ(rc, SQLITE_OK) << why;
}

// Every table, index and their definitions, as the file keeps them.
std::vector<std::string> sqliteSchema(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  // Read-only, so that looking at a missing file fails instead of creating an empty one.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    // Indexes that SQLite makes for itself have a null definition, and joining text with null
    // gives null, hence the COALESCE. Sorting by name removes differences in creation order
    // between a migrated and a new database.
    sqlite3_prepare_v2(db,
                       "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || COALESCE(sql, '') "
                       "FROM sqlite_schema ORDER BY name",
                       -1, &s, nullptr);
    // If the statement could not be prepared, s is null and the list stays empty, which the test
    // treats as a failure.
    while (s && sqlite3_step(s) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
  }
  // Needed after a failed open as well, because SQLite usually hands out a handle even then.
  sqlite3_close(db);
  return out;
}

class SQLiteUpgrade : public testing::TestWithParam<Fixture> {};

TEST_P(SQLiteUpgrade, OpensAnswersAndMatchesANewDatabase) {
  testing_support::TempDir dir;
  const auto path = dir / "service.db";
  ASSERT_NO_FATAL_FAILURE(loadSQLite(path, fixtureFile(GetParam(), "sqlite")));
  {
    // Passing false makes sure the storage opens the loaded file and does not create one. The
    // braces close it before the file is opened a second time.
    auto storage = openStorage(path.string(), false);
    GetParam().check(*storage);
  }
  EXPECT_EQ(openStorage(path.string(), false)->schemaVersion(), 2);  // migrated once
  openStorage((dir / "new.db").string());
  auto schema = sqliteSchema(path);
  // Two failed reads would both give an empty list and compare equal, so an empty schema is ruled
  // out first.
  EXPECT_FALSE(schema.empty());
  EXPECT_EQ(schema, sqliteSchema(dir / "new.db"));
}

INSTANTIATE_TEST_SUITE_P(Storage, SQLiteUpgrade, testing::ValuesIn(kFixtureList),
                         [](const testing::TestParamInfo<Fixture>& p) { return p.param.name; });

// ---- PostgreSQL

testing_support::RunResult psql(const std::string& url, std::vector<std::string> args) {
  // -X ignores the user's psqlrc, which could change the output. ON_ERROR_STOP makes psql quit
  // with a nonzero status at the first failing statement; by default it would carry on and a
  // half-loaded dump could pass as loaded.
  std::vector<std::string> argv{(server_testing::postgresBinaries() / "psql").string(), "-X", "-q",
                                "-v", "ON_ERROR_STOP=1"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(url);
  return testing_support::run(argv, {}, std::chrono::seconds(60));
}

// Columns, their types, defaults and nullability, indexes, constraints and sequences.
std::string postgresSchema(const std::string& url) {
  // -At prints bare rows without headers or padding, so the output can be compared as a string.
  // The final ORDER BY sorts the combined rows of all four queries. Sequences are listed without
  // their current value, which differs once rows have been inserted.
  auto r = psql(url, {"-At", "-c",
                      "SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || "
                      "is_nullable || ' ' || COALESCE(column_default, '') "
                      "FROM information_schema.columns WHERE table_schema = 'public' "
                      "UNION ALL SELECT indexdef FROM pg_indexes WHERE schemaname = 'public' "
                      "UNION ALL SELECT conrelid::regclass || ' ' || conname || ' ' || "
                      "pg_get_constraintdef(oid) FROM pg_constraint "
                      "WHERE connamespace = 'public'::regnamespace "
                      "UNION ALL SELECT sequencename || ' ' || data_type FROM pg_sequences "
                      "ORDER BY 1"});
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(PostgresUpgrade, EveryFixtureOpensAnswersAndMatchesANewDatabase) {
  if (server_testing::postgresBinaries().empty())
    GTEST_SKIP() << "PostgreSQL is not installed (scripts/setup.sh installs it)";
  server_testing::PostgresServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  auto fresh = server.createDatabase("fresh");
  ASSERT_TRUE(fresh) << server.error();
  openStorage(*fresh);
  const std::string newSchema = postgresSchema(*fresh);
  // Guards the comparison below: if the query returned nothing, two empty strings would match. The
  // line looked for is a column name, its type, NO for not nullable, and its default.
  EXPECT_NE(newSchema.find("apps.id bigint NO nextval('apps_id_seq'::regclass)"), std::string::npos)
      << newSchema;
  for (const Fixture& f : kFixtureList) {
    SCOPED_TRACE(f.name);
    auto url = server.createDatabase("upgrade_" + std::to_string(f.schema));
    ASSERT_TRUE(url) << server.error();
    auto load = psql(*url, {"-f", fixtureFile(f, "postgres")});
    ASSERT_EQ(load.status, 0) << load.err;
    {
      auto storage = openStorage(*url);
      f.check(*storage);
    }
    EXPECT_EQ(openStorage(*url)->schemaVersion(), 2);
    // Compared after the check has added rows, which does no harm since the text holds definitions
    // and no data.
    EXPECT_EQ(postgresSchema(*url), newSchema);
  }
}

}  // namespace
