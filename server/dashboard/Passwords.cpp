#include "dashboard/Passwords.hpp"

#include <sodium.h>

#include <array>
#include <semaphore>
#include <stdexcept>

namespace kestrova::server {
namespace {

void initialise() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium cannot start");
}

// Each hash takes 64 MiB for about a tenth of a second: a burst of sign-ins waits rather than
// taking the memory of many at once.
std::counting_semaphore<2>& hashing() {
  static auto* s = new std::counting_semaphore<2>(2);
  return *s;
}

struct Turn {
  Turn() { hashing().acquire(); }
  ~Turn() { hashing().release(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
};

}  // namespace

std::string hashPassword(std::string_view password) {
  initialise();
  std::array<char, crypto_pwhash_STRBYTES> out{};
  Turn turn;
  if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("the password could not be hashed (out of memory)");
  return out.data();
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  initialise();
  if (hash.rfind("$argon2id$", 0) != 0) return false;
  Turn turn;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void verifyNothing(std::string_view password) {
  // A hash of a random password made once, so that an unknown name costs what a known one does.
  static const std::string dummy = hashPassword(randomToken());
  verifyPassword(dummy, password);
}

std::string randomToken() {
  initialise();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 65> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return hex.data();
}

}  // namespace kestrova::server
