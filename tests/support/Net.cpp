#include "support/Net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "support/Child.hpp"
#include "support/Support.hpp"

namespace testing_support {

std::optional<TestCertificates> makeTestCertificates(const std::filesystem::path& folder,
                                                     std::string* error) {
  std::filesystem::create_directories(folder);
  TestCertificates c{folder / "ca.pem", folder / "ca.key", folder / "server.pem",
                     folder / "server.key"};
  auto csr = folder / "server.csr";
  auto ext = folder / "server.ext";
  writeFile(ext,
            "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n");
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", c.caKey.string(), "-out", c.caCertificate.string(), "-days", "2", "-subj",
       "/CN=Kestrova Test CA"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", c.serverKey.string(), "-out", csr.string(), "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", csr.string(), "-CA", c.caCertificate.string(), "-CAkey",
       c.caKey.string(), "-CAcreateserial", "-out", c.serverCertificate.string(), "-days", "2",
       "-extfile", ext.string()},
  };
  for (auto step : steps) {
    step[0] = "/usr/bin/openssl";
    auto r = run(step);
    if (r.status != 0) {
      if (error) *error = "openssl failed (" + std::to_string(r.status) + "): " + r.err;
      return std::nullopt;
    }
  }
  return c;
}

TLSLoopbackServer::TLSLoopbackServer(const std::filesystem::path& certificate,
                                     const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())) {
  server_->set_tcp_nodelay(true);
  closeAfterEachAnswer(*server_);
}

TLSLoopbackServer::~TLSLoopbackServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

int TLSLoopbackServer::start() {
  port_ = listenOnLoopback(*server_, thread_);
  return port_;
}

std::string TLSLoopbackServer::baseURL() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/api/";
}

void TLSLoopbackServer::answer(int status, std::string body, std::string contentType) {
  auto handler = [this, status, body, contentType](const httplib::Request&,
                                                   httplib::Response& res) {
    ++count_;
    res.status = status;
    res.set_content(body, contentType.c_str());
  };
  server_->Post(".*", handler);
  server_->Get(".*", handler);
}

CannedServer::CannedServer(std::string response)
    : CannedServer(Responder([response](const std::string&) { return response; })) {}

CannedServer::CannedServer(Responder responder) : responder_(std::move(responder)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { acceptLoop(); });
}

CannedServer::~CannedServer() {
  if (wakeFd_[1] >= 0) {
    char c = 0;
    [[maybe_unused]] auto n = ::write(wakeFd_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (auto& t : connections_)
    t.join();
  for (int fd : {listenFd_, wakeFd_[0], wakeFd_[1]})
    if (fd >= 0) ::close(fd);
}

std::string CannedServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/api/";
}

std::vector<std::string> CannedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void CannedServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!fds[0].revents) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void CannedServer::serve(int fd) {
  std::string request;
  char buf[65536];
  std::size_t need = std::string::npos;
  while (need == std::string::npos || request.size() < need) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(p, 2, 10000) <= 0 || p[1].revents) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
    auto head = request.find("\r\n\r\n");
    if (head != std::string::npos && need == std::string::npos) {
      std::smatch m;
      std::string headText = request.substr(0, head);
      static const std::regex length("\r\n[Cc]ontent-[Ll]ength: *([0-9]+)");
      std::size_t body = 0;
      if (std::regex_search(headText, m, length)) body = std::stoul(m[1]);
      need = head + 4 + body;
    }
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const std::string response = responder_(request);
  const char* p = response.data();
  std::size_t left = response.size();
  while (left > 0) {
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void closeAfterEachAnswer(httplib::Server& server) {
  server.set_keep_alive_max_count(1);
}

int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::vector<std::string> systemLogMessages(const std::string& text) {
  static const std::regex line(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [^\[\n]+\[\d+:\d+\] (.*)$)");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(start, end - start);
    std::smatch m;
    out.push_back(std::regex_match(l, m, line) ? m[1].str() : "<not a system-log line> " + l);
    start = end + 1;
  }
  return out;
}

}  // namespace testing_support
