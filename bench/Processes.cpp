// The figures that need a whole process of their own, each run as a child of the benchmark:
//   cold <root>              the first Kestrova::run() of a process, in microseconds
//   cold-bare <root>         the bare twin of it, from nothing open
//   memory <answer> <root>   resident size and live heap after 100, 1,000 and 10,000
//                            activations, each restriction cancelled as a user would

#include "Processes.hpp"

#include <unistd.h>

#include <cstdio>

#include "Bare.hpp"
#include "Harness.hpp"
#include "kestrova/Kestrova.hpp"
#include "kestrova/host.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/uikit/Snapshot.hpp"
#include "restriction/RestrictionManager.hpp"
#include "restriction/UIRestriction.hpp"

namespace bench {
namespace {

using namespace std::chrono_literals;

// Where the figures go: the standard output the child was given. The library's own console
// lines go to /dev/null.
FILE* gFigures = stdout;

int coldRun(const std::filesystem::path& root) {
  App app{root, root / "App", root / "State"};
  startHost(app);
  auto start = Clock::now();
  kestrova::Kestrova::run();
  double us = microsSince(start);
  platform::dispatch::drainUntilIdle(Clock::now() + 10s);
  std::fprintf(gFigures, "%.1f\n", us);
  return 0;
}

int coldBare(const std::filesystem::path& root) {
  auto start = Clock::now();
  BareStore store(root / "bare.db");
  Worker worker;
  bareCheckIn(store, worker);
  double us = microsSince(start);
  std::fprintf(gFigures, "%.1f\n", us);
  return 0;
}

// One activation up to its decision; a restriction shown is cancelled.
bool activateOnce(Answer answer) {
  auto deadline = Clock::now() + 10s;
  if (answer == Answer::frozenView || answer == Answer::frozenAlert) {
    kestrova::host::becomeActive();
    if (!platform::dispatch::drainUntil([] { return kestrova::isRestrictionDisplayed; }, deadline))
      return false;
    return answer == Answer::frozenView ? platform::tapButton(kCancelTitle)
                                        : platform::tapAlertAction(kCancelTitle);
  }
  // Held, so that the next restriction cannot take its address.
  auto before = kestrova::RestrictionManager::currentRestriction();
  kestrova::host::becomeActive();
  return platform::dispatch::drainUntil(
      [&] { return kestrova::RestrictionManager::currentRestriction() != before; }, deadline);
}

int memory(Answer answer, const std::filesystem::path& root) {
  App app = makeApp(root);
  startHost(app);
  std::size_t next = 0;
  for (std::size_t i = 1; i <= kMemoryMarks.back(); ++i) {
    if (!activateOnce(answer)) {
      std::fprintf(gFigures, "failed at %zu\n", i);
      return 1;
    }
    if (i == kMemoryMarks[next]) {
      platform::dispatch::drainUntilIdle(Clock::now() + 10s);
      std::fprintf(gFigures, "%zu %zu %zu\n", i, residentKiB(), heapInUseKiB());
      std::fflush(gFigures);
      ++next;
    }
  }
  return 0;
}

}  // namespace

int childMain(const std::vector<std::string>& args) {
  gFigures = ::fdopen(::dup(STDOUT_FILENO), "w");
  silence(STDOUT_FILENO);
  int code = 2;
  if (args.size() == 2 && args[0] == "cold") {
    code = coldRun(args[1]);
  } else if (args.size() == 2 && args[0] == "cold-bare") {
    code = coldBare(args[1]);
  } else if (args.size() == 3 && args[0] == "memory") {
    if (auto answer = answerNamed(args[1])) code = memory(*answer, args[2]);
  }
  std::fflush(gFigures);
  return code;
}

}  // namespace bench
