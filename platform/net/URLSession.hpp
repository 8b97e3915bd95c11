#pragma once
// NSURLSession's shared session: data tasks sent as given (no default fields of a client
// library), whose completion handlers run on the session's own callback queue, a thread of the
// URL loading system (neither the main queue nor the caller's thread).

#include <memory>
#include <optional>
#include <string>

#include "platform/net/Transport.hpp"

namespace platform {

class URLSessionDataTask {
 public:
  // data (the body, possibly empty) and response come with an answer of any status; a failed
  // transfer gives neither, only the error.
  using CompletionHandler =
      std::function<void(std::optional<std::string> data, std::optional<HTTPURLResponse> response,
                         std::optional<URLError> error)>;

  // Starts the task; later calls do nothing. The work counts as outstanding until the
  // completion handler has run.
  void resume();

 private:
  friend class URLSession;
  URLSessionDataTask(URLRequest request, CompletionHandler handler)
      : request_(std::move(request)), handler_(std::move(handler)) {}
  URLRequest request_;
  CompletionHandler handler_;
  bool resumed_ = false;
};

class URLSession {
 public:
  static URLSession& sharedSession();
  std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(
      URLRequest request, URLSessionDataTask::CompletionHandler completionHandler);
  // Whether the calling thread is the one completion handlers run on.
  bool isOnCallbackQueue() const;

 private:
  URLSession() = default;
};

}  // namespace platform
