/*
 * Reads and writes generic-password items, each picked out by service, key and optional access
 * group. All operations start from the attributes query() builds, so what add() stores is what
 * data() and update() find. The mutex guards only the kept read queries; keychain calls run
 * outside it.
 */
#include "context/KeychainStore.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/security/Security.hpp"

namespace kestrova {
namespace {
// A ninth distinct key still works, but its query is built again on each read.
constexpr std::size_t kKeptReadQueries = 8;  // the library reads a few keys only
}  // namespace

KeychainStore& KeychainStore::shared() {
  static auto* store = new KeychainStore(
      platform::Bundle::mainBundle()->bundleIdentifier().value_or("io.kestrova.keychain"));
  return *store;
}

KeychainStore::KeychainStore(std::string service, std::optional<std::string> accessGroup)
    : service_(std::move(service)), accessGroup_(std::move(accessGroup)) {}

// Changing any attribute here would leave items stored earlier out of reach.
platform::Dictionary KeychainStore::query(const std::string& key) const {
  platform::Data account(key.begin(), key.end());
  platform::Dictionary q{
      {platform::kSecClass, platform::kSecClassGenericPassword},
      {platform::kSecAttrService, service_},
      {platform::kSecAttrGeneric, account},
      {platform::kSecAttrAccount, account},
  };
  if (accessGroup_) q[platform::kSecAttrAccessGroup] = *accessGroup_;
  return q;
}

// The shared pointer keeps the query valid for the caller after the lock is released, even if the
// vector reallocates.
std::shared_ptr<const platform::Dictionary> KeychainStore::readQuery(const std::string& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [k, q] : readQueries_)
    if (k == key) return q;
  auto q = std::make_shared<platform::Dictionary>(query(key));
  (*q)[platform::kSecMatchLimit] = platform::kSecMatchLimitOne;
  (*q)[platform::kSecReturnData] = true;
  if (readQueries_.size() < kKeptReadQueries) readQueries_.emplace_back(key, q);
  return q;
}

std::optional<platform::Data> KeychainStore::data(const std::string& key) const {
  const std::shared_ptr<const platform::Dictionary> q = readQuery(key);
  platform::Value result;
  if (platform::SecItemCopyMatching(*q, &result) != platform::errSecSuccess) return std::nullopt;
  if (const platform::Data* d = result.data()) return *d;
  return std::nullopt;
}

// Adding first and updating on a duplicate needs no prior read, so an item stored by another
// thread in between is still handled.
bool KeychainStore::set(const platform::Data& data, const std::string& key) const {
  const platform::OSStatus status = add(data, key);
  if (status == platform::errSecDuplicateItem) return update(data, key);
  return status == platform::errSecSuccess;
}

platform::OSStatus KeychainStore::add(const platform::Data& data, const std::string& key) const {
  platform::Dictionary item = query(key);
  // Items can be read only while the device is unlocked; until then data() gives nullopt, just as
  // for a missing item.
  item[platform::kSecAttrAccessible] = platform::kSecAttrAccessibleWhenUnlocked;
  item[platform::kSecValueData] = data;
  return platform::SecItemAdd(item, nullptr);
}

bool KeychainStore::update(const platform::Data& data, const std::string& key) const {
  return platform::SecItemUpdate(query(key), {{platform::kSecValueData, data}}) ==
         platform::errSecSuccess;
}

}  // namespace kestrova
