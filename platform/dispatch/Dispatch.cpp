/*
 * Holds the blocks meant for the main thread and counts the work still under way. One mutex guards
 * the block list, the token count and the executor, and a condition variable wakes a waiting drain
 * when work arrives or ends. Background blocks go to a small pool of threads, each with a token
 * that counts it until it has run.
 */
#include "platform/dispatch/Dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/dispatch/Queue.hpp"

namespace platform::dispatch {
namespace {

struct MainQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Block> blocks;
  std::size_t tokens = 0;
  Executor executor;
};

MainQueue& mainQueue() {
  static auto* q = new MainQueue();  // never destroyed: blocks may arrive while the process ends
  return *q;
}

// The default id belongs to no thread, so isMainThread() is false everywhere until
// markMainThread() has run.
std::atomic<std::thread::id> gMainThread{};

// The global background queue: a few threads shared by the whole process.
Queue& globalBackgroundQueue() {
  // Two to four threads: 16 cores give 4, and an unknown core count, reported as 0, gives 2.
  static Queue& queue =
      Queue::make(std::max(2u, std::min(4u, std::thread::hardware_concurrency())));
  return queue;
}

void runGuarded(Block& b) {
  try {
    b();
  } catch (...) {
  }
}

}  // namespace

void asyncMain(Block block) {
  auto& q = mainQueue();
  Executor executor;
  {
    std::lock_guard lock(q.mutex);
    // Copied under the lock but called after its release: an executor may run the block at once,
    // and the wrapper below takes the same mutex when the block ends.
    executor = q.executor;
    if (!executor)
      q.blocks.push_back(std::move(block));
    else
      ++q.tokens;
  }
  if (executor) {
    executor([block = std::move(block)]() mutable {
      runGuarded(block);
      auto& mq = mainQueue();
      {
        std::lock_guard lock(mq.mutex);
        --mq.tokens;
      }
      mq.changed.notify_all();
    });
    return;
  }
  q.changed.notify_all();
}

void asyncGlobalBackground(Block block) {
  // Shared because a std::function must be copyable and a WorkToken is not; the count drops when
  // the last copy of the closure goes.
  auto token = std::make_shared<WorkToken>();
  globalBackgroundQueue().async([block = std::move(block), token]() mutable { runGuarded(block); });
}

void markMainThread() {
  gMainThread.store(std::this_thread::get_id());
}
bool isMainThread() {
  return gMainThread.load() == std::this_thread::get_id();
}

void setMainExecutor(Executor executor) {
  auto& q = mainQueue();
  std::lock_guard lock(q.mutex);
  q.executor = std::move(executor);
}

std::size_t runMainQueueOnce() {
  auto& q = mainQueue();
  std::deque<Block> batch;
  {
    std::lock_guard lock(q.mutex);
    // Taking the whole list lets blocks call asyncMain() while they run; what they add waits for
    // the next call.
    batch.swap(q.blocks);
  }
  for (auto& b : batch)
    runGuarded(b);
  if (!batch.empty()) q.changed.notify_all();
  return batch.size();
}

bool drainUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  auto& q = mainQueue();
  for (;;) {
    runMainQueueOnce();
    if (done()) return true;
    std::unique_lock lock(q.mutex);
    // Checked again under the lock, since a block that arrived after the run above has already
    // sent its notification.
    if (!q.blocks.empty()) continue;
    // Woken by a new block or by the end of some work; the timed wait also re-checks done()
    // for conditions that change off the queue.
    if (q.changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                          std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      runMainQueueOnce();
      return done();
    }
  }
}

bool drainUntilIdle(std::chrono::steady_clock::time_point deadline) {
  return drainUntil([] { return pendingWork() == 0; }, deadline);
}

WorkToken::WorkToken() {
  auto& q = mainQueue();
  std::lock_guard lock(q.mutex);
  ++q.tokens;
}

WorkToken::~WorkToken() {
  auto& q = mainQueue();
  {
    std::lock_guard lock(q.mutex);
    --q.tokens;
  }
  q.changed.notify_all();
}

std::size_t pendingWork() {
  auto& q = mainQueue();
  std::lock_guard lock(q.mutex);
  return q.blocks.size() + q.tokens;
}

}  // namespace platform::dispatch
