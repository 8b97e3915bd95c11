#pragma once
// The HTTP server (Boost.Beast on Asio; the only file that includes them): a small pool of
// threads runs every connection asynchronously, keep-alive with an idle time-out, limits on
// header and body sizes and on the number of connections, TLS when a certificate is given, and
// a graceful stop (SIGTERM/SIGINT or stop()): no new connections, idle ones closed, requests in
// progress answered.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Http.hpp"

namespace kestrova::server {

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 0;  // 0: any free port
  int threads = 4;
  std::chrono::milliseconds idleTimeout{15000};     // waiting for (the head of) a request
  std::chrono::milliseconds requestTimeout{30000};  // reading a body, writing an answer
  std::chrono::milliseconds drainTimeout{10000};    // after a stop, for requests in progress
  std::size_t maxHeader = 8u << 10;
  std::size_t maxConnections = 10000;
  std::string tlsCertificate, tlsKey;  // PEM files; both empty: plain HTTP
  bool handleSignals = false;          // SIGTERM and SIGINT stop the server
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  using BodyLimit = std::function<std::size_t(std::string_view method, std::string_view path)>;

  HttpServer(HttpServerOptions options, Handler handler, BodyLimit bodyLimit);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; returns the port. Throws std::runtime_error when it cannot.
  unsigned short listen();
  // Serves on the pool until stopped and drained.
  void run();
  // Graceful stop; from any thread, also before run().
  void stop();
  std::size_t connections() const;

  struct Impl;  // HttpServer.cpp's alone

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::server
