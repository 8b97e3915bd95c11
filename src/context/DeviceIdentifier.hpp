#pragma once
// The persistent device identifier sent at check-in, kept in the keychain.

#include <string>

namespace kestrova {

// The item key under which the identifier is kept.
inline constexpr const char* kDeviceIdentifierKey = "io.kestrova.keychain.udid";

// The stored identifier when it is valid UTF-8 (returned as found, even empty); otherwise a new
// random UUID text, handed to the shared keychain store and returned whatever the store says.
std::string deviceIdentifier();

}  // namespace kestrova
