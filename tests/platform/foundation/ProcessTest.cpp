/*
 * Runs small shell scripts as child processes and checks what comes back: output, exit status,
 * environment, open descriptors and deadlines. runProcess() covers a whole run in one call, while
 * a Process object lets a test read lines and send signals while the child is alive. The long
 * sleeps stand for a child that would not end by itself in time.
 */
#include "platform/foundation/Process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

using platform::Process;
using platform::runProcess;
using namespace std::chrono_literals;

namespace {

Process::Launch shell(const std::string& script) {
  return Process::Launch({"/bin/sh", "-c", script});
}

TEST(Process, CapturesBothStreamsAndTheExitStatus) {
  auto r = runProcess(shell("printf 'out'; printf 'err' >&2; read x || exit 7"), 10s);
  EXPECT_EQ(r.status, 7);  // standard input is /dev/null: read finds its end at once
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_FALSE(r.timedOut);
}

TEST(Process, EnvironmentEntriesAddToAndReplaceThisProcesss) {
  ::setenv("KESTROVA_PROCESS_KEPT", "kept", 1);
  ::setenv("KESTROVA_PROCESS_REPLACED", "old", 1);
  auto launch = shell(
      "printf '%s %s %s' \"$KESTROVA_PROCESS_KEPT\" \"$KESTROVA_PROCESS_REPLACED\" "
      "\"$KESTROVA_PROCESS_ADDED\"");
  // One variable is inherited, one overridden and one new, so the output shows that entries are
  // merged into the environment, not put in its place.
  launch.environment = {"KESTROVA_PROCESS_REPLACED=new", "KESTROVA_PROCESS_ADDED=added"};
  EXPECT_EQ(runProcess(launch, 10s).out, "kept new added");
}

TEST(Process, NoOtherDescriptorOfThisProcessReachesTheChild) {
  int leaky = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  // Numbers 0 to 2 are the standard streams, which the child has anyway; only a higher one can
  // show a leak.
  ASSERT_GE(leaky, 3);
  auto r =
      runProcess(shell("[ -e /proc/self/fd/" + std::to_string(leaky) + " ] && echo open"), 10s);
  ::close(leaky);
  EXPECT_EQ(r.out, "");
}

TEST(Process, ReadsLinesAsTheyComeAndSignalsTheChild) {
  // exec puts sleep in the shell's place, so the signal reaches sleep itself. The status is then
  // 128 + 15 = 143.
  Process child(shell("echo first; echo second; exec sleep 30"));
  ASSERT_TRUE(child.running());
  EXPECT_EQ(child.readLine(10s), "first");
  EXPECT_EQ(child.readLine(10s), "second");
  EXPECT_EQ(child.readLine(50ms), std::nullopt);
  EXPECT_EQ(child.waitUntilExit(50ms), std::nullopt);
  child.signal(SIGTERM);
  EXPECT_EQ(child.waitUntilExit(10s), 128 + SIGTERM);
  EXPECT_FALSE(child.running());
}

TEST(Process, IsKilledPastTheDeadline) {
  auto start = std::chrono::steady_clock::now();
  auto r = runProcess(shell("echo started; exec sleep 30"), 200ms);
  // Well below the 30 seconds of the sleep, so passing means the child was cut off, with room for
  // a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(Process, AProgramThatCannotStart) {
  auto r = runProcess({{"/nonexistent/program"}}, 10s);
  // An exit code lies between 0 and 255, so -1 cannot be mistaken for one.
  EXPECT_EQ(r.status, -1);
  Process::Launch byNameLaunch({"kestrova-no-such-program"});
  byNameLaunch.searchPath = true;
  Process byName(byNameLaunch);
  EXPECT_FALSE(byName.running());
  EXPECT_EQ(byName.waitUntilExit(), -1);
}

TEST(Process, FindsAProgramByNameAndDropsOrSharesStreams) {
  Process::Launch launch({"sh", "-c", "echo dropped; echo shared >&2"});
  launch.searchPath = true;
  launch.standardOutput = Process::Stream::discard;
  launch.standardError = Process::Stream::inherit;
  auto r = runProcess(launch, 10s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // written to this process's own standard error
}

}  // namespace
