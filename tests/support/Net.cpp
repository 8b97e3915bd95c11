/*
 * Makes short-lived certificates with the openssl command, answers requests over HTTPS or raw TCP
 * on loopback, and picks the messages out of captured log text. makeTestCertificates creates a CA
 * and passes it to makeServerCertificate, which can also be called alone for further names under
 * the same CA. The HTTPS server has no port until start has run, so baseURL is useful only after
 * that. CannedServer leaves its sockets and threads to FaultServer.
 */
#include "support/Net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "support/Child.hpp"
#include "support/Support.hpp"

namespace testing_support {

namespace {

// Runs the openssl command with args; false with its reason in *error when it fails.
bool openssl(std::vector<std::string> args, std::string* error) {
  // The command is given by its full path because run starts a path.
  args.insert(args.begin(), "/usr/bin/openssl");
  auto r = run(args);
  if (r.status == 0) return true;
  if (error) *error = "openssl failed (" + std::to_string(r.status) + "): " + r.err;
  return false;
}

}  // namespace

std::optional<TestCertificates> makeTestCertificates(const std::filesystem::path& folder,
                                                     std::string* error) {
  std::filesystem::create_directories(folder);
  // The two server paths stay empty until makeServerCertificate fills them in.
  TestCertificates ca{folder / "ca.pem", folder / "ca.key", {}, {}};
  // With -nodes the key is written unencrypted, so openssl does not stop to ask for a passphrase.
  if (!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", ca.caKey.string(), "-out", ca.caCertificate.string(), "-days", "2",
                "-subj", "/CN=Kestrova Test CA"},
               error))
    return std::nullopt;
  // The addresses are listed as IP entries because a client that connects to an address compares
  // it with those, not with the DNS names.
  return makeServerCertificate(ca, folder, "IP:127.0.0.1,IP:::1,DNS:localhost", error);
}

std::optional<TestCertificates> makeServerCertificate(const TestCertificates& ca,
                                                      const std::filesystem::path& folder,
                                                      const std::string& subjectAltName,
                                                      std::string* error) {
  std::filesystem::create_directories(folder);
  // The copy keeps the CA's paths. The file names below are fixed, so a second certificate made in
  // the same folder overwrites the first.
  TestCertificates c = ca;
  c.serverCertificate = folder / "server.pem";
  c.serverKey = folder / "server.key";
  auto csr = folder / "server.csr";
  auto ext = folder / "server.ext";
  // The subject names the first host name of the list.
  std::string commonName = "localhost";
  // "DNS:a.example,DNS:b.example" has its comma at 13, so 13 - 0 - 4 = 9 characters give
  // "a.example". Without a later comma the count is huge and substr stops at the end of the text.
  // A list of addresses alone keeps "localhost".
  if (auto dns = subjectAltName.find("DNS:"); dns != std::string::npos)
    commonName = subjectAltName.substr(dns + 4, subjectAltName.find(',', dns) - dns - 4);
  // The extensions go through a file for the signing step, since openssl x509 -req does not by
  // default take them over from the request.
  writeFile(ext, "subjectAltName=" + subjectAltName +
                     "\n"
                     "basicConstraints=critical,CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n");
  // The first command writes the key and the signing request, the second signs that request with
  // the CA. A failure of the first skips the second.
  if (!openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                c.serverKey.string(), "-out", csr.string(), "-subj", "/CN=" + commonName},
               error) ||
      !openssl({"x509", "-req", "-in", csr.string(), "-CA", c.caCertificate.string(), "-CAkey",
                c.caKey.string(), "-CAcreateserial", "-out", c.serverCertificate.string(), "-days",
                "2", "-extfile", ext.string()},
               error))
    return std::nullopt;
  return c;
}

TLSLoopbackServer::TLSLoopbackServer(const std::filesystem::path& certificate,
                                     const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())) {
  server_->set_tcp_nodelay(true);
  closeAfterEachAnswer(*server_);
}

TLSLoopbackServer::~TLSLoopbackServer() {
  // The server has to stop first: the join waits for the listening thread to return.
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
  // The handler owns copies of body and contentType, so it can answer long after this call. It
  // also uses this, which stays valid because the destructor joins the listening thread before the
  // members go.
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

// The responder runs on the connection's own thread, so calls can overlap when clients connect at
// the same time. serve closes the connection once the script returns.
CannedServer::CannedServer(Responder responder)
    : server_([responder = std::move(responder)](std::size_t, const std::string& request,
                                                 Connection& connection) {
        connection.send(responder(request));
      }) {}

void CertificatesTest::SetUp() {
  std::string error;
  // Each set needs its own folder, as both use the same file names.
  trusted = makeTestCertificates(dir / "trusted", &error);
  ASSERT_TRUE(trusted) << error;
  other = makeTestCertificates(dir / "other", &error);
  ASSERT_TRUE(other) << error;
}

void closeAfterEachAnswer(httplib::Server& server) {
  server.set_keep_alive_max_count(1);
}

int closedPort() {
  // The socket is bound to port 0, so the system picks a free port, but it is never made to
  // listen.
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
  // The process name may not contain '[', so the first bracket opens the two ids; the message
  // after them may hold brackets of its own. A line ending in "app[12:34] hello" gives "hello".
  static const std::regex line(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [^\[\n]+\[\d+:\d+\] (.*)$)");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // A last line without a line feed runs to the end of the text. A final line feed adds no empty
    // entry, because start then equals the size.
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(start, end - start);
    std::smatch m;
    // A line of another form is kept with a marker, so that it shows up in a comparison and the
    // order of lines is preserved.
    out.push_back(std::regex_match(l, m, line) ? m[1].str() : "<not a system-log line> " + l);
    start = end + 1;
  }
  return out;
}

}  // namespace testing_support
