// The device identifier in the keychain: made once, found again by later contexts and processes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "context/Context.hpp"
#include "context/DeviceIdentifier.hpp"
#include "context/KeychainStore.hpp"
#include "platform/foundation/Device.hpp"
#include "platform/foundation/UTF8.hpp"
#include "platform/security/KeychainBackend.hpp"
#include "platform/security/Security.hpp"
#include "support/Child.hpp"
#include "support/SelfChild.hpp"
#include "support/Support.hpp"

using namespace platform;
using kestrova::Context;
using kestrova::deviceIdentifier;
using testing_support::Child;
using testing_support::TempDir;

namespace {

// Checks how the device identifier is read from the keychain, made when absent and kept when
// another thread or process got there first. Most tests start a host on a temporary state folder,
// sometimes plant an item or a broken database, and then call deviceIdentifier() or build a
// Context. A recording backend wrapped around the current one shows which keychain calls were made
// and what each returned. The backend and the lock are process-wide, so the order of starting the
// host, planting items and wrapping the backend matters.
const std::regex kUUID("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
// The identifier's item carries this text as both its account and its generic attribute.
const std::string kKey = "io.kestrova.keychain.udid";

// Copies the characters without a terminating NUL, so comparisons with stored values are exact to
// the byte.
Data bytes(const std::string& s) {
  return Data(s.begin(), s.end());
}

// The identifier item of a service, as the keychain keeps it.
std::optional<KeychainItem> storedItem(const std::string& service) {
  KeychainQuery q;
  // Only the service narrows the search, so this counts on one item per service. The read goes
  // through the current backend and is recorded too, which is why the tests compare calls() before
  // looking here.
  q.service = service;
  KeychainItem item;
  if (keychainBackend()->copyFirstMatching(q, &item) != errSecSuccess) return std::nullopt;
  return item;
}

// Puts an identifier item in place as an earlier run would have left it.
void storeRaw(const std::string& service, Data value) {
  // Uses the same account and generic attributes as an item made on first use. A failure here ends
  // only this helper, not the test that called it.
  ASSERT_EQ(SecItemAdd({{kSecClass, kSecClassGenericPassword},
                        {kSecAttrService, service},
                        {kSecAttrAccount, bytes(kKey)},
                        {kSecAttrGeneric, bytes(kKey)},
                        {kSecValueData, std::move(value)}},
                       nullptr),
            errSecSuccess);
}

// Forwards to the state folder's database and records each call with its status.
class Recording final : public KeychainBackend {
 public:
  explicit Recording(std::shared_ptr<KeychainBackend> inner) : inner_(std::move(inner)) {}
  // The inner call finishes before note() takes the lock, so recording does not serialize the
  // backend, and entries stand in the order in which calls completed.
  OSStatus add(const KeychainItem& item) override { return note("add", inner_->add(item)); }
  OSStatus copyFirstMatching(const KeychainQuery& q, KeychainItem* item) override {
    return note("copy", inner_->copyFirstMatching(q, item));
  }
  OSStatus update(const KeychainQuery& q, const KeychainChanges& c) override {
    return note("update", inner_->update(q, c));
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads still add
  // entries.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Builds entries such as "copy 0" or "add -25299" and hands the status on unchanged. 0 is
  // success, -25299 a duplicate item and -25300 an item not found.
  OSStatus note(const char* what, OSStatus status) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(what) + " " + std::to_string(status));
    return status;
  }
  std::shared_ptr<KeychainBackend> inner_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Wraps whichever backend is current, so it has to come after the host is started. Called after
// storeRaw, it also keeps the planted add out of the list.
std::shared_ptr<Recording> record() {
  auto recording = std::make_shared<Recording>(keychainBackend());
  setKeychainBackend(recording);
  return recording;
}

TEST(DeviceIdentifier, FirstUseMakesAndStoresAnUpperCaseUUID) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  Context first;
  const std::string id = *first.dic.at("device_id").string();
  ASSERT_TRUE(std::regex_match(id, kUUID)) << id;

  // Looks at the stored item itself, since the returned text alone would not show that it had been
  // saved.
  auto item = storedItem("com.example.demo");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->value, bytes(id));
  EXPECT_EQ(item->account, bytes(kKey));
  EXPECT_EQ(item->generic, bytes(kKey));
  EXPECT_EQ(item->accessible, kSecAttrAccessibleWhenUnlocked);
  EXPECT_EQ(item->accessGroup, "");

  // Found again, with nothing written.
  auto recording = record();
  EXPECT_EQ(*Context().dic.at("device_id").string(), id);
  EXPECT_EQ(first.deviceId(), id);
  // One read comes from building the new Context and one from first.deviceId(), which asks the
  // keychain again although the record already holds the text.
  EXPECT_EQ(recording->calls(), (std::vector<std::string>{"copy 0", "copy 0"}));
}

// Another process changes the item, then removes it, straight in the database: each run sees it.
TEST(DeviceIdentifier, IsReadFromTheKeychainAtEachRun) {
  TempDir dir;
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  const std::string first = Context().deviceId();
  // Runs a statement over its own database connection, so the keychain code gets no notice of the
  // change.
  auto other = [&](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((options.state / kKeychainDatabaseName).c_str(), &db), SQLITE_OK);
    // Waits up to five seconds if the database is locked, where it would otherwise fail at once.
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  other("UPDATE genp SET data = CAST('CHANGED-ELSEWHERE' AS BLOB)");
  // Any stored text that is valid UTF-8 is returned as it is; it need not look like a UUID.
  EXPECT_EQ(Context().dic.at("device_id"), Value("CHANGED-ELSEWHERE"));
  other("DELETE FROM genp");
  const std::string made = Context().deviceId();
  EXPECT_TRUE(std::regex_match(made, kUUID)) << made;
  // Once the row is deleted nothing may bring back the old identifier, not even a copy in memory.
  EXPECT_NE(made, first);
  EXPECT_EQ(storedItem("com.example.demo")->value, bytes(made));
}

TEST(DeviceIdentifier, AStoredEmptyValueIsReturnedAndNotRewritten) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  storeRaw("com.example.demo", Data{});
  auto recording = record();
  EXPECT_EQ(deviceIdentifier(), "");
  EXPECT_EQ(Context().dic.at("device_id"), Value(""));
  // One read for each of the two calls and no add: an empty value counts as found.
  EXPECT_EQ(recording->calls(), (std::vector<std::string>{"copy 0", "copy 0"}));
}

TEST(DeviceIdentifier, StoredBytesThatAreNotUTF8AreReplacedThroughAnUpdate) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  // The byte 0xff cannot occur in UTF-8, so the item exists but its value cannot be used as text.
  storeRaw("com.example.demo", Data{0x41, 0xff, 0xfe});
  auto recording = record();
  const std::string id = deviceIdentifier();
  ASSERT_TRUE(std::regex_match(id, kUUID)) << id;
  // The read finds unusable bytes, the add is refused because the item exists, a second read
  // checks whether usable text has arrived meanwhile, and only then does the update overwrite it.
  EXPECT_EQ(recording->calls(),
            (std::vector<std::string>{"copy 0", "add -25299", "copy 0", "update 0"}));
  EXPECT_EQ(storedItem("com.example.demo")->value, bytes(id));
  EXPECT_EQ(deviceIdentifier(), id);
}

TEST(DeviceIdentifier, ALockedKeychainGivesFreshIdsAndKeepsTheStoredOne) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  const std::string stored = deviceIdentifier();
  // The checks up to the unlock are EXPECTs, which do not leave the test, so a failing one still
  // reaches the unlock and later tests are not affected.
  setKeychainLocked(true);
  const std::string a = deviceIdentifier(), b = Context().deviceId();
  EXPECT_TRUE(std::regex_match(a, kUUID));
  EXPECT_TRUE(std::regex_match(b, kUUID));
  EXPECT_NE(a, stored);
  EXPECT_NE(b, stored);
  // Nothing can be saved while the keychain is locked, so each call makes an identifier of its
  // own.
  EXPECT_NE(a, b);
  setKeychainLocked(false);
  // The identifiers made meanwhile were not stored in place of the first one.
  EXPECT_EQ(deviceIdentifier(), stored);
}

TEST(DeviceIdentifier, AnUnusableKeychainStillGivesAnId) {
  TempDir dir;
  // Written before the host starts, so the keychain meets a file that is not an SQLite database
  // from its first use.
  testing_support::writeFile(dir / "State" / kKeychainDatabaseName, std::string(2048, '\x07'));
  testing_support::startHost(dir, testing_support::standardInfo());
  const std::string a = Context().deviceId(), b = Context().deviceId();
  EXPECT_TRUE(std::regex_match(a, kUUID));
  EXPECT_TRUE(std::regex_match(b, kUUID));
  // Nothing was stored, so the second context could not find the first one's identifier.
  EXPECT_NE(a, b);
}

TEST(DeviceIdentifier, UTF8Validation) {
  // Covers sequences of one to four bytes and the empty string, up to U+10FFFF, the last code
  // point.
  for (const char* good : {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e",
                           "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"})
    EXPECT_TRUE(
        platform::isValidUTF8(reinterpret_cast<const unsigned char*>(good), std::strlen(good)))
        << good;
  // Stray and impossible bytes, overlong forms, a surrogate, values past U+10FFFF, sequences cut
  // short and a wrong continuation byte. None contains a NUL, so strlen gives the full length.
  for (const char* bad :
       {"\x80", "\xff", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf0\x80\x80\xaf",
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xe2\x82", "a\xc3", "\xe2\x28\xa1"})
    EXPECT_FALSE(
        platform::isValidUTF8(reinterpret_cast<const unsigned char*>(bad), std::strlen(bad)))
        << bad;
}

// Racing first uses may each make an identifier; the first one stored is what all of them
// return, and it is never replaced.
TEST(DeviceIdentifier, ConcurrentFirstUsesAllReturnTheFirstStoredId) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  // Sized before the threads start, because each thread keeps a reference to its own element and
  // growth would move them.
  std::vector<std::string> ids(4);
  std::vector<std::thread> threads;
  for (auto& id : ids)
    threads.emplace_back([&id] { id = *Context().dic.at("device_id").string(); });
  for (auto& t : threads)
    t.join();
  // Read once all threads have finished, this is the stored identifier, and the set comparison
  // fails if even one thread returned another.
  const std::string settled = deviceIdentifier();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), std::set<std::string>{settled});
  EXPECT_EQ(storedItem("com.example.demo")->value, bytes(settled));
}

// The add finds an item that another process stored after the read: its text is returned, and
// it is not overwritten.
TEST(DeviceIdentifier, AnItemStoredAfterTheReadIsKept) {
  TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  // Reads nothing the first time, as if the other process's add came just after the read.
  class LateReader final : public KeychainBackend {
   public:
    explicit LateReader(std::shared_ptr<KeychainBackend> inner) : inner_(std::move(inner)) {}
    OSStatus add(const KeychainItem& item) override { return inner_->add(item); }
    OSStatus copyFirstMatching(const KeychainQuery& q, KeychainItem* item) override {
      // Leaves the item untouched and reports it missing once; later reads reach the real store.
      if (reads_++ == 0) return errSecItemNotFound;
      return inner_->copyFirstMatching(q, item);
    }
    OSStatus update(const KeychainQuery& q, const KeychainChanges& c) override {
      return inner_->update(q, c);
    }

   private:
    std::shared_ptr<KeychainBackend> inner_;
    // A plain int is enough because this test uses a single thread.
    int reads_ = 0;
  };
  // Stored before the backend is swapped, so the item is really there when the code tries to add
  // its own.
  storeRaw("com.example.demo", bytes("ID-SENT-BY-THE-OTHER-PROCESS"));
  setKeychainBackend(std::make_shared<LateReader>(keychainBackend()));
  // Wrapped around the LateReader, so the list shows the statuses the code under test received,
  // including the made-up -25300.
  auto recording = record();
  EXPECT_EQ(deviceIdentifier(), "ID-SENT-BY-THE-OTHER-PROCESS");
  // The refused add leads to a second read, whose text is returned. No update follows, unlike in
  // the case of bytes that are not UTF-8.
  EXPECT_EQ(recording->calls(), (std::vector<std::string>{"copy -25300", "add -25299", "copy 0"}));
  EXPECT_EQ(storedItem("com.example.demo")->value, bytes("ID-SENT-BY-THE-OTHER-PROCESS"));
}

// Child: starts a host with the bundle CHILD_BUNDLE and the state CHILD_STATE and prints the
// device id and the shared store's service.
TEST(DeviceIdentifierChild, DISABLED_PrintsTheDeviceId) {
  // The DISABLED_ prefix keeps this out of normal runs; the test below starts it by name in a
  // child process. Both environment variables must be set.
  kestrova::host::Options options;
  options.bundle = std::getenv("CHILD_BUNDLE");
  options.state = std::getenv("CHILD_STATE");
  kestrova::host::start(options);
  const std::string id = Context().deviceId();
  // The leading newline puts the first value on a line of its own, whatever the test runner has
  // printed before it.
  std::printf("\nservice=%s\ndevice_id=%s\n", kestrova::KeychainStore::shared().service().c_str(),
              id.c_str());
  std::fflush(stdout);
}

// The parent makes its identifier first, then child processes on the same state folder run with
// the same bundle, another one and one without an identifier.
TEST(DeviceIdentifier, IsSharedByProcessesOfOneAppAndDiffersBetweenApps) {
  TempDir dir;
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  const std::string mine = deviceIdentifier();

  auto bundle = [&](const std::string& name, std::optional<std::string> identifier) {
    platform::Dictionary info;
    if (identifier) info["CFBundleIdentifier"] = *identifier;
    testing_support::writeInfoPlist(dir / name, info);
    return (dir / name).string();
  };
  struct Run {
    std::string service, id;
  };
  // Runs the child on the given bundle but with the parent's state folder, so all runs share one
  // keychain database.
  auto run = [&](const std::string& bundlePath) {
    Child child(
        testing_support::selfTestCaseArgv("DeviceIdentifierChild.DISABLED_PrintsTheDeviceId"),
        {"CHILD_BUNDLE=" + bundlePath, "CHILD_STATE=" + options.state.string()});
    EXPECT_EQ(child.wait(), 0) << child.out() << child.err();
    auto services = testing_support::valuesNamed(child.out(), "service");
    auto ids = testing_support::valuesNamed(child.out(), "device_id");
    EXPECT_EQ(services.size(), 1u);
    EXPECT_EQ(ids.size(), 1u);
    // The lambda returns a value, so it cannot use ASSERT. Empty strings stand in for missing
    // output, and the EXPECTs above have already reported it.
    return Run{services.empty() ? "" : services[0], ids.empty() ? "" : ids[0]};
  };

  const Run same = run(options.bundle.string());
  EXPECT_EQ(same.service, "com.example.demo");
  EXPECT_EQ(same.id, mine);

  const std::string other = bundle("Other", "org.other.app");
  const Run first = run(other);
  EXPECT_EQ(first.service, "org.other.app");
  EXPECT_TRUE(std::regex_match(first.id, kUUID)) << first.id;
  EXPECT_NE(first.id, mine);
  // A second process with the same bundle finds what the first one stored, so the identifier
  // outlives the process that made it.
  EXPECT_EQ(run(other).id, first.id);

  const Run anonymous = run(bundle("Anonymous", std::nullopt));
  // Without a bundle identifier the service falls back to this fixed name.
  EXPECT_EQ(anonymous.service, "io.kestrova.keychain");
  EXPECT_TRUE(std::regex_match(anonymous.id, kUUID)) << anonymous.id;

  // Three items, each holding its app's identifier.
  EXPECT_EQ(storedItem("com.example.demo")->value, bytes(mine));
  EXPECT_EQ(storedItem("org.other.app")->value, bytes(first.id));
  EXPECT_EQ(storedItem("io.kestrova.keychain")->value, bytes(anonymous.id));
}

}  // namespace
