#pragma once
// Property-list files (XML and binary), read and written with libplist.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.hpp"

namespace platform {

struct PropertyList {
  static constexpr std::size_t kMaxDepth = 128;
  // Values (dictionary keys included) in one list, counted as if no value were shared.
  static constexpr std::size_t kMaxNodes = 1u << 17;
  enum class Format { XML, Binary };

  // Reads XML or binary (told apart by content); nullopt when the bytes are not a property list,
  // nest deeper than kMaxDepth or hold more than kMaxNodes.
  static std::optional<Value> read(std::string_view bytes);
  // nullopt when the value is not a property list (it holds a null), nests deeper than kMaxDepth
  // or holds more than kMaxNodes.
  static std::optional<std::string> write(const Value& value, Format format);
  // Whether write() takes value when it sits depth levels down in the document written: no
  // null, no date outside the format's range, no nesting past kMaxDepth, no more than kMaxNodes
  // (counting a dictionary and a key for each level above). Nothing is written.
  static bool isWritable(const Value& value, std::size_t depth = 0);
};

}  // namespace platform
