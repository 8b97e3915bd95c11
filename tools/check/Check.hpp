#pragma once
// Reads a configuration as the library would and lists what it would ignore or read differently
// from what its author likely meant.

#include <string>
#include <vector>

#include "platform/foundation/Value.hpp"

namespace kestrova::tools {

struct Finding {
  std::string path;     // JSON path, "$.ui.title.font.size"
  std::string message;  // what the library does with it
  bool ignored;         // true: the value is ignored or read as something else
};

// A whole check-in answer, or its "ui" dictionary alone.
std::vector<Finding> checkConfiguration(const platform::Value& configuration);

}  // namespace kestrova::tools
