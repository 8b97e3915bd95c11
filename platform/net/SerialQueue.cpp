#include "platform/net/SerialQueue.hpp"

#include <signal.h>

namespace platform {

SerialQueue& SerialQueue::make() {
  return *new SerialQueue();  // never destroyed: its thread runs until the process ends
}

SerialQueue::SerialQueue() {
  std::thread t([this] { loop(); });
  id_ = t.get_id();
  t.detach();
}

void SerialQueue::async(Block block) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  cv_.notify_one();
}

void SerialQueue::loop() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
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

}  // namespace platform
