#include "platform/dispatch/Dispatch.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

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

std::atomic<std::thread::id> gMainThread{};

class BackgroundPool {
 public:
  static BackgroundPool& shared() {
    static auto* pool = new BackgroundPool();
    return *pool;
  }
  void submit(Block b) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(b));
    }
    cv_.notify_one();
  }

 private:
  BackgroundPool() {
    unsigned n = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i)
      std::thread([this] { loop(); }).detach();
  }
  void loop() {
    for (;;) {
      Block b;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !tasks_.empty(); });
        b = std::move(tasks_.front());
        tasks_.pop_front();
      }
      try {
        b();
      } catch (...) {
        // A block's exception ends that block only.
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Block> tasks_;
};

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
  auto token = std::make_shared<WorkToken>();
  BackgroundPool::shared().submit(
      [block = std::move(block), token]() mutable { runGuarded(block); });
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
