#pragma once
// A loopback TCP server that reads each request (its head and a Content-Length body) off the raw
// socket, then lets a script decide what the connection gets: an answer, a reset half way, a
// stream that never ends, nothing at all, request by request. CannedServer (Net.hpp) is the
// same server with one answer for every request.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// One accepted connection, after its request has been read.
class Connection {
 public:
  Connection(int fd, int releasedFd) : fd_(fd), releasedFd_(releasedFd) {}
  // Writes all bytes; false once the peer has gone.
  bool send(const std::string& bytes);
  // Ends the connection with a TCP reset instead of an orderly close.
  void reset();
  // Waits until the server is released or the peer closes; true when released.
  bool holdUntilReleased();
  // Waits up to ms milliseconds, returning early when released; true when still not released.
  bool pause(int ms);

 private:
  friend class FaultServer;
  int fd_;
  int releasedFd_;  // readable once the server is released
  bool resetDone_ = false;
};

class FaultServer {
 public:
  // Receives the request's index (0 for the first) and its raw bytes.
  using Script = std::function<void(std::size_t index, const std::string& request, Connection&)>;
  explicit FaultServer(Script script);
  ~FaultServer();  // releases every held connection, then joins
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // "http://127.0.0.1:<port>/api/"
  std::string baseURL() const;
  int port() const { return port_; }
  // Closes the listening socket: connections made after this returns are refused. Call it from
  // the thread that owns the server.
  void stopListening();
  // Lets every held connection go (and every later one at once).
  void release();
  // Requests read so far, and how many connections the script has finished with.
  std::vector<std::string> requests() const;
  std::size_t finished() const { return finished_.load(); }
  // Waits until count requests have been read, up to the deadline; true when they have.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds deadline) const;

  // A whole HTTP/1.1 answer that closes the connection.
  static std::string answer(int status, const std::string& body,
                            const std::string& extraHeaders = {});

 private:
  void acceptLoop();
  void serve(int fd);

  Script script_;
  int listenFd_ = -1;
  int releaseFd_[2] = {-1, -1};  // written once by release()
  int stopFd_[2] = {-1, -1};     // written once by stopListening()
  int port_ = 0;
  std::atomic<std::size_t> finished_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace testing_support
