/*
 * Filters messages by one process-wide atomic level and writes those that pass to standard output,
 * unbuffered. Prefix, message and newline are joined first, so that a line normally leaves in a
 * single write.
 */
#include "facade/Logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestrova {
namespace {

void writeLine(std::string_view prefix, std::string_view message) {
  std::string text;
  text.reserve(prefix.size() + message.size() + 1);
  text.append(prefix).append(message).push_back('\n');
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {  // one write; the loop only finishes a write the kernel cut short
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    // A signal interrupted the write before any byte went out, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    // Any other failure drops the rest of the message without telling the caller.
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::atomic<LogLevel>& Logger::level() {
  static std::atomic<LogLevel> value{LogLevel::verbose};  // thread-safe once-only initialisation
  return value;
}

void Logger::info(std::string_view message) {
  LogLevel l = level().load(std::memory_order_relaxed);
  // Names the levels instead of comparing their order, so any other level silences info.
  if (l == LogLevel::info || l == LogLevel::verbose) writeLine("\n[KESTROVA][INFO] ", message);
}

void Logger::error(std::string_view message) {
  if (level().load(std::memory_order_relaxed) != LogLevel::none)
    writeLine("\n[KESTROVA][ERRO] ", message);
}

}  // namespace kestrova
