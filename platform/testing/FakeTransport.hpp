#pragma once
// An in-memory transport: origins are served by handlers instead of sockets. It keeps the rules
// of the real one (admission, the body limit, time-outs, redirects, completion on its own
// thread), so that code above the seam sees the same behaviour without a network.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Transport.hpp"

namespace platform {

class FakeTransport : public Transport {
 public:
  struct Reply {
    int status = 200;
    HTTPHeaders headers;
    std::string body;
    bool stall = false;  // never answer: the request times out
  };
  using Handler = std::function<Reply(const URLRequest&)>;
  struct Options {
    std::optional<std::chrono::milliseconds> timeoutLimit;
    std::size_t maxBodyBytes = TransportLimits::kMaxBodyBytes;
  };

  FakeTransport();
  explicit FakeTransport(Options options);
  // Cancels what still waits (each completion gets URLError::cancelled) and ends the thread.
  ~FakeTransport() override;
  FakeTransport(const FakeTransport&) = delete;
  FakeTransport& operator=(const FakeTransport&) = delete;

  // Serves an origin ("http://127.0.0.1:8080"; the default port when none is given) with
  // handler, which runs on the transport's thread. Other origins cannot be connected to.
  void serve(const std::string& origin, Handler handler);
  // Every request that reached a handler, with the fields the server would have seen.
  std::vector<URLRequest> requests() const;

  void perform(URLRequest request, Completion completion) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
