#pragma once
// The persistent device identifier sent at check-in, kept in the keychain.

#include <string>

namespace kestrova {

// The item key under which the identifier is kept.
inline constexpr const char* kDeviceIdentifierKey = "io.kestrova.keychain.udid";

// The stored identifier when it is valid UTF-8 (returned as found, even empty); otherwise a new
// random UUID text, added to the shared keychain store and returned whatever the store says.
// When the add finds an item stored meanwhile, its text is returned instead; only an item that
// is not valid UTF-8 is overwritten.
std::string deviceIdentifier();

}  // namespace kestrova
