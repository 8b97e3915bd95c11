#pragma once
// Property-list files (XML and binary), read and written with libplist.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.hpp"

namespace platform {

struct PropertyList {
  static constexpr std::size_t kMaxDepth = 128;
  enum class Format { XML, Binary };

  // Reads XML or binary (told apart by content); nullopt when the bytes are not a property list
  // or nest deeper than kMaxDepth.
  static std::optional<Value> read(std::string_view bytes);
  // nullopt when the value is not a property list (it holds a null).
  static std::optional<std::string> write(const Value& value, Format format);
};

}  // namespace platform
