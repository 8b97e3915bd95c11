#pragma once
// A serial queue on a thread of its own (a private dispatch queue of the URL loading system):
// blocks run one at a time, in order. Made once and never destroyed.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class SerialQueue {
 public:
  using Block = std::function<void()>;
  // A new queue that lives for the rest of the process.
  static SerialQueue& make();
  void async(Block block);
  // Whether the calling thread is this queue's.
  bool isCurrent() const { return std::this_thread::get_id() == id_; }

 private:
  SerialQueue();
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Block> blocks_;
  std::thread::id id_;
};

}  // namespace platform
