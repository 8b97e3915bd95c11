// System-log lines: "yyyy-MM-dd HH:mm:ss.SSS process[pid:tid] message", stamped with the local
// time of the moment they were written, each naming the process and the thread that wrote it, a
// child made by fork among them.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/SystemLog.hpp"
#include "support/Support.hpp"

namespace {

long threadId() {
  return ::syscall(SYS_gettid);
}

// The stamp of a moment as the C library writes it.
std::string stampOf(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  char frac[8];
  std::snprintf(
      frac, sizeof frac, ".%03d",
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000));
  return std::string(stamp) + frac;
}

TEST(SystemLog, EachLineNamesTheProcessAndTheThreadThatWroteIt) {
  ::setenv("TZ", "America/St_Johns", 1);  // a zone half an hour off
  ::tzset();
  testing_support::CaptureFd err(STDERR_FILENO);
  const std::string before = stampOf(std::chrono::system_clock::now());
  platform::NSLog("first");
  long other = 0;
  std::thread([&] {
    other = threadId();
    platform::NSLog("from another thread");
  }).join();
  const pid_t child = ::fork();
  if (child == 0) {
    platform::NSLog("from a child");
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  platform::NSLog("second");
  const std::string after = stampOf(std::chrono::system_clock::now());

  struct Line {
    long pid, tid;
    std::string message;
  };
  const std::regex form(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (.+)\[(\d+):(\d+)\] (.*))");
  std::vector<Line> lines;
  std::istringstream text(err.text());
  for (std::string line; std::getline(text, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    EXPECT_LE(before, m[1].str());  // the text orders as the moments do
    EXPECT_LE(m[1].str(), after);
    EXPECT_EQ(m[2], platform::ProcessInfo::processName());
    lines.push_back({std::stol(m[3]), std::stol(m[4]), m[5]});
  }
  const long pid = ::getpid(), tid = threadId();
  ASSERT_EQ(lines.size(), 4u) << err.text();
  auto expect = [&](const Line& line, long p, long t, const std::string& message) {
    EXPECT_EQ(line.pid, p) << message;
    EXPECT_EQ(line.tid, t) << message;
    EXPECT_EQ(line.message, message);
  };
  expect(lines[0], pid, tid, "first");
  expect(lines[1], pid, other, "from another thread");
  expect(lines[2], child, child, "from a child");
  expect(lines[3], pid, tid, "second");
}

}  // namespace
