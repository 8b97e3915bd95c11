/*
 * Runs the service inside the test process and talks to it over real sockets. Running builds the
 * storage, the service on top of it and the server that hands each request to the service, then
 * serves on its own thread; its destructor stops the server and joins that thread. Raw connects to
 * the port Running publishes, sends bytes exactly as given and gathers what comes back in one
 * growing buffer. Its reads, like waitFor, give up at a deadline and return false, so a silent
 * server fails a test instead of hanging it.
 */
#pragma once
// kestrova-service in this process: storage in a temporary folder, the handlers and the HTTP
// server on a free loopback port, served on a thread until the end of the test; and raw
// connections for requests no ordinary client would send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Crypto.hpp"
#include "HttpServer.hpp"
#include "Service.hpp"
#include "storage/Storage.hpp"
#include "support/Support.hpp"

namespace server_testing {

// Polls done() until it holds or the deadline passes.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the clock, so it is tried at least once, even with a deadline
  // of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Running {
  // By default both rates are 0; a test about rate limits has to pass its own options.
  explicit Running(kestrova::server::ServiceOptions options = noLimits(),
                   kestrova::server::HttpServerOptions http = {}) {
    storage = kestrova::server::openStorage(database().string());
    service = std::make_unique<kestrova::server::Service>(*storage, options);
    server = std::make_unique<kestrova::server::HttpServer>(
        http, [this](const kestrova::server::HttpRequest& r) { return service->handle(r); },
        &kestrova::server::Service::bodyLimit);
    // listen() gives the port before the thread starts, so port is set by the time the constructor
    // returns and is not written while the thread runs.
    port = server->listen();
    thread = std::thread([this] { server->run(); });
  }
  ~Running() {
    // stop() has to come first, since join() waits for run() to return. The members that the
    // handler uses are destroyed only after that.
    server->stop();
    thread.join();
  }
  // The handler and the thread hold this, so the object must stay where it was built.
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  static kestrova::server::ServiceOptions noLimits() {
    kestrova::server::ServiceOptions o;
    o.perAddressRate = 0;
    o.perKeyRate = 0;
    return o;
  }
  std::filesystem::path database() const { return dir / "state" / "service.db"; }
  // A new app; its developer key.
  std::string addApp(const std::string& bundleId) {
    // The storage receives only the SHA-256 of the key; the caller gets the key itself.
    const std::string key = kestrova::server::newDeveloperKey();
    storage->createApp(bundleId, bundleId, kestrova::server::sha256Hex(key), {"test"});
    return key;
  }

  // The order of the members matters: destruction runs backwards, so the server goes before the
  // service it calls, the service before its storage, and the folder with the database last.
  testing_support::TempDir dir;
  std::unique_ptr<kestrova::server::Storage> storage;
  std::unique_ptr<kestrova::server::Service> service;
  std::unique_ptr<kestrova::server::HttpServer> server;
  std::thread thread;
  unsigned short port = 0;
};

// A plain TCP connection to the loopback port.
class Raw {
 public:
  // A failed connection does not throw; connected() tells.
  explicit Raw(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Without this, Nagle's algorithm could hold back small pieces and join them, and a request
    // sent in parts might not arrive in parts.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into false, where SIGPIPE would end the test process.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until the peer closes or the deadline passes; whether it closed.
  bool readToEnd(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      // Worked out anew each round, so a peer that trickles bytes cannot stretch the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // A reset counts as closed too, not only an orderly end.
      if (n <= 0) return true;
      received_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads until one whole answer (head and Content-Length body) has arrived.
  bool readAnswer(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      // The buffer is searched before the socket is read, because one recv() may have brought
      // several answers.
      std::size_t head = received_.find("\r\n\r\n", consumed_);
      if (head != std::string::npos) {
        std::size_t cl = received_.find("Content-Length: ", consumed_);
        // The header must lie before the end of this head; otherwise it belongs to a body or to a
        // later answer.
        if (cl != std::string::npos && cl < head) {
          std::size_t length = std::stoul(received_.substr(cl + 16));
          // With a head ending at 40 and a length of 5, the answer is complete at 40 + 4 + 5 = 49
          // bytes, and the next one starts at 49.
          if (received_.size() >= head + 4 + length) {
            last_ = received_.substr(consumed_, head + 4 + length - consumed_);
            consumed_ = head + 4 + length;
            return true;
          }
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Here a close is a failure, as the answer is still incomplete.
      if (n <= 0) return false;
      received_.append(buf, static_cast<std::size_t>(n));
    }
  }
  const std::string& received() const { return received_; }
  const std::string& lastAnswer() const { return last_; }
  // The status code of the first answer received, or 0.
  int status() const {
    // "HTTP/1.1 " is 9 characters and the code 3 more, so 12 are needed.
    if (received_.size() < 12 || received_.rfind("HTTP/1.", 0) != 0) return 0;
    return std::stoi(received_.substr(9, 3));
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_, last_;
  // Where the next answer starts in received_, which is never trimmed; only readAnswer() moves it.
  std::size_t consumed_ = 0;
};

}  // namespace server_testing
