#pragma once
// Keychain services (Security framework) for generic-password items: SecItemAdd,
// SecItemCopyMatching and SecItemUpdate over attribute dictionaries, with the platform's
// attribute names and status codes. Items live in the keychain database in the state folder
// (see KeychainBackend.hpp); a simulated host or a test may install another backend.

#include <cstdint>
#include <memory>

#include "platform/foundation/Value.hpp"

namespace platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;               // the database could not be used
inline constexpr OSStatus errSecParam = -50;            // a key or value is not accepted
inline constexpr OSStatus errSecNotAvailable = -25291;  // no keychain (no state folder)
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;  // the device is locked

// Dictionary keys and values.
inline constexpr const char* kSecClass = "class";
inline constexpr const char* kSecClassGenericPassword = "genp";
inline constexpr const char* kSecAttrService = "svce";      // text
inline constexpr const char* kSecAttrAccount = "acct";      // text or data, compared as bytes
inline constexpr const char* kSecAttrGeneric = "gena";      // text or data, compared as bytes
inline constexpr const char* kSecAttrAccessible = "pdmn";   // one of the kSecAttrAccessible* values
inline constexpr const char* kSecAttrAccessGroup = "agrp";  // text
inline constexpr const char* kSecValueData = "v_Data";      // data
inline constexpr const char* kSecMatchLimit = "m_Limit";
inline constexpr const char* kSecMatchLimitOne = "m_LimitOne";
inline constexpr const char* kSecReturnData = "r_Data";  // boolean

inline constexpr const char* kSecAttrAccessibleWhenUnlocked = "ak";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlock = "ck";
inline constexpr const char* kSecAttrAccessibleAlways = "dk";
inline constexpr const char* kSecAttrAccessibleWhenUnlockedThisDeviceOnly = "aku";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly = "cku";
inline constexpr const char* kSecAttrAccessibleAlwaysThisDeviceOnly = "dku";
inline constexpr const char* kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly = "akpu";

// Adds one item. Keys: kSecClass (required, generic password), kSecAttrService,
// kSecAttrAccount, kSecAttrGeneric, kSecAttrAccessible (default: when unlocked),
// kSecAttrAccessGroup (default: none), kSecValueData. An item with the same service, account
// and access group gives errSecDuplicateItem. *result (when given) is set to null.
OSStatus SecItemAdd(const Dictionary& attributes, Value* result);

// Finds the first item whose attributes equal every attribute given (kSecAttrService, -Account,
// -Generic, -Accessible, -AccessGroup; a missing one matches anything). kSecMatchLimit may only
// be kSecMatchLimitOne. With kSecReturnData true, *result is the item's data; otherwise null.
OSStatus SecItemCopyMatching(const Dictionary& query, Value* result);

// Changes every item matching query (as above, without match limit or return keys) by
// attributesToUpdate (kSecAttrService, -Account, -Generic, -Accessible, kSecValueData).
// errSecItemNotFound when nothing matches.
OSStatus SecItemUpdate(const Dictionary& query, const Dictionary& attributesToUpdate);

// Seams for a simulated host and for tests.
class KeychainBackend;
// While locked, every item access is refused with errSecInteractionNotAllowed.
void setKeychainLocked(bool locked);
// nullptr restores the default: the SQLite keychain database in the state folder.
void setKeychainBackend(std::shared_ptr<KeychainBackend> backend);
// The backend in force (nullptr when no state folder is set and none was installed).
std::shared_ptr<KeychainBackend> keychainBackend();

}  // namespace platform
