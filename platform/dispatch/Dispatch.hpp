#pragma once
// Grand Central Dispatch, as far as the library uses it: once, the main queue and the global
// background queue. The main queue is drained by the host's main thread (or handed to the host's
// own event loop through an executor). The platform also counts the app's outstanding work
// (queued blocks, transfers, background tasks) so that a host can tell when everything is idle.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

namespace platform::dispatch {

using Block = std::function<void()>;
using Executor = std::function<void(Block)>;

// dispatch_once
using once_t = std::once_flag;
template <class F>
void once(once_t& flag, F&& f) {
  std::call_once(flag, std::forward<F>(f));
}

// dispatch_async(dispatch_get_main_queue(), block)
void asyncMain(Block block);
// dispatch_async(dispatch_get_global_queue(QOS_CLASS_BACKGROUND, 0), block)
void asyncGlobalBackground(Block block);

// The thread that called markMainThread() (the host's start) is the main thread.
void markMainThread();
bool isMainThread();
// Routes main-queue blocks into the host's own loop (which must run them on the main thread).
void setMainExecutor(Executor executor);

// Runs the main-queue blocks queued so far on the calling thread; returns how many ran.
std::size_t runMainQueueOnce();
// Runs main-queue blocks until nothing is pending (no queued block and no outstanding work)
// or the deadline passes; true when idle.
bool drainUntilIdle(std::chrono::steady_clock::time_point deadline);
// Runs main-queue blocks until done() holds or the deadline passes; true when done() held.
bool drainUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

// Outstanding work that a main-queue block is still to come from (a transfer, a background
// task). Held for the life of that work.
class WorkToken {
 public:
  WorkToken();
  ~WorkToken();
  WorkToken(const WorkToken&) = delete;
  WorkToken& operator=(const WorkToken&) = delete;
};
// Queued main blocks plus live work tokens.
std::size_t pendingWork();

}  // namespace platform::dispatch
