#pragma once
// JSON reading and writing (NSJSONSerialization): reads allow top-level fragments, writes are
// compact. Reading is bounded by a nesting depth so that a hostile document cannot exhaust the
// stack of whoever later copies, writes or destroys the value.

#include <optional>
#include <string>
#include <string_view>

#include "kestrova/base/Value.hpp"

namespace kestrova::base {

struct JSONSerialization {
  static constexpr std::size_t kDefaultMaxDepth = 128;

  // The document's top-level value, or nullopt with a description in *error.
  static std::optional<Value> read(std::string_view bytes, std::string* error,
                                   std::size_t maxDepth = kDefaultMaxDepth);
  // Compact JSON text (no added spaces or line breaks), or nullopt with a description in
  // *error (text that is not UTF-8, a number that is not finite, data or dates).
  static std::optional<std::string> write(const Value& value, std::string* error);
  // The same for a dictionary, without wrapping a copy of it in a Value.
  static std::optional<std::string> write(const Dictionary& object, std::string* error);
};

}  // namespace kestrova::base
