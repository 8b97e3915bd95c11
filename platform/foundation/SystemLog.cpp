#include "platform/foundation/SystemLog.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/foundation/ProcessInfo.hpp"

namespace platform {
namespace {

// The process and thread ids are read once (each is a system call) and again in a child made
// by fork, which has ids of its own.
std::atomic<unsigned> gForks{0};
std::atomic<long> gPid{0};

void forked() {
  gPid.store(0, std::memory_order_relaxed);
  gForks.fetch_add(1, std::memory_order_relaxed);
}

long processId() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, forked); });
  long pid = gPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = ::getpid();
    gPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

long threadId() {
  thread_local long tid = 0;
  thread_local unsigned forks = 0;
  const unsigned now = gForks.load(std::memory_order_relaxed);
  if (tid == 0 || forks != now) {
    tid = ::syscall(SYS_gettid);
    forks = now;
  }
  return tid;
}

void appendNumber(std::string& out, long n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

void appendDigits(std::string& out, int n, int width) {
  char digits[4];
  for (int i = width - 1; i >= 0; --i, n /= 10)
    digits[i] = static_cast<char>('0' + n % 10);
  out.append(digits, static_cast<std::size_t>(width));
}

// "yyyy-MM-dd HH:mm:ss.SSS", as strftime's "%Y-%m-%d %H:%M:%S" and ".%03d" write it; written
// directly for four-digit years and a moment after 1970 (the C library's formatting costs more
// than the rest of the line).
void appendStamp(std::string& out, const std::tm& tm, long long ms) {
  const int year = tm.tm_year + 1900;
  if (year >= 1000 && year <= 9999 && ms >= 0) {
    appendDigits(out, year, 4);
    out += '-';
    appendDigits(out, tm.tm_mon + 1, 2);
    out += '-';
    appendDigits(out, tm.tm_mday, 2);
    out += ' ';
    appendDigits(out, tm.tm_hour, 2);
    out += ':';
    appendDigits(out, tm.tm_min, 2);
    out += ':';
    appendDigits(out, tm.tm_sec, 2);
    out += '.';
    appendDigits(out, static_cast<int>(ms), 3);
    return;
  }
  char stamp[40];
  out.append(stamp, std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm));
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms));
  out += frac;
}

}  // namespace

void NSLog(std::string_view message) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  static const std::string name = ProcessInfo::processName();
  std::string line;
  line.reserve(name.size() + message.size() + 80);
  appendStamp(line, tm, ms);
  line += ' ';
  line += name;
  line += '[';
  appendNumber(line, processId());
  line += ':';
  appendNumber(line, threadId());
  line += "] ";
  line.append(message);
  line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace platform
