/*
 * A shared list of blocks served by detached threads that each run the same endless loop. async()
 * adds a block under the mutex and wakes one thread, which takes the oldest block and runs it with
 * the mutex released.
 */
#include "platform/dispatch/Queue.hpp"

#include <signal.h>

#include <algorithm>
#include <thread>

namespace platform::dispatch {
namespace {
// Set once by each queue thread in loop(); it stays null on other threads, so isCurrent() is false
// there.
thread_local const Queue* tCurrentQueue = nullptr;
}  // namespace

Queue& Queue::make(unsigned threads) {
  return *new Queue(std::max(1u, threads));  // never destroyed: its threads never end
}

Queue::Queue(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i)
    std::thread([this] { loop(); }).detach();
}

void Queue::async(Block block) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  cv_.notify_one();
}

bool Queue::isCurrent() const {
  return tCurrentQueue == this;
}

void Queue::loop() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  tCurrentQueue = this;
  for (;;) {
    // Declared inside the loop so that the block and what it captured, such as a work token, are
    // destroyed before the next wait.
    Block b;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !blocks_.empty(); });
      b = std::move(blocks_.front());
      blocks_.pop_front();
    }
    try {
      b();
    } catch (...) {
      // A block's exception ends that block only.
    }
  }
}

}  // namespace platform::dispatch
