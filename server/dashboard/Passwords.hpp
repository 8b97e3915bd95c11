#pragma once
// Passwords of dashboard accounts (Argon2id through libsodium) and random tokens for sessions
// and forms.

#include <string>
#include <string_view>

namespace kestrova::server {

// Passwords are at least this long (bytes) and at most kMaxPassword.
inline constexpr std::size_t kMinPassword = 12;
inline constexpr std::size_t kMaxPassword = 1024;

// Argon2id in libsodium's text form ("$argon2id$v=19$m=...,t=...,p=1$salt$hash"), with the
// interactive limits (64 MiB, 2 passes). At most two hashes run at once in a process; the
// others wait their turn. Throws std::runtime_error when libsodium cannot hash.
std::string hashPassword(std::string_view password);
// Whether password matches the stored hash; false for a hash that is not Argon2id.
bool verifyPassword(const std::string& hash, std::string_view password);
// Spends the time of one verification, for a name no account has.
void verifyNothing(std::string_view password);

// 256 random bits as 64 lower-case hexadecimal digits.
std::string randomToken();

}  // namespace kestrova::server
