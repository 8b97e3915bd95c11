#pragma once
// Developer keys and admin tokens: random generation, hashing for storage, and comparison in
// constant time.

#include <string>
#include <string_view>

namespace kestrova::server {

// A new developer key: "kst_" and 64 hexadecimal digits (256 random bits).
std::string newDeveloperKey();
// SHA-256 of text, as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view text);
// Equality of two texts in time that depends only on their lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace kestrova::server
