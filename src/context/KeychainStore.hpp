#pragma once
// Data kept in the keychain under a key, for one service name: generic-password items whose
// account and generic attributes are the key's UTF-8 bytes.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.hpp"
#include "platform/security/Security.hpp"

namespace kestrova {

class KeychainStore {
 public:
  // The shared store, made on first use (safe against concurrent first use), never destroyed:
  // service = the main bundle's identifier, else "io.kestrova.keychain"; no access group.
  static KeychainStore& shared();

  explicit KeychainStore(std::string service, std::optional<std::string> accessGroup = {});
  KeychainStore(const KeychainStore&) = delete;
  KeychainStore& operator=(const KeychainStore&) = delete;

  const std::string& service() const { return service_; }
  const std::optional<std::string>& accessGroup() const { return accessGroup_; }

  // The item's data; nullopt when there is none or it cannot be read.
  std::optional<platform::Data> data(const std::string& key) const;
  // Adds the item, or replaces its data when it exists; true when the keychain took it.
  bool set(const platform::Data& data, const std::string& key) const;
  // Adds the item: errSecSuccess, errSecDuplicateItem when one exists already, or the status
  // with which the keychain refused it.
  platform::OSStatus add(const platform::Data& data, const std::string& key) const;
  // Replaces the data of the existing item; true when the keychain took it.
  bool update(const platform::Data& data, const std::string& key) const;

 private:
  platform::Dictionary query(const std::string& key) const;
  std::shared_ptr<const platform::Dictionary> readQuery(const std::string& key) const;
  std::string service_;
  std::optional<std::string> accessGroup_;
  // The query that reads a key's item is the same every time: made once per key.
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::string, std::shared_ptr<const platform::Dictionary>>>
      readQueries_;
};

}  // namespace kestrova
