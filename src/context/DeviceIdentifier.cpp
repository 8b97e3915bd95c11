#include "context/DeviceIdentifier.hpp"

#include "context/KeychainStore.hpp"
#include "platform/foundation/UUID.hpp"

namespace kestrova {

bool isValidUTF8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

std::string deviceIdentifier() {
  const KeychainStore& store = KeychainStore::shared();
  if (auto stored = store.data(kDeviceIdentifierKey);
      stored && isValidUTF8(stored->data(), stored->size()))
    return std::string(stored->begin(), stored->end());
  std::string identifier = platform::UUID().uuidString();
  store.set(platform::Data(identifier.begin(), identifier.end()), kDeviceIdentifierKey);
  return identifier;
}

}  // namespace kestrova
