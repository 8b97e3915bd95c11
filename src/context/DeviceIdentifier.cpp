#include "context/DeviceIdentifier.hpp"

#include "context/KeychainStore.hpp"
#include "platform/foundation/UTF8.hpp"
#include "platform/foundation/UUID.hpp"

namespace kestrova {

std::string deviceIdentifier() {
  const KeychainStore& store = KeychainStore::shared();
  if (auto stored = store.data(kDeviceIdentifierKey);
      stored && platform::isValidUTF8(stored->data(), stored->size()))
    return std::string(stored->begin(), stored->end());
  std::string identifier = platform::UUID().uuidString();
  store.set(platform::Data(identifier.begin(), identifier.end()), kDeviceIdentifierKey);
  return identifier;
}

}  // namespace kestrova
