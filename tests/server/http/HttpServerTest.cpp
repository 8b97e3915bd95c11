// The HTTP server under bad input and load: malformed and oversized requests, slow clients,
// many idle connections, keep-alive, a graceful stop and TLS.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <condition_variable>
#include <future>

#include "server/Running.hpp"
#include "support/Net.hpp"

using namespace kestrova::server;
using server_testing::Raw;
using server_testing::Running;

namespace {

// Sends hand-written bytes over raw sockets to a server inside the test process, because an HTTP
// client library would not produce broken, partial or pipelined requests. Well-formed requests
// come from one builder that computes Content-Length from the body, while the malformed ones are
// spelled out. Tests that abuse the server finish with an ordinary check-in where they must show
// that it still works. Most start the whole service with short timeouts or few threads. The stop
// test builds a bare server around a handler it can hold open.
std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The service still answers an ordinary check-in.
void stillServes(unsigned short port) {
  httplib::Client c("127.0.0.1", port);
  auto res = c.Post("/api/devices/log", R"({"app_bundle_id":"x","developer_key":"y"})",
                    "application/json");
  // A failed ASSERT returns from this helper only, not from the calling test. It is needed before
  // the body is read through res.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "{}");
}

TEST(HttpServer, BadRequestsGetAClearStatusAndLeaveTheServiceServing) {
  Running service;
  const std::string boundary = "b0undary";
  const std::string multipart = "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // Some cases send only a head that declares its size, so the 413 must come from Content-Length
  // without waiting for a body: 5000000 is above 4 MiB, which is 4194304. The chunk size is
  // hexadecimal, 20000 being 131072 bytes against a limit of 65536. The NUL case passes the length
  // 9 explicitly, since a plain literal would end at the NUL.
  const Case cases[] = {
      {"not JSON", post("/api/devices/log", "{\"a\":"), 400},
      {"a JSON list", post("/api/devices/log", "[1,2]"), 400},
      {"a JSON text", post("/api/devices/log", "\"frozen\""), 400},
      {"nested too deep", post("/api/devices/log", std::string(100, '[') + std::string(100, ']')),
       400},
      {"invalid UTF-8", post("/api/devices/log", "{\"app_bundle_id\":\"\xff\xfe\"}"), 400},
      {"a NUL in JSON", post("/api/devices/log", std::string("{\"a\":\"\0\"}", 9)), 400},
      {"a body over 64 KiB",
       post("/api/devices/log", "{\"a\":\"" + std::string(70000, 'x') + "\"}"), 413},
      {"a Content-Length of 10 GB",
       "POST /api/devices/log HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000000\r\n\r\n", 413},
      {"an icon over 4 MiB",
       "POST /api/apps/icons HTTP/1.1\r\nHost: x\r\n" + multipart +
           "Content-Length: 5000000\r\n\r\n",
       413},
      {"chunked past the limit",
       "POST /api/devices/log HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n20000\r\n" +
           std::string(0x20000, 'x') + "\r\n0\r\n\r\n",
       413},
      {"a head over 8 KiB",
       "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"garbage", "\x16\x03\x01 this is not HTTP\r\n\r\n", 400},
      {"a bad Content-Length", "POST /api/devices/log HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"an unknown path", post("/api/devices/logs", "{}"), 404},
      {"GET on the check-in", "GET /api/devices/log HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"multipart without a boundary",
       post("/api/apps/icons", "--x--", "Content-Type: multipart/form-data\r\n"), 400},
      {"multipart cut off",
       post("/api/apps/icons",
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx", multipart),
       400},
      {"multipart without the icon",
       post("/api/apps/icons",
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--" +
                boundary + "--\r\n",
            multipart),
       400},
      {"a font list that is not a list",
       post("/api/apps/fonts", R"({"fonts":{"a":1},"developer_key":"k"})"), 400},
      {"a font list of 20,000 names",
       post(
           "/api/apps/fonts", "{\"fonts\":[" +
                                  [] {
                                    std::string s;
                                    // The first name has no comma before it, so the list is valid
                                    // JSON. The body comes to about 80,000 bytes, more than the
                                    // check-in path takes, yet 400 is expected and not 413: this
                                    // path has a larger size limit and refuses the list for its
                                    // content.
                                    for (int i = 0; i < 20000; ++i)
                                      s += (i ? ",\"f\"" : "\"f\"");
                                    return s;
                                  }() +
                                  "]}"),
       400},
  };
  for (const Case& c : cases) {
    // Each case has its own connection, so one that the server closes or leaves half read cannot
    // disturb the next.
    Raw raw(service.port);
    ASSERT_TRUE(raw.connected());
    raw.send(c.request);
    raw.readAnswer();
    EXPECT_EQ(raw.status(), c.status) << c.name << "\n" << raw.received().substr(0, 300);
  }
  stillServes(service.port);
}

TEST(HttpServer, KeepAliveServesManyRequestsOnOneConnectionAndClosesWhenIdle) {
  HttpServerOptions http;
  // Short enough for the idle close to come well within the ten seconds allowed for it below.
  http.idleTimeout = std::chrono::milliseconds(300);
  Running service(Running::noLimits(), http);
  Raw raw(service.port);
  const std::string checkIn = post("/api/devices/log", R"({"app_bundle_id":"x"})");
  for (int i = 0; i < 3; ++i) {
    raw.send(checkIn);
    ASSERT_TRUE(raw.readAnswer()) << i;
    // The blank line ending the head must be followed directly by the body, so this matches the
    // body and not some header text.
    EXPECT_NE(raw.lastAnswer().find("\r\n\r\n{}"), std::string::npos);
  }
  // Both requests go out in one write, so the server must keep the bytes left over after the first
  // and answer them too. Each needs its own readAnswer.
  raw.send(checkIn + checkIn);  // pipelined
  ASSERT_TRUE(raw.readAnswer());
  ASSERT_TRUE(raw.readAnswer());
  // Five requests have been answered by now, and the server still counts a single connection.
  EXPECT_EQ(service.server->connections(), 1u);
  EXPECT_TRUE(raw.readToEnd(std::chrono::seconds(10))) << "the idle connection was not closed";

  Raw once(service.port);  // HTTP/1.0 without keep-alive: one answer, then closed
  once.send("GET /health HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(once.readToEnd());
  EXPECT_EQ(once.status(), 200);
}

TEST(HttpServer, SlowClientsAreCutOffAtTheirDeadline) {
  HttpServerOptions http;
  http.idleTimeout = std::chrono::milliseconds(300);
  http.requestTimeout = std::chrono::milliseconds(300);
  Running service(Running::noLimits(), http);
  Raw head(service.port);  // half a head, then nothing
  head.send("POST /api/devices/log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le");
  Raw body(service.port);  // a whole head, a tenth of the body
  body.send("POST /api/devices/log HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"a\":");
  Raw silent(service.port);  // connects, says nothing
  // The three connections are already open, so their deadlines run side by side and reading them
  // in turn adds little time.
  EXPECT_TRUE(head.readToEnd());
  EXPECT_TRUE(body.readToEnd());
  EXPECT_TRUE(silent.readToEnd());
  // A client that never finished its head is closed without a single byte of answer.
  EXPECT_EQ(head.received(), "");
  stillServes(service.port);
}

TEST(HttpServer, AThousandIdleConnectionsDoNotHoldUpACheckIn) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Client and server share this process, so 1000 connections take 2000 descriptors, and 100 more
  // are left for the rest. The soft limit can be raised only up to the hard one: with a hard limit
  // of 1024 it stays there and the assertion below stops the test.
  if (limit.rlim_cur < 2100) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ASSERT_GE(limit.rlim_cur, 2100u) << "the test needs 2,100 descriptors";
  HttpServerOptions http;
  // Far fewer threads than connections, so a server that tied a thread to each idle client would
  // have none left for the check-in.
  http.threads = 2;
  Running service(Running::noLimits(), http);
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<Raw>(service.port));
    ASSERT_TRUE(idle.back()->connected()) << i;
    if (i % 2) idle.back()->send("GET /hea");  // half of them mid-request
  }
  // A connect can succeed while the connection still waits in the kernel's accept queue, so the
  // test waits until the server itself has counted all of them.
  ASSERT_TRUE(server_testing::waitFor([&] { return service.server->connections() == 1000; }))
      << service.server->connections();
  stillServes(service.port);
  Raw raw(service.port);
  raw.send(post("/api/devices/log", "{}"));
  ASSERT_TRUE(raw.readAnswer(std::chrono::seconds(5)));
}

TEST(HttpServer, AStopAnswersTheRequestInProgressClosesIdleOnesAndTakesNoNewOnes) {
  // The mutex guards entered and release, the two flags by which handler and test wait for each
  // other. The handler's wait gives the mutex up, which lets the test take it while the request is
  // held.
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, release = false;
  HttpServer server(
      {},
      [&](const HttpRequest&) {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return HttpResponse::json(200, R"({"late":true})");
      },
      [](std::string_view, std::string_view) { return std::size_t{1024}; });
  // The port is known once listen() returns. run() then blocks until the server has drained, so it
  // needs a thread of its own.
  const unsigned short port = server.listen();
  std::thread runner([&] { server.run(); });

  Raw idle(port);
  Raw busy(port);
  busy.send(post("/slow", "{}"));
  {
    std::unique_lock lock(mutex);
    // The stop must come while the handler is inside a request. Without this wait it could arrive
    // before the request was even read.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  // stop() has to return while the handler is still held, since the test releases it only further
  // down.
  server.stop();
  EXPECT_TRUE(idle.readToEnd()) << "an idle connection stays open after the stop";
  Raw late(port);
  // It does not matter where the late client fails: a refused connect, a failed send or a missing
  // answer all count.
  EXPECT_FALSE(late.connected() && late.send(post("/x", "{}")) && late.readAnswer());
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the handler cannot check the flag, miss the change and then sleep
    // through the notification.
    release = true;
  }
  cv.notify_all();
  // Reading to the end succeeds only if the server closes the connection after the answer, as its
  // "Connection: close" header announces.
  ASSERT_TRUE(busy.readToEnd());
  EXPECT_EQ(busy.status(), 200);
  EXPECT_NE(busy.received().find("Connection: close"), std::string::npos) << busy.received();
  EXPECT_NE(busy.received().find(R"({"late":true})"), std::string::npos);
  runner.join();  // run() returns once drained
}

TEST(HttpServer, ServesTLSWithTheGivenCertificate) {
  testing_support::TempDir dir;
  std::string error;
  auto certs = testing_support::makeTestCertificates(dir / "certs", &error);
  ASSERT_TRUE(certs) << error;
  HttpServerOptions http;
  http.tlsCertificate = certs->serverCertificate.string();
  http.tlsKey = certs->serverKey.string();
  Running service(Running::noLimits(), http);
  httplib::SSLClient c("127.0.0.1", service.port);
  // The CA is made for this test and no system store knows it, so it must be named here for
  // verification to succeed.
  c.set_ca_cert_path(certs->caCertificate.string().c_str());
  c.enable_server_certificate_verification(true);
  auto res = c.Post("/api/devices/log", "{}", "application/json");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "{}");
  Raw plain(service.port);  // plain HTTP on the TLS port gets nothing
  plain.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(plain.readToEnd());
  // The status stays 0 when no HTTP answer was received.
  EXPECT_EQ(plain.status(), 0);

  HttpServerOptions broken;
  broken.tlsCertificate = (dir / "missing.pem").string();
  broken.tlsKey = certs->serverKey.string();
  // A certificate that cannot be read must fail in the constructor, before any port is opened. The
  // null callbacks are therefore not reached.
  EXPECT_THROW(HttpServer(broken, nullptr, nullptr), std::runtime_error);
}

}  // namespace
