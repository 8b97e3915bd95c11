/*
 * Passes a task's request to the system transport and carries the outcome to one serial queue,
 * where completion handlers run one at a time. A task holds its request and handler until the
 * first resume moves both out, so it is sent at most once.
 */
#include "platform/net/URLSession.hpp"

#include <mutex>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/Queue.hpp"

namespace platform {
namespace {

// The session's delegate queue: serial, as the system's shared session's is.
dispatch::Queue& callbackQueue() {
  static dispatch::Queue& queue = dispatch::Queue::make(1);
  return queue;
}

std::mutex gResumeMutex;

}  // namespace

URLSession& URLSession::sharedSession() {
  static auto* session = new URLSession();
  return *session;
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(
    URLRequest request, URLSessionDataTask::CompletionHandler completionHandler) {
  return std::shared_ptr<URLSessionDataTask>(
      new URLSessionDataTask(std::move(request), std::move(completionHandler)));
}

bool URLSession::isOnCallbackQueue() const {
  return callbackQueue().isCurrent();
}

void URLSessionDataTask::resume() {
  URLRequest request;
  CompletionHandler handler;
  {
    // The lock, shared by all tasks, covers only the hand-over. Of two racing resume calls one
    // sends and the other returns.
    std::lock_guard lock(gResumeMutex);
    if (resumed_) return;
    resumed_ = true;
    request = std::move(request_);
    handler = std::move(handler_);
  }
  // The token moves along with the handler through both lambdas, so it lives across the change of
  // threads.
  auto token = std::make_shared<dispatch::WorkToken>();
  systemTransport()->perform(
      std::move(request), [token, handler = std::move(handler)](TransportResult result) mutable {
        callbackQueue().async([token = std::move(token), handler = std::move(handler),
                               result = std::move(result)]() mutable {
          if (handler) {
            if (result.error)
              handler(std::nullopt, std::nullopt, std::move(result.error));
            else
              handler(std::move(result.body), std::move(result.response), std::nullopt);
          }
          token.reset();  // the handler has run
        });
      });
}

}  // namespace platform
