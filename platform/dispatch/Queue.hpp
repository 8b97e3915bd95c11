#pragma once
// A dispatch queue on threads of its own: blocks run in the order they came, one at a time on a
// serial queue (one thread), as many at once as it has threads otherwise. Its threads take no
// signals (those belong to the host's threads), a block's exception ends that block only, and a
// queue is never destroyed: its threads run until the process ends.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform::dispatch {

class Queue {
 public:
  using Block = std::function<void()>;
  // A new queue with that many threads (at least one), for the rest of the process.
  static Queue& make(unsigned threads);
  void async(Block block);
  // Whether the calling thread is one of this queue's.
  bool isCurrent() const;

 private:
  explicit Queue(unsigned threads);
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Block> blocks_;
};

}  // namespace platform::dispatch
