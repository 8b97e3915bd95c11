/*
 * Draws developer keys from OpenSSL's random generator, hashes text and compares secrets. Keys and
 * digests share one byte-to-hexadecimal helper, and an OpenSSL call that reports failure becomes
 * an exception, so no caller gets a half-filled result.
 */
#include "Crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace kestrova::server {
namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High four bits first: the byte 0x4f becomes "4f", and 0x05 keeps its leading zero as "05".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::string newDeveloperKey() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("the system's random generator failed");
  return "kst_" + hex(bytes.data(), bytes.size());
}

std::string sha256Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return hex(digest.data(), length);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same count from both sides, so unequal lengths must be turned away
  // first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kestrova::server
