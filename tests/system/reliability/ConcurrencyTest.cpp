// run() from eight threads at once, round after round, with the activation on the main thread
// in between: every check-in ends in exactly one outcome. Many first launches of one app at once,
// as processes: all of them send the one device id that is kept.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <regex>
#include <set>
#include <thread>

#include "FaultServer.hpp"
#include "Fixture.hpp"
#include "context/DeviceIdentifier.hpp"
#include "kestrova/Kestrova.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/security/KeychainBackend.hpp"
#include "support/Child.hpp"

using kestrova::Kestrova;
using reliability::Connection;
using reliability::FaultServer;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(EightThreads, EveryCheckInEndsInExactlyOneOutcome) {
  TempDir dir;
  // Every third answer fails; the others store a configuration that is not frozen.
  FaultServer server([](std::size_t index, const std::string&, Connection& c) {
    c.send(index % 3 == 0
               ? FaultServer::answer(500, "")
               : FaultServer::answer(200, R"({"frozen":false,"n":)" + std::to_string(index) + "}"));
  });
  ::setenv("KESTROVA_SERVICE_URL", server.baseURL().c_str(), 1);
  testing_support::startHost(dir, testing_support::standardInfo());

  constexpr int kThreads = 8;
  const int rounds = reliability::runs(25);
  const std::size_t total = static_cast<std::size_t>(rounds) * (kThreads + 1);
  const std::string text = reliability::captured([&] {
    for (int round = 0; round < rounds; ++round) {
      std::latch start(kThreads);
      std::atomic<int> returned{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
          start.arrive_and_wait();
          Kestrova::run();
          ++returned;
        });
      kestrova::host::becomeActive();  // the main thread's own run, among them
      // The main queue is served while the threads run, as a host's main loop would.
      EXPECT_TRUE(testing_support::drainUntil([&] { return returned == kThreads; }, 30s));
      for (auto& t : threads)
        t.join();
    }
    EXPECT_TRUE(testing_support::drainUntil(
        [&] { return server.finished() == total && platform::dispatch::pendingWork() == 0; },
        120s));
  });
  ASSERT_EQ(server.finished(), total) << "answers given";
  std::size_t failures = 0;
  for (std::size_t i = 0; i < total; ++i)
    failures += i % 3 == 0;
  // One line per outcome: the decision (or the lack of anything stored) for each check-in, and
  // the failure line before it for each failed one. Nothing else.
  const std::size_t decisions = count(text, "[KESTROVA][INFO] Active version detected\n") +
                                count(text, "[KESTROVA][INFO] No local configuration found\n");
  EXPECT_EQ(decisions, total);
  EXPECT_EQ(count(text,
                  "[KESTROVA][ERRO] Failed to reach kestrova servers: Response status code "
                  "was unacceptable: 500.\n"),
            failures);
  EXPECT_EQ(count(text, "[KESTROVA]"), total + failures) << text;
  EXPECT_EQ(server.requests().size(), total);

  // Racing first uses each make an id, but the first one stored is what every check-in carries.
  const std::string stored = kestrova::deviceIdentifier();
  std::size_t withStored = 0;
  for (const auto& r : server.requests())
    withStored += reliability::fieldOf(r, "device_id") == stored;
  EXPECT_EQ(withStored, total);
}

// The device id in the keychain database of a state folder, read as the next launch would.
std::optional<std::string> keptDeviceId(const std::filesystem::path& state) {
  auto keychain = platform::makeSQLiteKeychain(state / platform::kKeychainDatabaseName);
  platform::KeychainQuery q;
  q.service = "com.example.demo";
  platform::KeychainItem item;
  if (keychain->copyFirstMatching(q, &item) != platform::errSecSuccess) return std::nullopt;
  return std::string(item.value.begin(), item.value.end());
}

TEST(FirstLaunches, ManyProcessesOnAFreshStateFolderSendOneDeviceId) {
  TempDir dir;
  testing_support::writeInfoPlist(dir / "App", testing_support::standardInfo());
  testing_support::LoopbackServer server;
  server.answer(200, R"({"frozen":false})");
  server.start();

  constexpr int kProcesses = 8;
  const int rounds = reliability::runs(10);
  std::size_t sent = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto state = dir / ("State" + std::to_string(round));
    std::vector<std::unique_ptr<testing_support::Child>> apps;
    for (int i = 0; i < kProcesses; ++i)
      apps.push_back(std::make_unique<testing_support::Child>(std::vector<std::string>{
          KESTROVA_TOOL_PATH, "app", "--bundle", (dir / "App").string(), "--state", state.string(),
          "--service", server.baseURL(), "--log-level", "none"}));
    for (auto& app : apps)
      ASSERT_EQ(app->wait(60s), 0) << app->err();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), sent + kProcesses);
    std::set<std::string> ids;
    for (std::size_t i = sent; i < requests.size(); ++i) {
      auto body = platform::JSONSerialization::read(requests[i].body, nullptr);
      const std::string* id =
          body ? platform::findString(body->dictionary(), "device_id") : nullptr;
      ids.insert(id ? *id : "<missing>");
    }
    sent = requests.size();
    ASSERT_EQ(ids.size(), 1u) << "different device ids sent from one fresh state folder";
    EXPECT_EQ(keptDeviceId(state), *ids.begin()) << "the id sent is not the one kept";
  }
}

}  // namespace
