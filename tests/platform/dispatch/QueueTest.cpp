#include "platform/dispatch/Queue.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

using platform::dispatch::Queue;
using namespace std::chrono_literals;

namespace {

// What blocks report, and waiting for it with a deadline.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> values;
  // Notified under the lock: the waiter may destroy this as soon as it sees the value.
  void add(int v) {
    std::lock_guard lock(mutex);
    values.push_back(v);
    changed.notify_all();
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return values.size() >= n; });
  }
};

TEST(Queue, SerialRunsInOrderOnItsOwnThreadPastAThrowingBlock) {
  Queue& queue = Queue::make(1);
  EXPECT_FALSE(queue.isCurrent());
  Reports reports;
  for (int i = 0; i < 50; ++i) {
    queue.async([&, i] {
      if (i == 10) throw std::runtime_error("ends this block only");
      reports.add(queue.isCurrent() ? i : -1);
    });
  }
  ASSERT_TRUE(reports.waitFor(49));
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i)
    if (i != 10) expected.push_back(i);
  std::lock_guard lock(reports.mutex);
  EXPECT_EQ(reports.values, expected);
}

TEST(Queue, ThreadsRunBlocksAtOnceAndTakeNoSignals) {
  Queue& queue = Queue::make(2);
  Reports reports;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  // Each block waits for the other: they finish only when both run at the same time.
  for (int i = 0; i < 2; ++i) {
    queue.async([&] {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      const bool both = cv.wait_for(lock, 10s, [&] { return arrived == 2; });
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      lock.unlock();
      reports.add(both && sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGPIPE) == 1);
    });
  }
  ASSERT_TRUE(reports.waitFor(2));
  std::lock_guard lock(reports.mutex);
  EXPECT_EQ(reports.values, (std::vector<int>{1, 1}));
}

}  // namespace
