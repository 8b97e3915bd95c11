// The keychain's behaviour through SecItem*, the same for the database and the in-memory store.

#include <gtest/gtest.h>

#include "platform/security/KeychainBackend.hpp"
#include "platform/security/Security.hpp"
#include "platform/testing/InMemoryKeychain.hpp"
#include "support/Support.hpp"

using namespace platform;

namespace {

Data bytes(const std::string& s) {
  return Data(s.begin(), s.end());
}

// Supplies the store for one run of the typed suite. Both suppliers share one make signature so
// the fixture can call Backend::make(dir_) without knowing which it has; this one has no use for
// the folder.
struct InMemory {
  static std::shared_ptr<KeychainBackend> make(const testing_support::TempDir&) {
    return makeInMemoryKeychain();
  }
};
// Keeps its file in the fixture's temporary folder, so the database belongs to one test and not to
// the machine.
struct Database {
  static std::shared_ptr<KeychainBackend> make(const testing_support::TempDir& dir) {
    return makeSQLiteKeychain(dir / "keychain.db");
  }
};

// Runs each test once per backend. The SecItem functions take no backend argument, so the fixture
// installs one globally and the tests reach it through them; backend_ is kept as well so that
// storedAccount can look behind that interface.
template <class Backend>
class KeychainContract : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = Backend::make(dir_);
    setKeychainBackend(backend_);
  }
  // GoogleTest calls this before the fixture's members are destroyed, so the global setting is
  // replaced while dir_ and backend_ still exist.
  void TearDown() override { setKeychainBackend(nullptr); }

  // The account is written to both the account and the generic attribute. A test that needs them
  // to differ overwrites one afterwards.
  static Dictionary item(const std::string& service, const std::string& account, Data value) {
    return {{kSecClass, kSecClassGenericPassword},
            {kSecAttrService, service},
            {kSecAttrAccount, bytes(account)},
            {kSecAttrGeneric, bytes(account)},
            {kSecValueData, std::move(value)}};
  }
  // Matches what item() stores under the same arguments. It carries no match limit or return flag,
  // because SecItemUpdate refuses those keys and the same query serves searches and updates; find
  // adds them for itself.
  static Dictionary query(const std::string& service, const std::string& account) {
    return {{kSecClass, kSecClassGenericPassword},
            {kSecAttrService, service},
            {kSecAttrAccount, bytes(account)},
            {kSecAttrGeneric, bytes(account)}};
  }
  // The data found for the query, or the status when the search failed.
  static std::variant<OSStatus, Data> find(Dictionary q) {
    // q is a copy, so the two added keys never reach the caller's dictionary.
    q[kSecMatchLimit] = kSecMatchLimitOne;
    q[kSecReturnData] = true;
    Value result;
    OSStatus s = SecItemCopyMatching(q, &result);
    if (s != errSecSuccess) return s;
    // A status that is neither success nor one the tests expect, so missing data cannot pass for
    // empty data.
    if (!result.data()) return OSStatus{1};  // success without data: a fault
    return *result.data();
  }
  // The item as the backend keeps it.
  KeychainItem storedAccount(const std::string& account) {
    // Asks the backend directly, by account alone, because find returns only the value and not
    // attributes such as accessible. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    KeychainQuery q;
    q.account = bytes(account);
    KeychainItem out;
    EXPECT_EQ(backend_->copyFirstMatching(q, &out), errSecSuccess);
    return out;
  }

  // Declared before backend_ and so destroyed after it: the fixture lets go of the store before
  // the folder holding its file goes.
  testing_support::TempDir dir_;
  std::shared_ptr<KeychainBackend> backend_;
};

using Backends = ::testing::Types<InMemory, Database>;
class BackendNames {
 public:
  // GoogleTest puts this name in the suite's name in place of a type index. Any type other than
  // InMemory is called Database, so a third backend needs a branch of its own.
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, InMemory> ? "InMemory" : "Database";
  }
};
TYPED_TEST_SUITE(KeychainContract, Backends, BackendNames);

using Found = std::variant<OSStatus, Data>;

TYPED_TEST(KeychainContract, FindsByClassServiceAccountAndGeneric) {
  // The base class depends on the type parameter, so its members must be reached through this->
  // here and in the other typed tests.
  ASSERT_EQ(SecItemAdd(this->item("svc", "key", bytes("secret")), nullptr), errSecSuccess);

  EXPECT_EQ(this->find(this->query("svc", "key")), Found(bytes("secret")));
  // Text and data with the same bytes name the same account.
  auto asText = this->query("svc", "key");
  asText[kSecAttrAccount] = "key";
  EXPECT_EQ(this->find(asText), Found(bytes("secret")));
  // Missing attributes match anything; present ones must be equal.
  EXPECT_EQ(this->find({{kSecClass, kSecClassGenericPassword}}), Found(bytes("secret")));
  auto otherGeneric = this->query("svc", "key");
  otherGeneric[kSecAttrGeneric] = bytes("other");
  EXPECT_EQ(this->find(otherGeneric), Found(errSecItemNotFound));
  EXPECT_EQ(this->find(this->query("svc2", "key")), Found(errSecItemNotFound));
  EXPECT_EQ(this->find(this->query("svc", "key2")), Found(errSecItemNotFound));

  // Without kSecReturnData the search succeeds and gives no value.
  Value result = "untouched";
  // The result starts as a string so that the null check below proves the call cleared it.
  EXPECT_EQ(SecItemCopyMatching(this->query("svc", "key"), &result), errSecSuccess);
  EXPECT_TRUE(result.isNull());
}

TYPED_TEST(KeychainContract, EmptyDataIsKeptAsEmptyData) {
  ASSERT_EQ(SecItemAdd(this->item("svc", "key", Data{}), nullptr), errSecSuccess);
  EXPECT_EQ(this->find(this->query("svc", "key")), Found(Data{}));
}

TYPED_TEST(KeychainContract, AnItemIsUniqueByServiceAccountAndGroup) {
  ASSERT_EQ(SecItemAdd(this->item("svc", "key", bytes("one")), nullptr), errSecSuccess);
  auto otherGeneric = this->item("svc", "key", bytes("two"));
  // The generic attribute narrows a search but is no part of an item's identity, so changing it
  // does not avoid the duplicate.
  otherGeneric[kSecAttrGeneric] = bytes("different");
  EXPECT_EQ(SecItemAdd(otherGeneric, nullptr), errSecDuplicateItem);
  EXPECT_EQ(SecItemAdd(this->item("svc", "key", bytes("two")), nullptr), errSecDuplicateItem);

  auto grouped = this->item("svc", "key", bytes("grouped"));
  // The group is part of the identity: the same service and account are accepted a second time
  // once it is set.
  grouped[kSecAttrAccessGroup] = "team.shared";
  EXPECT_EQ(SecItemAdd(grouped, nullptr), errSecSuccess);
  EXPECT_EQ(SecItemAdd(this->item("svc2", "key", bytes("other service")), nullptr), errSecSuccess);

  // No group: the first added of either group; a group: only that one.
  EXPECT_EQ(this->find(this->query("svc", "key")), Found(bytes("one")));
  auto inGroup = this->query("svc", "key");
  inGroup[kSecAttrAccessGroup] = "team.shared";
  EXPECT_EQ(this->find(inGroup), Found(bytes("grouped")));
  EXPECT_EQ(this->find(this->query("svc2", "key")), Found(bytes("other service")));
}

TYPED_TEST(KeychainContract, AccessibilityIsStoredOnAddAndMatched) {
  ASSERT_EQ(SecItemAdd(this->item("svc", "default", bytes("a")), nullptr), errSecSuccess);
  auto later = this->item("svc", "later", bytes("b"));
  later[kSecAttrAccessible] = kSecAttrAccessibleAfterFirstUnlock;
  ASSERT_EQ(SecItemAdd(later, nullptr), errSecSuccess);

  EXPECT_EQ(this->storedAccount("default").accessible, kSecAttrAccessibleWhenUnlocked);
  EXPECT_EQ(this->storedAccount("later").accessible, kSecAttrAccessibleAfterFirstUnlock);
  // Names neither service nor account, so accessibility alone must pick "b" over "a", which was
  // added first.
  Dictionary byAccessibility{{kSecClass, kSecClassGenericPassword},
                             {kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlock}};
  EXPECT_EQ(this->find(byAccessibility), Found(bytes("b")));
}

TYPED_TEST(KeychainContract, UpdateChangesMatchingItemsOnly) {
  ASSERT_EQ(SecItemAdd(this->item("svc", "key", bytes("old")), nullptr), errSecSuccess);
  ASSERT_EQ(SecItemAdd(this->item("svc", "other", bytes("kept")), nullptr), errSecSuccess);

  EXPECT_EQ(SecItemUpdate(this->query("svc", "key"), {{kSecValueData, bytes("new")}}),
            errSecSuccess);
  EXPECT_EQ(this->find(this->query("svc", "key")), Found(bytes("new")));
  EXPECT_EQ(this->find(this->query("svc", "other")), Found(bytes("kept")));
  // Changing the value leaves the attributes that the update did not name as they were.
  EXPECT_EQ(this->storedAccount("key").accessible, kSecAttrAccessibleWhenUnlocked);

  EXPECT_EQ(SecItemUpdate(this->query("svc", "absent"), {{kSecValueData, bytes("x")}}),
            errSecItemNotFound);
  // Renaming onto an existing item is refused and changes nothing.
  EXPECT_EQ(SecItemUpdate(this->query("svc", "key"), {{kSecAttrAccount, bytes("other")}}),
            errSecDuplicateItem);
  EXPECT_EQ(this->find(this->query("svc", "key")), Found(bytes("new")));
  EXPECT_EQ(this->find(this->query("svc", "other")), Found(bytes("kept")));
}

TYPED_TEST(KeychainContract, RefusesWhatItDoesNotKnow) {
  const Dictionary good = this->item("svc", "key", bytes("v"));
  // Works on a copy, so each bad dictionary differs from the good one in a single entry and a
  // refusal can be put down to that entry.
  auto with = [&](const Dictionary& base, const std::string& key, Value v) {
    Dictionary d = base;
    d[key] = std::move(v);
    return d;
  };
  auto without = [&](const Dictionary& base, const std::string& key) {
    Dictionary d = base;
    d.erase(key);
    return d;
  };
  // The service must be text and the value must be data, although the account may be either. An
  // unknown key is refused, not ignored.
  for (const Dictionary& bad : {
           without(good, kSecClass),
           with(good, kSecClass, "inet"),
           with(good, kSecValueData, "text, not data"),
           with(good, kSecAttrService, bytes("svc")),
           with(good, kSecAttrAccessible, "sometimes"),
           with(good, kSecAttrAccessGroup, 3),
           with(good, "sync", true),
       })
    EXPECT_EQ(SecItemAdd(bad, nullptr), errSecParam);

  const Dictionary q = this->query("svc", "key");
  for (const Dictionary& bad : {
           with(q, kSecMatchLimit, "m_LimitAll"),
           with(q, kSecReturnData, "yes"),
           with(q, kSecValueData, bytes("v")),
           with(q, kSecAttrAccount, 12),
       }) {
    Value result;
    EXPECT_EQ(SecItemCopyMatching(bad, &result), errSecParam);
  }
  // Both keys are valid in a search but not in the query of an update.
  for (const Dictionary& bad :
       {with(q, kSecReturnData, true), with(q, kSecMatchLimit, kSecMatchLimitOne)})
    EXPECT_EQ(SecItemUpdate(bad, {{kSecValueData, bytes("x")}}), errSecParam);
  // Nothing is stored at this point, so a search would end in errSecItemNotFound; errSecParam
  // shows that the changes themselves are refused. Empty changes count as bad, and so does naming
  // the class, even with its present value.
  EXPECT_EQ(SecItemUpdate(q, {}), errSecParam);
  EXPECT_EQ(SecItemUpdate(q, {{kSecValueData, "text"}}), errSecParam);
  EXPECT_EQ(SecItemUpdate(q, {{kSecClass, kSecClassGenericPassword}}), errSecParam);
  // Nothing was stored by any of these.
  EXPECT_EQ(this->find(q), Found(errSecItemNotFound));
}

TYPED_TEST(KeychainContract, LockedKeychainRefusesReadsAndWrites) {
  ASSERT_EQ(SecItemAdd(this->item("svc", "key", bytes("kept")), nullptr), errSecSuccess);
  // The lock is global and TearDown does not release it, so the test must reach the unlocking call
  // below. The checks in between are EXPECTs, which carry on after a failure; an ASSERT could
  // return early and leave the keychain locked for later tests.
  setKeychainLocked(true);
  EXPECT_EQ(this->find(this->query("svc", "key")), Found(errSecInteractionNotAllowed));
  EXPECT_EQ(SecItemAdd(this->item("svc", "new", bytes("x")), nullptr), errSecInteractionNotAllowed);
  EXPECT_EQ(SecItemUpdate(this->query("svc", "key"), {{kSecValueData, bytes("x")}}),
            errSecInteractionNotAllowed);
  setKeychainLocked(false);
  // Read again once unlocked, to show that the refused update and add left no trace: the value is
  // still "kept" and "new" does not exist.
  EXPECT_EQ(this->find(this->query("svc", "key")), Found(bytes("kept")));
  EXPECT_EQ(this->find(this->query("svc", "new")), Found(errSecItemNotFound));
}

}  // namespace
