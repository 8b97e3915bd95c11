#include "platform/foundation/UUID.hpp"

#include <uuid/uuid.h>

namespace platform {

UUID::UUID() {
  uuid_generate_random(bytes_.data());
}

std::optional<UUID> UUID::fromString(const std::string& text) {
  // uuid_parse accepts exactly the 36-character form but reads a C string: refuse embedded NULs.
  if (text.size() != 36 || text.find('\0') != std::string::npos) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  if (uuid_parse(text.c_str(), bytes.data()) != 0) return std::nullopt;
  return UUID(bytes);
}

std::string UUID::uuidString() const {
  char text[37] = {};
  uuid_unparse_upper(bytes_.data(), text);
  return std::string(text, 36);
}

}  // namespace platform
