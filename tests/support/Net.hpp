#pragma once
// Network fixtures beyond LoopbackServer: test certificates made with the openssl command, an
// HTTPS loopback server, a server that answers with fixed raw bytes, a port nobody listens on,
// and the messages of captured system-log output.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/FaultServer.hpp"
#include "support/Support.hpp"

namespace testing_support {

// A CA and a server certificate signed by it for 127.0.0.1, ::1 and localhost (PEM files).
struct TestCertificates {
  std::filesystem::path caCertificate, caKey, serverCertificate, serverKey;
};
// Made in folder with the openssl command; nullopt (with the reason in *error) when it fails.
std::optional<TestCertificates> makeTestCertificates(const std::filesystem::path& folder,
                                                     std::string* error = nullptr);
// Another server certificate from the CA of ca, for the names of subjectAltName
// ("DNS:service.example"), in folder; ca with its server certificate and key replaced.
std::optional<TestCertificates> makeServerCertificate(const TestCertificates& ca,
                                                      const std::filesystem::path& folder,
                                                      const std::string& subjectAltName,
                                                      std::string* error = nullptr);

// An HTTPS server on 127.0.0.1 with Nagle off, on its own thread.
class TLSLoopbackServer {
 public:
  TLSLoopbackServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
  ~TLSLoopbackServer();
  httplib::Server& server() { return *server_; }
  bool valid() const { return server_->is_valid(); }
  int start();
  // "https://127.0.0.1:<port>/api/"
  std::string baseURL() const;
  std::size_t requestCount() const { return count_.load(); }
  // Answer every POST and GET with status and body, counting requests.
  void answer(int status, std::string body, std::string contentType = "application/json");

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<std::size_t> count_{0};
};

// A plain TCP server on 127.0.0.1 that answers every request with raw bytes and closes the
// connection (a FaultServer with one script).
class CannedServer {
 public:
  using Responder = std::function<std::string(const std::string& request)>;
  // Every request gets the same raw bytes.
  explicit CannedServer(std::string response);
  explicit CannedServer(Responder responder);
  // "http://127.0.0.1:<port>/api/"
  std::string baseURL() const { return server_.baseURL(); }
  int port() const { return server_.port(); }
  // The raw requests received so far.
  std::vector<std::string> requests() const { return server_.requests(); }

 private:
  FaultServer server_;
};

// Two certificate authorities, each with a server certificate for loopback, made afresh for
// each case: `trusted` is the one a client is told to trust, `other` one it is not.
class CertificatesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  TempDir dir;
  std::optional<TestCertificates> trusted, other;
};

// Makes server close each connection after one answer. An idle kept-alive connection of the
// client's would otherwise hold the server's shutdown for its whole keep-alive time.
void closeAfterEachAnswer(httplib::Server& server);

// A loopback port that nothing listens on (bound, then released).
int closedPort();

// The messages of NSLog lines ("date time process[pid:tid] message"), in order.
std::vector<std::string> systemLogMessages(const std::string& text);

}  // namespace testing_support
