// Saving off the main thread: what synchronizeInBackground starts is on disk once the host's
// drain is idle, or once a synchronize() returns; a later write never loses to an earlier one;
// and the check-in's save leaves the main thread before the disk is touched.

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "restriction/RestrictionManager.hpp"
#include "support/Support.hpp"

using platform::Dictionary;
using platform::PropertyListFileDomain;
using platform::UserDefaults;
using platform::Value;
using testing_support::TempDir;

namespace {

// What a later process finds in the file.
std::optional<Value> onDisk(const std::filesystem::path& file, const std::string& key) {
  UserDefaults reader(std::make_shared<PropertyListFileDomain>(file));
  return reader.objectForKey(key);
}

// A domain whose store waits until it is let go, so that a write can be caught under way.
struct HeldDomain : PropertyListFileDomain {
  using PropertyListFileDomain::PropertyListFileDomain;
  std::mutex mutex;
  std::condition_variable changed;
  bool held = true;
  int entered = 0;
  bool store(const Dictionary& values) override {
    {
      std::unique_lock lock(mutex);
      ++entered;
      changed.notify_all();
      // Bounded, so that a caller that waits for the store fails the test instead of hanging it.
      changed.wait_for(lock, std::chrono::seconds(5), [&] { return !held; });
    }
    return PropertyListFileDomain::store(values);
  }
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= n; });
  }
};

TEST(BackgroundSave, IsOnDiskOnceTheDrainIsIdle) {
  TempDir dir;
  const auto file = dir.path() / "d.plist";
  UserDefaults defaults(std::make_shared<PropertyListFileDomain>(file));
  ASSERT_TRUE(defaults.setObject(Value("one"), "k"));
  defaults.synchronizeInBackground();
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(onDisk(file, "k"), Value("one"));

  defaults.synchronizeInBackground();  // nothing changed: nothing to do
  EXPECT_EQ(platform::dispatch::pendingWork(), 0u);
}

TEST(BackgroundSave, ChangesMadeDuringAWriteAreWrittenAfterItAndNeverLost) {
  TempDir dir;
  const auto file = dir.path() / "d.plist";
  auto domain = std::make_shared<HeldDomain>(file);
  UserDefaults defaults(domain);
  ASSERT_TRUE(defaults.setObject(Value(1), "n"));
  defaults.synchronizeInBackground();
  ASSERT_TRUE(domain->waitEntered(1));  // the first write has taken its copy
  for (int i = 2; i <= 50; ++i) {
    ASSERT_TRUE(defaults.setObject(Value(i), "n"));
    defaults.synchronizeInBackground();
  }
  EXPECT_EQ(defaults.objectForKey("n"), Value(50));
  domain->release();
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(onDisk(file, "n"), Value(50));
  EXPECT_LE(domain->entered, 2) << "the changes made during a write go in one more write";
}

TEST(BackgroundSave, SynchronizeReturnsOnceTheLatestChangesAreOnDisk) {
  TempDir dir;
  const auto file = dir.path() / "d.plist";
  auto domain = std::make_shared<HeldDomain>(file);
  UserDefaults defaults(domain);
  ASSERT_TRUE(defaults.setObject(Value("early"), "k"));
  defaults.synchronizeInBackground();
  ASSERT_TRUE(domain->waitEntered(1));
  ASSERT_TRUE(defaults.setObject(Value("late"), "k"));
  std::thread releaser([&] {
    domain->waitEntered(1);
    domain->release();
  });
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(onDisk(file, "k"), Value("late"));
  releaser.join();
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(onDisk(file, "k"), Value("late")) << "the earlier write did not come last";
}

TEST(BackgroundSave, AnInstanceWaitsForItsWriteBeforeItGoes) {
  TempDir dir;
  const auto file = dir.path() / "d.plist";
  auto domain = std::make_shared<HeldDomain>(file);
  {
    UserDefaults defaults(domain);
    ASSERT_TRUE(defaults.setObject(Value("kept"), "k"));
    defaults.synchronizeInBackground();
    ASSERT_TRUE(domain->waitEntered(1));
    domain->release();
  }
  EXPECT_EQ(onDisk(file, "k"), Value("kept"));
  ASSERT_TRUE(testing_support::drainIdle());
}

// The main thread hands the write over: a store that cannot finish does not hold up the save,
// the decision or the display that follows it.
TEST(BackgroundSave, SaveConfigurationDoesNotWaitForTheDisk) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  auto domain = std::make_shared<HeldDomain>(UserDefaults::standardDomainPath());
  UserDefaults::setStandardDomainForTesting(domain);
  testing_support::CaptureFd out;
  kestrova::RestrictionManager::saveConfiguration(Dictionary{{"frozen", false}});
  EXPECT_TRUE(testing_support::drainUntil(
      [] { return kestrova::RestrictionManager::currentRestriction() != nullptr; }));
  EXPECT_NE(out.text().find("Active version detected"), std::string::npos);
  ASSERT_TRUE(domain->waitEntered(1));
  EXPECT_FALSE(std::filesystem::exists(UserDefaults::standardDomainPath()));
  domain->release();
  ASSERT_TRUE(testing_support::drainIdle());
  EXPECT_EQ(onDisk(UserDefaults::standardDomainPath(), "io.kestrova.config"),
            Value(Dictionary{{"frozen", false}}));
}

}  // namespace
