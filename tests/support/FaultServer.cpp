/*
 * Accepts loopback connections on one thread and serves each on a thread of its own: serve reads
 * the request, records it under mutex_ and hands the connection to the script. Stopping and
 * releasing are signalled through two pipes. Their bytes are never read back, so a pipe once
 * written stays readable for every thread that polls it, now or later. The destructor depends on
 * its order: the acceptor ends first, then held connections are released, then their threads are
 * joined.
 */
#include "support/FaultServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

namespace testing_support {
namespace {

void signalOnce(int fd) {
  char c = 0;
  [[maybe_unused]] auto n = ::write(fd, &c, 1);
}

}  // namespace

bool Connection::send(const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error, where SIGPIPE would end the test process.
    ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

void Connection::reset() {
  linger l{1, 0};  // closing with a zero linger time sends RST
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  // Tells serve that the descriptor is closed already. Closing it twice could hit a new connection
  // that was given the same number.
  resetDone_ = true;
}

bool Connection::holdUntilReleased() {
  for (;;) {
    // POLLRDHUP reports the client closing its side, while further bytes from it do not end the
    // wait. If both events are there, the release wins.
    pollfd p[2] = {{fd_, POLLRDHUP, 0}, {releasedFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return true;
    if (p[0].revents) return false;  // the client gave up
  }
}

bool Connection::pause(int ms) {
  pollfd p{releasedFd_, POLLIN, 0};
  // poll returns 0 only when the full time has passed; a release makes it 1 and the result false.
  return ::poll(&p, 1, ms) == 0;
}

FaultServer::FaultServer(Script script) : script_(std::move(script)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 64);
  // The port was left at 0, so the system picked a free one; it is read back here.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Both pipes must exist before the acceptor starts, since it polls stopFd_ from its first round.
  if (::pipe2(releaseFd_, O_CLOEXEC) != 0 || ::pipe2(stopFd_, O_CLOEXEC) != 0) return;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultServer::~FaultServer() {
  stopListening();
  release();
  // No lock is needed: the acceptor, which alone adds to this list, has been joined by now.
  for (auto& t : connections_)
    t.join();
  for (int fd : {releaseFd_[0], releaseFd_[1], stopFd_[0], stopFd_[1]})
    if (fd >= 0) ::close(fd);
}

std::string FaultServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/api/";
}

void FaultServer::stopListening() {
  if (stopFd_[1] >= 0) signalOnce(stopFd_[1]);
  // Joined here, so that the port is closed when this returns.
  if (acceptor_.joinable()) acceptor_.join();
}

void FaultServer::release() {
  if (releaseFd_[1] >= 0) signalOnce(releaseFd_[1]);
}

std::vector<std::string> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Returns at once if enough requests are in already; otherwise serve wakes it after each new one.
bool FaultServer::waitForRequests(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

std::string FaultServer::answer(int status, const std::string& body,
                                const std::string& extraHeaders) {
  // Each of the extraHeaders must bring its own "\r\n". A body of "{}" gives Content-Length: 2.
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         extraHeaders + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

void FaultServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The stop is looked at before the listening socket, so a connection arriving together with it
    // is not accepted.
    if (fds[1].revents) break;
    if (!fds[0].revents) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
  ::close(listenFd_);  // from now on a connection is refused
  listenFd_ = -1;
}

void FaultServer::serve(int fd) {
  std::string request;
  char buf[65536];
  std::size_t need = std::string::npos;
  while (need == std::string::npos || request.size() < need) {
    pollfd p[2] = {{fd, POLLIN, 0}, {releaseFd_[0], POLLIN, 0}};
    // Twenty seconds of silence or a release ends the reading. What has come by then, even
    // nothing, is still recorded and given to the script.
    if (::poll(p, 2, 20000) <= 0 || p[1].revents) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
    auto head = request.find("\r\n\r\n");
    if (head != std::string::npos && need == std::string::npos) {
      static const std::regex length("\r\n[Cc]ontent-[Ll]ength: *([0-9]+)");
      std::smatch m;
      std::string headText = request.substr(0, head);
      std::size_t body = 0;
      if (std::regex_search(headText, m, length)) body = std::stoul(m[1]);
      // The 4 is the blank line that ends the head. A head of 50 bytes with a Content-Length of 10
      // needs 64 bytes in all; without the header the body counts as 0.
      need = head + 4 + body;
    }
  }
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    // The index follows the order in which requests finish being read, which can differ from the
    // order of connecting. Taking it under the same lock as the push keeps it equal to the
    // position in requests_.
    index = requests_.size();
    requests_.push_back(request);
  }
  changed_.notify_all();
  Connection connection(fd, releaseFd_[0]);
  script_(index, request, connection);
  if (!connection.resetDone_) {
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
  ++finished_;
}

}  // namespace testing_support
