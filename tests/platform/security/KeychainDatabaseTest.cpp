// The keychain database file: where it lives, its mode, and sharing it between processes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <set>

#include "platform/foundation/Device.hpp"
#include "platform/security/KeychainBackend.hpp"
#include "platform/security/Security.hpp"
#include "support/Child.hpp"
#include "support/SelfChild.hpp"
#include "support/Support.hpp"

using namespace platform;
using testing_support::Child;
using testing_support::selfTestCaseArgv;

namespace {

// Exercises the keychain through its SecItem calls against SQLite files in temporary folders,
// checking file modes, failures and writes from other processes. The helpers store items under one
// service, so the account alone tells them apart, and read a value back as an optional string.
// Tests choose a database by installing a backend; installing a second one on the same path shows
// that the data is in the file and not just held by the first connection. The two DISABLED_ tests
// are bodies for child processes: a parent test starts them by name and passes their settings in
// environment variables.
Data bytes(const std::string& s) {
  return Data(s.begin(), s.end());
}

Dictionary item(const std::string& account, const std::string& value) {
  return {{kSecClass, kSecClassGenericPassword},
          {kSecAttrService, "svc"},
          {kSecAttrAccount, bytes(account)},
          {kSecValueData, bytes(value)}};
}

// A failing status and a result without data both give nullopt, so a caller cannot tell a missing
// item from a database error.
std::optional<std::string> valueOf(const std::string& account) {
  Value result;
  if (SecItemCopyMatching({{kSecClass, kSecClassGenericPassword},
                           {kSecAttrService, "svc"},
                           {kSecAttrAccount, bytes(account)},
                           {kSecReturnData, true}},
                          &result) != errSecSuccess ||
      !result.data())
    return std::nullopt;
  return std::string(result.data()->begin(), result.data()->end());
}

// An unset variable becomes an empty string, because building a std::string from null is
// undefined.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  // A failed stat gives 0, which cannot equal 0600; the 07777 mask below drops the file type bits.
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(KeychainDatabase, LivesPrivatelyInTheStateFolder) {
  ::umask(022);
  // Under a umask of 022 a file created with 0666 ends up as 0644, so finding 0600 shows that the
  // mode does not come from the umask.
  testing_support::TempDir dir;
  auto options = testing_support::startHost(dir, testing_support::standardInfo());
  ASSERT_EQ(SecItemAdd(item("key", "v"), nullptr), errSecSuccess);

  const auto file = options.state / kKeychainDatabaseName;
  EXPECT_EQ(modeOf(file), 0600u);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    auto side = file;
    side += suffix;
    if (std::filesystem::exists(side)) {
      EXPECT_EQ(modeOf(side), 0600u) << suffix;
    }
  }
  // Another connection to the same file sees the item.
  setKeychainBackend(makeSQLiteKeychain(file));
  EXPECT_EQ(valueOf("key"), "v");
}

TEST(KeychainDatabase, NoStateFolderMeansNoKeychain) {
  EXPECT_EQ(SecItemAdd(item("key", "v"), nullptr), errSecNotAvailable);
  EXPECT_EQ(valueOf("key"), std::nullopt);
}

TEST(KeychainDatabase, AFileThatIsNotADatabaseIsAnError) {
  testing_support::TempDir dir;
  testing_support::writeFile(dir / "keychain.db", std::string(4096, 'x'));
  setKeychainBackend(makeSQLiteKeychain(dir / "keychain.db"));
  EXPECT_EQ(SecItemAdd(item("key", "v"), nullptr), errSecIO);
  EXPECT_EQ(valueOf("key"), std::nullopt);
  // The refused file must keep its bytes: creating a new database in its place would destroy them.
  EXPECT_EQ(testing_support::readFile(dir / "keychain.db"), std::string(4096, 'x'));
}

// Child: adds KEYCHAIN_COUNT items named KEYCHAIN_PREFIX<n> to the database KEYCHAIN_DB.
TEST(KeychainChild, DISABLED_AddMany) {
  setKeychainBackend(makeSQLiteKeychain(env("KEYCHAIN_DB")));
  const int count = std::atoi(env("KEYCHAIN_COUNT"));
  for (int i = 0; i < count; ++i) {
    std::string name = std::string(env("KEYCHAIN_PREFIX")) + std::to_string(i);
    ASSERT_EQ(SecItemAdd(item(name, name), nullptr), errSecSuccess) << name;
  }
}

// Child: rewrites one item as fast as it can until it is killed.
TEST(KeychainChild, DISABLED_UpdateForever) {
  setKeychainBackend(makeSQLiteKeychain(env("KEYCHAIN_DB")));
  for (long i = 1;; ++i) {
    // The number fixes the length, so a reader can rebuild the whole value from it: 3001 gives
    // "value-3001" and a single z.
    std::string value =
        "value-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 3000), 'z');
    ASSERT_EQ(SecItemUpdate({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "svc"}},
                            {{kSecValueData, bytes(value)}}),
              errSecSuccess);
    // The parent waits for this line before it kills. Calling write() avoids stdio buffering, and
    // the leading newline keeps the word on a line of its own.
    if (i == 50) {
      const char line[] = "\nupdating\n";
      ASSERT_EQ(::write(1, line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
    }
  }
}

TEST(KeychainDatabase, TwoProcessesWritingAtOnceLoseNothing) {
  testing_support::TempDir dir;
  const auto db = (dir / "keychain.db").string();
  {
    // Both children are created before either is waited for, so that their writes can overlap.
    Child a(selfTestCaseArgv("KeychainChild.DISABLED_AddMany"),
            {"KEYCHAIN_DB=" + db, "KEYCHAIN_PREFIX=a", "KEYCHAIN_COUNT=150"});
    Child b(selfTestCaseArgv("KeychainChild.DISABLED_AddMany"),
            {"KEYCHAIN_DB=" + db, "KEYCHAIN_PREFIX=b", "KEYCHAIN_COUNT=150"});
    EXPECT_EQ(a.wait(), 0) << a.out() << a.err();
    EXPECT_EQ(b.wait(), 0) << b.out() << b.err();
  }
  setKeychainBackend(makeSQLiteKeychain(db));
  for (const char* prefix : {"a", "b"})
    for (int i = 0; i < 150; ++i) {
      std::string name = prefix + std::to_string(i);
      EXPECT_EQ(valueOf(name), name);
    }
}

TEST(KeychainDatabase, AProcessKilledMidWriteLeavesAWholeItem) {
  testing_support::TempDir dir;
  const auto db = (dir / "keychain.db").string();
  setKeychainBackend(makeSQLiteKeychain(db));
  ASSERT_EQ(SecItemAdd(item("key", "value-0"), nullptr), errSecSuccess);
  {
    Child writer(selfTestCaseArgv("KeychainChild.DISABLED_UpdateForever"), {"KEYCHAIN_DB=" + db});
    bool updating = false;
    while (auto line = writer.readLine())
      if ((updating = *line == "updating")) break;
    ASSERT_TRUE(updating) << writer.out() << writer.err();
    writer.signal(SIGKILL);
    // This status shows that the signal ended the child, not a failed assertion of its own.
    EXPECT_EQ(writer.wait(), 128 + SIGKILL);
  }
  // A fresh connection, as the next launch would make, finds one whole value.
  setKeychainBackend(makeSQLiteKeychain(db));
  auto value = valueOf("key");
  ASSERT_TRUE(value);
  ASSERT_TRUE(value->starts_with("value-"));
  // Skips the six characters of "value-"; std::stol then stops at the first z.
  const long n = std::stol(value->substr(6));
  EXPECT_GE(n, 50);
  EXPECT_EQ(*value,
            "value-" + std::to_string(n) + std::string(static_cast<std::size_t>(n % 3000), 'z'));
  // The killed writer must not leave a lock behind that blocks the next one.
  EXPECT_EQ(
      SecItemUpdate({{kSecClass, kSecClassGenericPassword}}, {{kSecValueData, bytes("after")}}),
      errSecSuccess);
  EXPECT_EQ(valueOf("key"), "after");
}

}  // namespace
