#include "context/DeviceIdentifier.hpp"

#include "context/KeychainStore.hpp"
#include "platform/foundation/UTF8.hpp"
#include "platform/foundation/UUID.hpp"

namespace kestrova {
namespace {

bool isText(const platform::Data& data) {
  return platform::isValidUTF8(data.data(), data.size());
}

}  // namespace

std::string deviceIdentifier() {
  const KeychainStore& store = KeychainStore::shared();
  if (auto stored = store.data(kDeviceIdentifierKey); stored && isText(*stored))
    return std::string(stored->begin(), stored->end());
  std::string identifier = platform::UUID().uuidString();
  const platform::Data data(identifier.begin(), identifier.end());
  if (store.add(data, kDeviceIdentifierKey) == platform::errSecDuplicateItem) {
    // Another process or thread stored one since the read, and may have sent it already: that
    // one stays. Only data that is not text is replaced; data that cannot be read is left alone.
    if (auto stored = store.data(kDeviceIdentifierKey)) {
      if (isText(*stored)) return std::string(stored->begin(), stored->end());
      store.update(data, kDeviceIdentifierKey);
    }
  }
  return identifier;
}

}  // namespace kestrova
