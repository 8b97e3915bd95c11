#pragma once
// The library's console: "\n[KESTROVA][INFO] message\n" or "\n[KESTROVA][ERRO] message\n" on
// standard output, one write per message, filtered by one process-wide level.

#include <atomic>
#include <string_view>

#include "kestrova/Kestrova.hpp"

namespace kestrova {

class Logger {
 public:
  static void info(std::string_view message);
  static void error(std::string_view message);
  // The level, initialised once to verbose on first use; read and written relaxed.
  static std::atomic<LogLevel>& level();
};

}  // namespace kestrova
