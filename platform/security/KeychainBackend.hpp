#pragma once
// Where generic-password items are kept, below the attribute dictionaries of Security.hpp.
// The platform keeps them in a SQLite database file (shared safely by processes of one app,
// crash-safe); any other implementation keeps the same contract.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.hpp"
#include "platform/security/Security.hpp"

namespace platform {

struct KeychainItem {
  std::string service;
  Data account;
  Data generic;
  std::string accessible = kSecAttrAccessibleWhenUnlocked;
  std::string accessGroup;  // empty: none
  Data value;
};

// Each attribute given must be equal; a missing one matches anything.
struct KeychainQuery {
  std::optional<std::string> service;
  std::optional<Data> account;
  std::optional<Data> generic;
  std::optional<std::string> accessible;
  std::optional<std::string> accessGroup;
};

// The attributes to change; missing ones are kept.
struct KeychainChanges {
  std::optional<std::string> service;
  std::optional<Data> account;
  std::optional<Data> generic;
  std::optional<std::string> accessible;
  std::optional<Data> value;
};

bool matches(const KeychainQuery& query, const KeychainItem& item);

class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;
  // errSecDuplicateItem when an item with the same service, account and access group exists.
  virtual OSStatus add(const KeychainItem& item) = 0;
  // The earliest added item that matches; errSecItemNotFound when none does.
  virtual OSStatus copyFirstMatching(const KeychainQuery& query, KeychainItem* item) = 0;
  // Changes every matching item, all or none; errSecItemNotFound when none matches,
  // errSecDuplicateItem when a change would make two items share service, account and group.
  virtual OSStatus update(const KeychainQuery& query, const KeychainChanges& changes) = 0;
};

// The database file is created with mode 0600 on first use; its folder must exist. A database
// that cannot be opened for writing is read (writes then fail with errSecIO).
std::shared_ptr<KeychainBackend> makeSQLiteKeychain(std::filesystem::path file);

// The default database's file name inside the state folder.
inline constexpr const char* kKeychainDatabaseName = "keychain.db";

}  // namespace platform
