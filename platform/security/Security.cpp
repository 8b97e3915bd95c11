/*
 * Turns attribute dictionaries into typed items, queries and changes for a keychain backend, and
 * chooses that backend. Each SecItem call checks its whole dictionary first and answers
 * errSecParam for another class, an unknown key or a value of the wrong type. Only then does it
 * ask whether the keychain is locked and which backend serves. An installed backend wins over the
 * SQLite database in the state folder, which is made on demand and kept while the folder's path
 * stays the same.
 */
#include "platform/security/Security.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>

#include "platform/foundation/Device.hpp"
#include "platform/security/KeychainBackend.hpp"

namespace platform {
namespace {

// Relaxed order is enough because the flag publishes no other data. A call that has already passed
// available() still completes when the flag is set afterwards.
std::atomic<bool> gLocked{false};

// The mutex guards all the other fields.
struct BackendSlot {
  std::mutex mutex;
  std::shared_ptr<KeychainBackend> installed;
  std::shared_ptr<KeychainBackend> database;  // the state folder's, opened for databaseFolder
  std::filesystem::path databaseFolder;
  std::uint64_t databaseFolderVersion = 0;  // the state folder's version when it was last read
};
BackendSlot& slot() {
  static auto* s = new BackendSlot();  // never destroyed
  return *s;
}

bool isAccessibility(const std::string& s) {
  for (const char* known :
       {kSecAttrAccessibleWhenUnlocked, kSecAttrAccessibleAfterFirstUnlock,
        kSecAttrAccessibleAlways, kSecAttrAccessibleWhenUnlockedThisDeviceOnly,
        kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, kSecAttrAccessibleAlwaysThisDeviceOnly,
        kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly})
    if (s == known) return true;
  return false;
}

bool text(const Value& v, std::string* out) {
  if (!v.string()) return false;
  *out = *v.string();
  return true;
}

// Text stands for its UTF-8 bytes.
bool bytes(const Value& v, Data* out) {
  if (const std::string* s = v.string()) {
    out->assign(s->begin(), s->end());
    return true;
  }
  if (const Data* d = v.data()) {
    *out = *d;
    return true;
  }
  return false;
}

// May leave text in out even when it returns false, so callers must drop the result on failure.
bool accessibility(const Value& v, std::string* out) {
  return text(v, out) && isAccessibility(*out);
}

bool isGenericPassword(const Dictionary& d) {
  auto it = d.find(kSecClass);
  return it != d.end() && it->second.string() && *it->second.string() == kSecClassGenericPassword;
}

// Reads one match attribute into the query; notAttribute when key names none.
enum class Read { ok, bad, notAttribute };
// Parses into a temporary, so a bad value leaves field unset. The distinction matters: an unset
// field matches anything in a query and changes nothing in an update.
template <class T>
Read into(std::optional<T>& field, const Value& v, bool (*parse)(const Value&, T*)) {
  T parsed{};
  if (!parse(v, &parsed)) return Read::bad;
  field = std::move(parsed);
  return Read::ok;
}

Read queryAttribute(const std::string& key, const Value& v, KeychainQuery& q) {
  if (key == kSecAttrService) return into(q.service, v, text);
  if (key == kSecAttrAccount) return into(q.account, v, bytes);
  if (key == kSecAttrGeneric) return into(q.generic, v, bytes);
  if (key == kSecAttrAccessible) return into(q.accessible, v, accessibility);
  if (key == kSecAttrAccessGroup) return into(q.accessGroup, v, text);
  return Read::notAttribute;
}

OSStatus available(std::shared_ptr<KeychainBackend>* backend) {
  // Tested before the lookup, so a locked keychain answers without reading the state folder or
  // making a database.
  if (gLocked.load(std::memory_order_relaxed)) return errSecInteractionNotAllowed;
  *backend = keychainBackend();
  return *backend ? errSecSuccess : errSecNotAvailable;
}

}  // namespace

OSStatus SecItemAdd(const Dictionary& attributes, Value* result) {
  if (result) *result = Value();
  if (!isGenericPassword(attributes)) return errSecParam;
  KeychainItem item;
  // Attributes left out keep the defaults of KeychainItem. The stored value must be data: bytes()
  // alone would also take text, hence the extra v.data() test.
  for (const auto& [key, v] : attributes) {
    bool ok = true;
    if (key == kSecClass)
      continue;
    else if (key == kSecAttrService)
      ok = text(v, &item.service);
    else if (key == kSecAttrAccount)
      ok = bytes(v, &item.account);
    else if (key == kSecAttrGeneric)
      ok = bytes(v, &item.generic);
    else if (key == kSecAttrAccessible)
      ok = accessibility(v, &item.accessible);
    else if (key == kSecAttrAccessGroup)
      ok = text(v, &item.accessGroup);
    else if (key == kSecValueData)
      ok = v.data() != nullptr && bytes(v, &item.value);
    else
      ok = false;
    if (!ok) return errSecParam;
  }
  std::shared_ptr<KeychainBackend> backend;
  if (OSStatus s = available(&backend); s != errSecSuccess) return s;
  return backend->add(item);
}

OSStatus SecItemCopyMatching(const Dictionary& query, Value* result) {
  if (result) *result = Value();
  if (!isGenericPassword(query)) return errSecParam;
  KeychainQuery q;
  bool returnData = false;
  for (const auto& [key, v] : query) {
    if (key == kSecClass) continue;
    // Match attributes are tried first. Only notAttribute falls through to the two options below,
    // which the other calls refuse.
    Read r = queryAttribute(key, v, q);
    if (r == Read::ok) continue;
    if (r == Read::bad) return errSecParam;
    if (key == kSecMatchLimit) {
      if (!v.string() || *v.string() != kSecMatchLimitOne) return errSecParam;
    } else if (key == kSecReturnData) {
      if (!v.isNumber()) return errSecParam;
      returnData = v.boolValue();
    } else {
      return errSecParam;
    }
  }
  std::shared_ptr<KeychainBackend> backend;
  if (OSStatus s = available(&backend); s != errSecSuccess) return s;
  KeychainItem item;
  OSStatus s = backend->copyFirstMatching(q, &item);
  // Without kSecReturnData the status alone tells whether an item matched.
  if (s == errSecSuccess && returnData && result) *result = Value(std::move(item.value));
  return s;
}

OSStatus SecItemUpdate(const Dictionary& query, const Dictionary& attributesToUpdate) {
  if (!isGenericPassword(query)) return errSecParam;
  KeychainQuery q;
  for (const auto& [key, v] : query) {
    if (key == kSecClass) continue;
    // Here notAttribute fails too, so kSecMatchLimit and kSecReturnData are errors in an update's
    // query.
    if (queryAttribute(key, v, q) != Read::ok) return errSecParam;
  }
  KeychainChanges c;
  if (attributesToUpdate.empty()) return errSecParam;
  for (const auto& [key, v] : attributesToUpdate) {
    // Starts as bad so that a key no branch takes ends in errSecParam, for example
    // kSecAttrAccessGroup, or kSecValueData holding text.
    Read r = Read::bad;
    if (key == kSecAttrService)
      r = into(c.service, v, text);
    else if (key == kSecAttrAccount)
      r = into(c.account, v, bytes);
    else if (key == kSecAttrGeneric)
      r = into(c.generic, v, bytes);
    else if (key == kSecAttrAccessible)
      r = into(c.accessible, v, accessibility);
    else if (key == kSecValueData && v.data())
      r = into(c.value, v, bytes);
    if (r != Read::ok) return errSecParam;
  }
  std::shared_ptr<KeychainBackend> backend;
  if (OSStatus s = available(&backend); s != errSecSuccess) return s;
  return backend->update(q, c);
}

void setKeychainLocked(bool locked) {
  gLocked.store(locked, std::memory_order_relaxed);
}

// Passing nullptr brings back the state folder's database; one made earlier is still in the slot
// and is reused if the folder is unchanged.
void setKeychainBackend(std::shared_ptr<KeychainBackend> backend) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.installed = std::move(backend);
}

std::shared_ptr<KeychainBackend> keychainBackend() {
  auto& s = slot();
  {
    // The folder is read again only once it has been set since it was last read here.
    std::lock_guard lock(s.mutex);
    if (s.installed) return s.installed;
    if (s.database && s.databaseFolderVersion == stateDirectoryVersion()) return s.database;
  }
  // The folder is read with the mutex released, so another thread may install a backend or make
  // the database meanwhile. That is why both are looked at again under the second lock.
  std::uint64_t version = 0;
  std::filesystem::path folder = stateDirectory(&version);
  std::lock_guard lock(s.mutex);
  if (s.installed) return s.installed;
  if (folder.empty()) return nullptr;
  // A new version with the same path keeps the open database: going from version 3 to 4 with the
  // same folder only updates the number below, while a different folder replaces the database.
  // Callers still holding the old shared_ptr can finish with it.
  if (!s.database || s.databaseFolder != folder) {
    s.database = makeSQLiteKeychain(folder / kKeychainDatabaseName);
    s.databaseFolder = std::move(folder);
  }
  // Records the version that came with this folder, not the current one, so a change made since
  // then shows as a mismatch on the next call.
  s.databaseFolderVersion = version;
  return s.database;
}

// A query with no fields set matches every item. A field set to an empty string is still a
// condition: an empty accessGroup matches only items without a group.
bool matches(const KeychainQuery& q, const KeychainItem& item) {
  return (!q.service || *q.service == item.service) && (!q.account || *q.account == item.account) &&
         (!q.generic || *q.generic == item.generic) &&
         (!q.accessible || *q.accessible == item.accessible) &&
         (!q.accessGroup || *q.accessGroup == item.accessGroup);
}

}  // namespace platform
