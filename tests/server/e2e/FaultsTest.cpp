// kestrova-service killed or losing its database under load: no acknowledged change is lost,
// and a freeze is never answered with "not frozen" while the database cannot be read.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <set>

#include "platform/foundation/JSON.hpp"
#include "server/Postgres.hpp"
#include "server/Running.hpp"
#include "server/ServiceChild.hpp"
#include "storage/Storage.hpp"
#include "support/Support.hpp"

using namespace kestrova::server;
using server_testing::ServeChild;

namespace {

// Drives real service processes over HTTP while threads post check-ins, then breaks something
// underneath and compares what clients were told with what is stored or answered afterwards. The
// first test kills the service and reads its database directly. The second stops and restarts
// PostgreSQL beneath two running services and sorts each answer into expected, 503 or anything
// else. In both, load threads run until an atomic stop flag is set, and are joined before the
// final checks read what they counted.
const std::string kToken = "admin-token-for-the-fault-tests";

// Reads the round count from the environment. atoi gives 0 for text that is not a number, so
// unset, "abc", "0" and "-2" all end in the fallback, while "10" gives 10.
int runs(int fallback) {
  const char* v = std::getenv("KESTROVA_RELIABILITY_RUNS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Builds the check-in body. Only the device number varies between calls of one load thread, so
// each request names another device, such as "D100003".
std::string checkIn(const std::string& bundle, const std::string& key, int device) {
  platform::Dictionary d{{"app_bundle_id", bundle},
                         {"developer_key", key},
                         {"app_version", "2.3.0"},
                         {"app_build_version", "230"},
                         {"device_id", "D" + std::to_string(device)}};
  return platform::JSONSerialization::write(d, nullptr).value();
}

TEST(ServiceFaults, KillNineUnderLoadLosesNoAcknowledgedChange) {
  testing_support::TempDir dir;
  const std::string db = (dir / "service.db").string();
  auto added = server_testing::serviceCommand(db, {"app", "add", "com.example.load"});
  ASSERT_EQ(added.status, 0) << added.err;
  // The key is the first line the command prints. Without a newline, find gives npos and the whole
  // output is taken.
  const std::string key = added.out.substr(0, added.out.find('\n'));
  // Both records outlive the rounds, so each round also checks that changes acknowledged before
  // earlier kills are still there.
  std::set<std::string> acknowledgedApps;
  std::size_t acknowledgedRules = 0;

  for (int round = 0; round < runs(3); ++round) {
    ServeChild serve(db, {"--threads", "4", "--rate-per-address", "0"},
                     {"KESTROVA_ADMIN_TOKEN=" + kToken});
    ASSERT_FALSE(serve.baseURL().empty()) << serve.child().err();
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> load;
    for (int t = 0; t < 3; ++t)
      load.emplace_back([&, t] {
        httplib::Client c("127.0.0.1", serve.port());
        // Thread 1 starts at device 100000 and thread 2 at 200000, which keeps their ids apart for
        // the first 100,000 requests of each. A failed request leaves r empty and the loop simply
        // goes on, as it must once the service is killed.
        for (int i = 0; !stop.load(); ++i)
          if (auto r = c.Post("/api/devices/log", checkIn("com.example.load", key, t * 100000 + i),
                              "application/json");
              r && r->status == 200)
            ++answered;
      });
    // Changes, each recorded as acknowledged only once its answer has arrived.
    httplib::Client admin("127.0.0.1", serve.port());
    admin.set_bearer_token_auth(kToken);
    // Later rounds make more changes before the kill: 20, 27 and 34 in the default three.
    const int changes = 20 + round * 7;
    for (int i = 0; i < changes; ++i) {
      const std::string bundle = "com.example.r" + std::to_string(round) + "." + std::to_string(i);
      auto r =
          admin.Post("/admin/v1/apps", R"({"bundle_id":")" + bundle + R"("})", "application/json");
      ASSERT_TRUE(r && r->status == 201) << (r ? r->body : httplib::to_string(r.error()));
      acknowledgedApps.insert(bundle);
      auto rule = admin.Post("/admin/v1/apps/com.example.load/rules",
                             R"({"versions":"< 1.)" + std::to_string(round * 100 + i) +
                                 R"(","configuration":{"frozen":false}})",
                             "application/json");
      ASSERT_TRUE(rule && rule->status == 201) << (rule ? rule->body : "no answer");
      ++acknowledgedRules;
    }
    // Waits until check-ins are really being answered, so that the kill lands on a service under
    // load.
    ASSERT_TRUE(server_testing::waitFor([&] { return answered.load() > 50; }));
    // SIGKILL cannot be caught, so the service gets no chance to flush or close anything. It is
    // reaped before the database is opened, and stop is set only afterwards so the load lasts
    // through the kill.
    serve.child().signal(SIGKILL);
    serve.child().wait();
    stop = true;
    for (auto& t : load)
      t.join();

    auto storage = openStorage(db, false);
    for (const auto& bundle : acknowledgedApps)
      EXPECT_TRUE(storage->findApp(bundle)) << "round " << round << ": lost " << bundle;
    const auto loadApp = storage->findApp("com.example.load");
    ASSERT_TRUE(loadApp);
    // The count can be exact because the admin client waits for each answer before its next
    // change, so no rule is in flight at the kill. The audit check is a lower bound, which leaves
    // room for other entries.
    EXPECT_EQ(storage->listRules(loadApp->id).size(), acknowledgedRules) << "round " << round;
    EXPECT_GE(storage->audit("", 100000).size(), acknowledgedApps.size() + acknowledgedRules);
  }
}

TEST(ServiceFaults, PostgreSQLRestartedUnderLoadIsAnswered503ThenRecoveredWithoutARestart) {
  if (server_testing::postgresBinaries().empty())
    GTEST_SKIP() << "PostgreSQL is not installed (scripts/setup.sh installs it)";
  server_testing::PostgresServer pg;
  ASSERT_TRUE(pg.ready()) << pg.error();
  testing_support::TempDir dir;
  auto added = server_testing::serviceCommand(pg.url(), {"app", "add", "com.example.pg"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string key = added.out.substr(0, added.out.find('\n'));
  testing_support::writeFile(dir / "frozen.json",
                             R"({"frozen":true,"ui":{"type":"view","cancel_button":{}}})");
  ASSERT_EQ(
      server_testing::serviceCommand(pg.url(), {"rule", "add", "com.example.pg", "--versions", "*",
                                                "--config", (dir / "frozen.json").string()})
          .status,
      0);
  // Two processes on one database answer as one.
  ServeChild first(pg.url(), {"--rate-per-address", "0"}),
      second(pg.url(), {"--rate-per-address", "0"});
  ASSERT_FALSE(first.baseURL().empty()) << first.child().err();
  ASSERT_FALSE(second.baseURL().empty()) << second.child().err();
  // Answers are compared byte for byte. The keys come back sorted, so "cancel_button" stands
  // before "type" although the file has them the other way round.
  const std::string frozen = R"({"frozen":true,"ui":{"cancel_button":{},"type":"view"}})";

  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, unavailable{0}, other{0};
  // Guards strange, which both load threads may write. The last unexpected answer wins.
  std::mutex mutex;
  std::string strange;
  std::vector<std::thread> load;
  for (unsigned short port : {first.port(), second.port()})
    load.emplace_back([&, port] {
      httplib::Client c("127.0.0.1", port);
      c.set_connection_timeout(2);
      for (int i = 0; !stop.load(); ++i) {
        auto r = c.Post("/api/devices/log", checkIn("com.example.pg", key, i), "application/json");
        if (!r) continue;  // a connection cut while PostgreSQL went away
        // A 200 counts as good only with the frozen body. A 200 saying "not frozen", or an empty
        // "{}", falls through to other and fails the test at the end.
        if (r->status == 200 && r->body == frozen)
          ++ok;
        else if (r->status == 503)
          ++unavailable;
        else {
          ++other;
          std::lock_guard lock(mutex);
          strange = std::to_string(r->status) + " " + r->body;
        }
      }
    });
  ASSERT_TRUE(server_testing::waitFor([&] { return ok.load() > 20; }));
  pg.stop();
  ASSERT_TRUE(server_testing::waitFor([&] { return unavailable.load() > 20; }));
  ASSERT_TRUE(pg.start()) << pg.error();
  // Taken after the restart, so the wait needs new answers: with 35 here, ok must reach 56. The
  // same two processes keep running throughout, so success means they reconnected by themselves.
  const int before = ok.load();
  EXPECT_TRUE(
      server_testing::waitFor([&] { return ok.load() > before + 20; }, std::chrono::seconds(20)))
      << "the service did not recover";
  stop = true;
  for (auto& t : load)
    t.join();
  EXPECT_EQ(other.load(), 0) << strange;
  EXPECT_EQ(first.stop(), 0);
  EXPECT_EQ(second.stop(), 0);
}

}  // namespace
