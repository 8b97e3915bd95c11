// A host process killed (SIGKILL) at a random moment while it stores configuration after
// configuration: the next launch always finds the last configuration stored or the one being
// stored, whole, and the device id never changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

#include "Fixture.hpp"
#include "context/Context.hpp"
#include "context/DeviceIdentifier.hpp"
#include "kestrova/Kestrova.hpp"
#include "restriction/RestrictionManager.hpp"
#include "support/Child.hpp"
#include "support/SelfChild.hpp"

using kestrova::RestrictionManager;
using platform::Dictionary;
using platform::Value;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

// Configuration number n: a frozen alert with a long message, so that each write takes a while.
Dictionary configurationNumber(long n) {
  std::string message;
  for (long i = 0; message.size() < 48 * 1024; ++i)
    message += std::to_string(n * 7919 + i) + " ";
  return {{"frozen", true},
          {"seq", static_cast<std::int64_t>(n)},
          {"ui", Dictionary{{"type", "popup"},
                            {"title", Dictionary{{"text", "Number " + std::to_string(n)}}},
                            {"message", Dictionary{{"text", message}}}}}};
}

kestrova::host::Options hostIn(const std::filesystem::path& dir) {
  kestrova::host::Options options;
  options.bundle = dir / "App";
  options.state = dir / "State";
  return options;
}

// Child: reports the device id, then stores configurations numbered from RELIABILITY_FIRST on,
// reporting each once stored, until it is killed.
TEST(KillChild, DISABLED_StoreForever) {
  const char* dir = std::getenv("RELIABILITY_DIR");
  const char* first = std::getenv("RELIABILITY_FIRST");
  ASSERT_TRUE(dir && first);
  kestrova::host::start(hostIn(dir));
  kestrova::Kestrova::setLogLevel(kestrova::LogLevel::none);
  std::printf("\nid=%s\n", kestrova::Context().deviceId().c_str());
  for (long n = std::atol(first);; ++n) {
    RestrictionManager::saveConfiguration(configurationNumber(n));
    ASSERT_TRUE(kestrova::host::drain(20s));  // stored on disk, not only in memory
    // Every round reads the keychain again, as each check-in does.
    std::printf("\nsaved=%ld\nid=%s\n", n, kestrova::deviceIdentifier().c_str());
    std::fflush(stdout);
  }
}

TEST(KilledWhileStoring, TheStoredConfigurationIsAlwaysOldOrNewAndTheIdNeverChanges) {
  TempDir dir;
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  const std::string id = kestrova::deviceIdentifier();
  const auto file = platform::UserDefaults::standardDomainPath();

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMs(0, 40);
  SCOPED_TRACE("seed " + std::to_string(seed));

  const int rounds = reliability::runs(50);
  long next = 1;
  int killedMidWrite = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    long lastSaved = next - 1;
    {
      testing_support::Child child(
          testing_support::selfTestCaseArgv("KillChild.DISABLED_StoreForever"),
          {"RELIABILITY_DIR=" + dir.path().string(), "RELIABILITY_FIRST=" + std::to_string(next)});
      bool storing = false;
      while (auto line = child.readLine(30s))
        if ((storing = line->starts_with("saved="))) break;
      ASSERT_TRUE(storing) << child.out() << child.err();
      // The fault's moment: somewhere in the loop of writes.
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
      child.signal(SIGKILL);
      ASSERT_EQ(child.wait(30s), 128 + SIGKILL) << child.err();
      for (const auto& v : testing_support::valuesNamed(child.out(), "saved"))
        lastSaved = std::stol(v);
      for (const auto& v : testing_support::valuesNamed(child.out(), "id"))
        ASSERT_EQ(v, id) << "the device id changed";
    }

    auto stored = reliability::storedConfiguration(file);
    ASSERT_TRUE(stored && stored->isDictionary()) << "torn or missing after the kill";
    const Value* seq = stored->find("seq");
    ASSERT_TRUE(seq && seq->integer());
    const long found = static_cast<long>(*seq->integer());
    ASSERT_TRUE(found == lastSaved || found == lastSaved + 1)
        << "found " << found << " after " << lastSaved << " was reported stored";
    ASSERT_EQ(*stored, Value(configurationNumber(found)))
        << "configuration " << found << " is torn";
    if (found == lastSaved + 1) ++killedMidWrite;
    next = lastSaved + 2;
  }
  EXPECT_EQ(kestrova::deviceIdentifier(), id);
  RecordProperty("rounds", rounds);
  RecordProperty("killedAfterAWriteReportedNothing", killedMidWrite);

  // A write cut off by the kill can leave its temporary file behind (it never takes the file's
  // place). A later write removes the ones old enough that no other writer can own them.
  auto temporaries = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(options.state))
      if (e.path().filename().string().starts_with("." + file.filename().string() + "."))
        out.push_back(e.path());
    return out;
  };
  RecordProperty("temporaryFilesLeft", static_cast<int>(temporaries().size()));
  // One more of those, whatever the kills left.
  testing_support::writeFile(options.state / ("." + file.filename().string() + ".Zz9Yy8"),
                             "cut off");
  const auto left = temporaries();
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const auto& p : left)
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), anHourAgo, 0), 0);
  const auto young = options.state / ("." + file.filename().string() + ".Ab3dE9");
  testing_support::writeFile(young, "another process is writing this one");
  platform::UserDefaults defaults(std::make_shared<platform::PropertyListFileDomain>(file));
  ASSERT_TRUE(defaults.setObject("after", "probe"));
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_EQ(temporaries(), std::vector<std::filesystem::path>{young});
}

}  // namespace
