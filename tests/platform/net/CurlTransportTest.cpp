// What only the real transport has: content decoding, connection reuse, TLS, streamed bodies and
// malformed answers on the wire.

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/net/CurlTransport.hpp"
#include "support/Child.hpp"
#include "support/Net.hpp"
#include "support/Support.hpp"

using platform::CurlTransport;
using platform::TransportResult;
using platform::URLError;
using platform::URLRequest;
using namespace std::chrono_literals;

namespace {

// Turns the callback into a blocking call: the completion fulfils the promise and the test thread
// waits on its future. After 20 seconds without a completion it returns an error of its own, so
// the test fails with a message instead of hanging. A promise takes one value, so a second
// completion would throw.
TransportResult perform(platform::Transport& t, URLRequest r) {
  std::promise<TransportResult> done;
  auto f = done.get_future();
  t.perform(std::move(r), [&](TransportResult result) { done.set_value(std::move(result)); });
  if (f.wait_for(20s) != std::future_status::ready) {
    TransportResult none;
    none.error = URLError::make(URLError::unknown, "no completion");
    return none;
  }
  return f.get();
}

// An empty acceptEncoding leaves the header unset, which is not the same as sending it empty. Note
// the order in setValue: first the value, then the field.
URLRequest post(std::string url, std::string acceptEncoding = {}) {
  URLRequest r;
  r.url = std::move(url);
  r.httpMethod = "POST";
  r.httpBody = "{}";
  if (!acceptEncoding.empty()) r.setValue(acceptEncoding, "Accept-Encoding");
  return r;
}

// The headers are either empty or whole lines that each end in \r\n, because Content-Length
// follows them directly. The length is counted in bytes, so the body may contain zeros.
std::string rawResponse(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(CurlTransport, DecodesGzipAndFailsOnAnEncodingItCannotDecode) {
  // The length is given because the data contains zero bytes; without it the string would end
  // after the first three.
  const std::string zipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xab\x56\xaa\xca\x2c\x28\x48\x4d\x51\xb2\x2a\x29"
      "\x2a\x4d\xad\x05\x00\x84\x28\xbc\x08\x0f\x00\x00\x00",
      35);
  CurlTransport t({});
  {
    testing_support::CannedServer server(rawResponse("Content-Encoding: gzip\r\n", zipped));
    auto r = perform(t, post(server.baseURL() + "devices/log", "gzip;q=1.0, compress;q=0.5"));
    ASSERT_FALSE(r.error) << r.error->detail;
    EXPECT_EQ(r.body, R"({"zipped":true})");
    ASSERT_EQ(server.requests().size(), 1u);
    // Searching from one line break to the next proves that the field went out exactly as given,
    // with nothing added to the list.
    EXPECT_NE(server.requests()[0].find("\r\nAccept-Encoding: gzip;q=1.0, compress;q=0.5\r\n"),
              std::string::npos)
        << server.requests()[0];
  }
  {
    // The request itself offers compress, so the server may well answer with it. The transfer must
    // then fail and not hand over undecoded bytes as the body.
    testing_support::CannedServer server(rawResponse("Content-Encoding: compress\r\n", "\x1f\x9d"));
    auto r = perform(t, post(server.baseURL() + "devices/log", "gzip;q=1.0, compress;q=0.5"));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, URLError::cannotDecodeContentData);
  }
}

TEST(CurlTransport, SendsAFieldWithAnEmptyValue) {
  testing_support::CannedServer server(rawResponse("", "{}"));
  CurlTransport t({});
  URLRequest r = post(server.baseURL());
  // libcurl reads "Name:" without a value as an order to drop the header and sends an empty one
  // only for "Name;", so this case needs its own treatment.
  r.setValue("", "Accept-Language");
  ASSERT_FALSE(perform(t, r).error);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("\r\nAccept-Language:\r\n"), std::string::npos)
      << server.requests()[0];
}

TEST(CurlTransport, MalformedAnswersAreTransferFailures) {
  CurlTransport t({});
  // In turn: no status line, a connection closed without a byte, 5 bytes of an announced 100, and
  // a header line of 300000 characters, past what libcurl accepts for one.
  for (std::string raw :
       {std::string("garbage that is no HTTP\r\n\r\n"), std::string(),
        std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"),
        std::string("HTTP/1.1 200 OK\r\nX: ") + std::string(300000, 'a') + "\r\n\r\n"}) {
    testing_support::CannedServer server(raw);
    auto r = perform(t, post(server.baseURL()));
    ASSERT_TRUE(r.error) << raw.substr(0, 40);
    EXPECT_FALSE(r.error->localizedDescription.empty());
  }
}

TEST(CurlTransport, ReusesConnectionsAcrossRequests) {
  testing_support::LoopbackServer server;
  // The handler runs on the server's threads, so the list of ports is shared with the test thread.
  std::mutex m;
  std::vector<int> ports;
  server.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    // This is the client's port. A new connection would come from another one, so equal ports mean
    // that the connection was kept.
    ports.push_back(req.remote_port);
    res.set_content("{}", "application/json");
  });
  server.start();
  CurlTransport t({});
  for (int i = 0; i < 3; ++i)
    ASSERT_FALSE(perform(t, post(server.baseURL())).error);
  std::lock_guard lock(m);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

TEST(CurlTransport, AKeptHandleCarriesNothingOfTheTransferBefore) {
  // Handles are reset and reused: each request goes out as it was given, whatever came before.
  testing_support::CannedServer server(rawResponse("", "{}"));
  CurlTransport t({});
  auto request = [&](std::string method, std::string body, std::string field) {
    URLRequest r;
    r.url = server.baseURL() + "x";
    r.httpMethod = std::move(method);
    r.httpBody = std::move(body);
    if (!field.empty()) r.setValue("1", field);
    return r;
  };
  // The order matters: HEAD expects no body in the answer, PUT brings a body, and the GET after it
  // must not send that body again. The POST then needs a body of its own once more.
  for (auto r : {request("HEAD", "", "X-First"), request("PUT", "put", "X-Second"),
                 request("GET", "", ""), request("POST", "post", "")})
    ASSERT_FALSE(perform(t, r).error) << r.httpMethod;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(requests[0].starts_with("HEAD /api/x ")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("PUT /api/x ")) << requests[1];
  EXPECT_TRUE(requests[1].ends_with("\r\n\r\nput")) << requests[1];
  EXPECT_TRUE(requests[2].starts_with("GET /api/x ")) << requests[2];
  // Ending in the blank line means that no body followed the headers.
  EXPECT_TRUE(requests[2].ends_with("\r\n\r\n")) << requests[2];
  EXPECT_TRUE(requests[3].starts_with("POST /api/x ")) << requests[3];
  EXPECT_TRUE(requests[3].ends_with("\r\n\r\npost")) << requests[3];
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].find("X-First"), std::string::npos) << requests[i];
    // Request 1 is the PUT that carries X-Second itself, so the search for it begins with request
    // 2.
    if (i > 1) {
      EXPECT_EQ(requests[i].find("X-Second"), std::string::npos) << requests[i];
    }
  }
}

TEST(CurlTransport, StreamedBodyPastTheLimitFails) {
  testing_support::LoopbackServer server;
  server.server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
    // Chunked: no length announced, so the limit applies while the body arrives.
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      // Four chunks of 4096 make 16384 bytes against a limit of 10000. Two chunks, 8192 bytes,
      // still fit; the third, at 12288, goes past it. The write may fail once the client has hung
      // up, which ends the provider early.
      std::string chunk(4096, ' ');
      for (int i = 0; i < 4; ++i)
        if (!sink.write(chunk.data(), chunk.size())) return false;
      sink.done();
      return true;
    });
  });
  server.start();
  CurlTransport::Options o;
  o.maxBodyBytes = 10000;
  CurlTransport t(o);
  auto r = perform(t, post(server.baseURL()));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, URLError::dataLengthExceedsMaximum);
  EXPECT_EQ(r.error->localizedDescription,
            "The response is larger than the maximum of 10000 bytes.");
}

using CurlTLS = testing_support::CertificatesTest;

TEST_F(CurlTLS, TrustsOnlyTheGivenCertificatesAndAlwaysVerifies) {
  testing_support::TLSLoopbackServer server(trusted->serverCertificate, trusted->serverKey);
  ASSERT_TRUE(server.valid());
  server.answer(200, R"({"ok":true})");
  int port = server.start();

  CurlTransport::Options trusting;
  trusting.trustedCertificatesFile = trusted->caCertificate;
  CurlTransport good(trusting);
  // The certificate has to hold for the address and for the name, as both are used to reach the
  // server.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto r = perform(good, post("https://" + host + ":" + std::to_string(port) + "/api/"));
    ASSERT_FALSE(r.error) << host << ": " << r.error->detail;
    EXPECT_EQ(r.body, R"({"ok":true})");
  }

  // The system's store and another CA do not know the test CA.
  CurlTransport::Options otherCA;
  otherCA.trustedCertificatesFile = other->caCertificate;
  // Default options stand for the system's store. The server and its certificate are the same as
  // above, so only the set of trusted certificates makes the difference.
  for (auto options : {CurlTransport::Options{}, otherCA}) {
    CurlTransport t(options);
    auto r = perform(t, post(server.baseURL()));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, URLError::serverCertificateUntrusted) << r.error->detail;
    // The literal is split after \x9c because a hex escape takes all the hex digits that follow
    // and would swallow the 127 of the address.
    EXPECT_EQ(r.error->localizedDescription,
              "The certificate for this server is invalid. You might be connecting to a server "
              "that is pretending to be \xe2\x80\x9c"
              "127.0.0.1\xe2\x80\x9d which could put your "
              "confidential information at risk.");
  }
  // Just the two good requests: a refused certificate ends the handshake before any request, and
  // with it the body, is sent.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(CurlTLS, RefusesACertificateForAnotherName) {
  // A certificate for another host, signed by a trusted CA, is still refused.
  std::string error;
  // Signed by the CA that the transport is told to trust, so nothing but the check of the host
  // name can refuse it.
  auto wrong = testing_support::makeServerCertificate(*trusted, dir / "wrong",
                                                      "DNS:service.example", &error);
  ASSERT_TRUE(wrong) << error;
  testing_support::TLSLoopbackServer server(wrong->serverCertificate, wrong->serverKey);
  server.answer(200, "{}");
  server.start();
  CurlTransport::Options o;
  o.trustedCertificatesFile = trusted->caCertificate;
  CurlTransport t(o);
  auto r = perform(t, post(server.baseURL()));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, URLError::serverCertificateUntrusted) << r.error->detail;
  EXPECT_EQ(server.requestCount(), 0u);
}

// A body follows a redirect on its host up from http to https, never down.
TEST_F(CurlTLS, ABodyFollowsARedirectUpToHttpsButNotDown) {
  testing_support::TLSLoopbackServer secure(trusted->serverCertificate, trusted->serverKey);
  testing_support::LoopbackServer plain;
  std::mutex m;
  std::vector<std::string> seen;
  // Filled in once both servers run, since each target contains the other server's port.
  std::string toSecure, toPlain;
  // Builds the handler for one server. It copies the scheme and the pointer to the target, not the
  // target's text, which is still empty at this point.
  auto serve = [&](const std::string& scheme, const std::string* location) {
    return [&, scheme, location](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      seen.push_back(scheme + " " + req.path + " " + req.body);
      if (req.path == "/from") {
        // 307 tells the client to repeat the same method with the same body; after a 302, clients
        // commonly turn a POST into a GET.
        res.status = 307;
        res.set_header("Location", *location);
      } else {
        res.set_content(scheme, "text/plain");
      }
    };
  };
  // Crossed on purpose: the https server sends clients to the plain one and the plain server to
  // the https one.
  secure.server().Post(".*", serve("https", &toPlain));
  plain.server().Post(".*", serve("http", &toSecure));
  const std::string securePort = std::to_string(secure.start());
  const std::string plainPort = std::to_string(plain.start());
  {
    // Both servers are already running, and their threads read these strings under the same lock.
    std::lock_guard lock(m);
    toSecure = "https://127.0.0.1:" + securePort + "/to";
    toPlain = "http://127.0.0.1:" + plainPort + "/to";
  }
  CurlTransport::Options trusting;
  trusting.trustedCertificatesFile = trusted->caCertificate;
  CurlTransport t(trusting);

  auto up = perform(t, post("http://127.0.0.1:" + plainPort + "/from"));
  ASSERT_FALSE(up.error) << up.error->detail;
  EXPECT_EQ(up.body, "https");
  {
    std::lock_guard lock(m);
    // The "{}" in the second entry is the body from post(), which shows that it travelled along
    // with the redirect.
    EXPECT_EQ(seen, (std::vector<std::string>{"http /from {}", "https /to {}"}));
    seen.clear();
  }

  auto down = perform(t, post("https://127.0.0.1:" + securePort + "/from"));
  ASSERT_TRUE(down.error);
  EXPECT_EQ(down.error->code, URLError::badServerResponse) << down.error->detail;
  std::lock_guard lock(m);
  // The https server was asked once and the plain server never, so the body did not leave in clear
  // text.
  EXPECT_EQ(seen, std::vector<std::string>{"https /from {}"});
}

// Proxies in the environment, as on a desktop behind one: a canned server on loopback stands in
// for the proxy and records what reaches it. (The proxy list is read on the process's first
// transfer; every case runs in a process of its own.)
class CurlProxy : public ::testing::Test {
 protected:
  // Runs before the test makes its first transfer, which is when the list is read. Both spellings
  // are set because libcurl takes http_proxy in lower case only, and others in either. The
  // no_proxy entry names a host that no test uses, so loopback is not exempted by the environment.
  void SetUp() override {
    const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::setenv(name, address.c_str(), 1);
    ::setenv("no_proxy", "intranet.invalid", 1);
    ::setenv("NO_PROXY", "intranet.invalid", 1);
  }
  testing_support::TempDir temp;
  // Built before SetUp runs, so its port is known there. It answers 403 to whatever it is sent.
  testing_support::CannedServer proxy{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"};
};

TEST_F(CurlProxy, LoopbackNeverGoesThroughIt) {
  testing_support::CannedServer server(rawResponse("", R"({"direct":true})"));
  std::string error;
  auto certificates = testing_support::makeTestCertificates(temp / "certs", &error);
  ASSERT_TRUE(certificates) << error;
  testing_support::TLSLoopbackServer tls(certificates->serverCertificate, certificates->serverKey);
  tls.answer(200, R"({"direct":true})");
  const std::string tlsPort = std::to_string(tls.start());
  CurlTransport::Options trusting;
  trusting.trustedCertificatesFile = certificates->caCertificate;
  CurlTransport t(trusting);
  const std::string port = std::to_string(server.port());
  // Both names for loopback with both schemes, since the proxy variables differ by scheme and the
  // exemption must cover each pair.
  for (const std::string& url :
       {"http://127.0.0.1:" + port + "/api/", "http://localhost:" + port + "/api/",
        "https://127.0.0.1:" + tlsPort + "/api/", "https://localhost:" + tlsPort + "/api/"}) {
    auto r = perform(t, post(url));
    ASSERT_FALSE(r.error) << url << ": " << r.error->detail;
    EXPECT_EQ(r.body, R"({"direct":true})") << url;
  }
  // Two urls lead to each server, and together with the empty proxy list this accounts for all
  // four requests.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(tls.requestCount(), 2u);
  // The message is only evaluated on failure, when the list has at least one entry to show.
  EXPECT_TRUE(proxy.requests().empty()) << proxy.requests()[0];
}

// Another host follows the environment's proxy, as the host app's other traffic would; TLS
// runs through it end to end (CONNECT).
TEST_F(CurlProxy, AnotherHostGoesThroughIt) {
  CurlTransport t({});
  auto r = perform(t, post("https://service.example/api/"));
  // The proxy answers CONNECT with 403, so no tunnel comes about and the transfer has to fail.
  // What counts is the request that reached the proxy.
  ASSERT_TRUE(r.error);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT service.example:443 HTTP/1.1\r\n"))
      << proxy.requests()[0];
}

// Plain http stays on this machine: a redirect from loopback to another host is refused, though
// the proxy that would carry it is on loopback.
TEST_F(CurlProxy, PlainHttpRedirectedToAnotherHostIsRefused) {
  // The first hop is allowed because it is on loopback, so the rule has to be applied again to the
  // target of the redirect.
  testing_support::CannedServer server(
      "HTTP/1.1 302 Found\r\nLocation: http://service.example/next\r\nContent-Length: "
      "0\r\nConnection: close\r\n\r\n");
  CurlTransport t({});
  URLRequest get;
  get.url = server.baseURL();
  get.httpMethod = "GET";
  auto r = perform(t, get);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, URLError::appTransportSecurityRequiresSecureConnection)
      << r.error->detail;
  // The redirect was fetched once and not tried again after the refusal.
  EXPECT_EQ(server.requests().size(), 1u);
  // The proxy may see a connection, closed before the request is sent.
  for (const auto& request : proxy.requests())
    EXPECT_EQ(request, "");
}

}  // namespace
