#pragma once
// NSUUID: a 128-bit universally unique identifier and its standard text form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class UUID {
 public:
  // A new random (version 4) identifier from the system's generator.
  UUID();
  // Parses the 36-character text form (either case); nullopt for anything else.
  static std::optional<UUID> fromString(const std::string& text);

  // Five groups of 8, 4, 4, 4 and 12 upper-case hexadecimal digits joined by "-".
  std::string uuidString() const;

  bool operator==(const UUID&) const = default;

 private:
  explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace platform
