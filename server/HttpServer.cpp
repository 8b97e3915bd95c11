/*
 * Accepts connections and runs each as a chain of asynchronous steps: read the head, check the
 * limits, read the body, call the handler, write the answer, then start again or close. A session
 * lives only as long as a pending operation holds a shared pointer to it, and its destructor takes
 * it off the shared count and map. Accepting and draining share one strand, while each connection
 * has its own. listen() must come before run(), which returns once the io_context has no work left
 * or the drain time runs out.
 */
#include "HttpServer.hpp"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>

#include <atomic>
#include <csignal>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestrova::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Lets the server keep plain and TLS sessions, which are different template instances, in one map.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Ends the session if it is waiting for a request (on its own strand).
  virtual void closeIfIdle() = 0;
};

}  // namespace

struct HttpServer::Impl {
  // Declared so that the io_context goes before what its pending sessions touch as they end.
  HttpServerOptions options;
  // Runs on whichever pool thread finished reading the request, so with more than one thread it
  // can be entered concurrently; the same holds for bodyLimit.
  Handler handler;
  BodyLimit bodyLimit;
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> draining{false};
  // Set by the destructor. Sessions still pending then end while the io_context is being
  // destroyed, after drainTimer and drainStrand are already gone, so remove() must not touch those
  // two.
  std::atomic<bool> destroying{false};
  std::mutex sessionsMutex;
  // Weak pointers, so that being listed here does not keep a finished session alive.
  std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
  std::optional<ssl::context> tls;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  net::signal_set signals{ioc};
  net::steady_timer drainTimer{ioc};
  // The drain and its timer are touched from several of the io_context's threads (stop(), the
  // signal, the last session's end): one strand orders them.
  net::strand<net::io_context::executor_type> drainStrand = net::make_strand(ioc);

  void accept();
  void beginDrain();
  void add(const std::shared_ptr<SessionBase>& s) {
    std::lock_guard lock(sessionsMutex);
    sessions.emplace(s.get(), s);
  }
  void remove(SessionBase* s) {
    {
      std::lock_guard lock(sessionsMutex);
      sessions.erase(s);
    }
    // fetch_sub returns the count before the subtraction, so 1 means the last session has just
    // ended. Cancelling the timer then removes the remaining work and lets run() return without
    // waiting out the drain time.
    if (connections.fetch_sub(1) == 1 && draining.load() && !destroying.load())
      net::post(drainStrand, [this] { drainTimer.cancel(); });
  }
};

namespace {

template <class Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(HttpServer::Impl& server, Stream stream, std::string client)
      : server_(server), stream_(std::move(stream)), client_(std::move(client)) {}
  ~Session() override { server_.remove(this); }

  void start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      net::dispatch(stream_.get_executor(),
                    [self = this->shared_from_this()] { self->readHeader(); });
    } else {
      // The handshake counts as idle time. If it fails, nothing new is started, the last shared
      // pointer goes and the destructor closes the socket.
      lowest().expires_after(server_.options.idleTimeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->readHeader();
                              });
    }
  }

  void closeIfIdle() override {
    // idle_ is a plain bool that belongs to the session's strand, so the test is posted there. The
    // cancel ends the pending head read with operation_aborted, which onHeader() answers by
    // closing.
    net::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) self->lowest().cancel();
    });
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void readHeader() {
    // Pairs with closeIfIdle(): a session that gets here after the drain began closes itself, and
    // one that got past this test earlier is cancelled by the posted check.
    if (server_.draining.load()) return close();
    idle_ = true;
    // A parser serves one message only, so each request gets a new one. buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.maxHeader));
    // The real limit depends on the path: checked once the head is read. (Beast 1.74 compares
    // an unset limit as smaller than any length, so "none" cannot be used here.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    lowest().expires_after(server_.options.idleTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(beast::error_code ec) {
    idle_ = false;
    // An oversized head gets an answer, while a peer that left, a time-out or a cancel just
    // closes, since nobody is waiting for one.
    if (ec == http::error::header_limit) return refuse(431, "the request head is too large");
    if (ec == http::error::end_of_stream || ec == net::error::operation_aborted ||
        ec == beast::error::timeout || ec == net::error::eof || ec == net::error::connection_reset)
      return close();
    if (ec) return refuse(400, "a malformed request");
    auto& req = parser_->get();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view method(req.method_string().data(), req.method_string().size());
    const std::size_t limit = server_.bodyLimit(method, target.substr(0, target.find('?')));
    // A declared length is refused before any of the body is read: with a limit of 1000, 1001 gets
    // 413 and 1000 passes. A chunked body declares none, so the parser's limit below stops it
    // during the read.
    if (auto length = parser_->content_length(); length && *length > limit)
      return refuse(413, "the request body is too large");
    parser_->body_limit(limit);
    lowest().expires_after(server_.options.requestTimeout);
    auto expect = req[http::field::expect];
    // Such a client holds its body back until told to go on, so reading at once would stall both
    // sides. The shared pointer in the callback keeps the interim answer alive until it is
    // written.
    if (beast::iequals(expect, "100-continue") && !parser_->is_done()) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                     req.version());
      http::async_write(stream_, *cont,
                        [self = this->shared_from_this(), cont](beast::error_code e, std::size_t) {
                          if (e) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(413, "the request body is too large");
    if (ec == beast::error::timeout || ec == net::error::operation_aborted) return close();
    if (ec) return refuse(400, "a malformed request");
    auto req = parser_->release();
    HttpRequest request;
    request.method = std::string(req.method_string());
    std::string_view target(req.target().data(), req.target().size());
    const std::size_t q = target.find('?');
    request.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    request.body = std::move(req.body());
    request.clientAddress = client_;
    HttpResponse response;
    try {
      // The handler runs synchronously and holds this pool thread until it returns.
      response = server_.handler(request);
    } catch (...) {
      // An exception that left this callback would come out of ioc.run() and, on a pool thread,
      // end the process.
      response = HttpResponse::error(500, "internal error");
    }
    // During a drain the answer is still sent, but marked as the connection's last.
    respond(std::move(response), req.version(), req.keep_alive() && !server_.draining.load());
  }

  void refuse(int status, const char* message) {
    // 11 is HTTP/1.1. The connection must close, because unread bytes of the refused request would
    // otherwise be parsed as the next one.
    respond(HttpResponse::error(status, message), 11, false);
  }

  void respond(HttpResponse response, unsigned version, bool keepAlive) {
    auto res = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(response.status), version);
    res->set(http::field::server, "kestrova-service");
    res->set(http::field::content_type, response.contentType);
    // set() replaces, so a handler's header overrides the two above, and of a repeated name only
    // the last value stays.
    for (const auto& [k, v] : response.headers)
      res->set(k, v);
    res->body() = std::move(response.body);
    res->keep_alive(keepAlive);
    // Computes Content-Length from the body, so it has to follow the body's assignment.
    res->prepare_payload();
    lowest().expires_after(server_.options.requestTimeout);
    http::async_write(stream_, *res,
                      [self = this->shared_from_this(), res](beast::error_code ec, std::size_t) {
                        if (ec || !res->keep_alive()) return self->close();
                        self->readHeader();
                      });
  }

  void close() {
    beast::error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
    lowest().close();
  }

  HttpServer::Impl& server_;
  Stream stream_;
  std::string client_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool idle_ = false;
};

}  // namespace

// The acceptor is used on the drain strand only: its accepts and the drain's close of it
// never run at once on two of the pool's threads.
void HttpServer::Impl::accept() {
  // The new strand becomes the socket's executor and keeps one connection's callbacks from
  // overlapping, while this callback itself runs on the drain strand.
  acceptor.async_accept(
      net::make_strand(ioc),
      net::bind_executor(drainStrand, [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
          if (ec == net::error::operation_aborted || draining.load()) return;
          // Out of descriptors and the like: try again shortly rather than spinning.
          auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
          timer->async_wait(net::bind_executor(drainStrand, [this, timer](beast::error_code) {
            if (!draining.load()) accept();
          }));
          return;
        }
        // Over the limit the socket is closed without an answer and accepting goes on. Only this
        // strand raises the count, so it cannot pass the limit.
        if (connections.load() >= options.maxConnections) {
          beast::error_code ignored;
          socket.close(ignored);
        } else {
          beast::error_code e;
          auto endpoint = socket.remote_endpoint(e);
          std::string client = e ? "" : endpoint.address().to_string();
          socket.set_option(tcp::no_delay(true), e);
          // Counted before the session exists, because the session's destructor is what subtracts
          // it.
          connections.fetch_add(1);
          if (tls) {
            auto s = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
                *this, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls),
                std::move(client));
            // Listed before it starts, so that a later drain finds it.
            add(s);
            s->start();
          } else {
            auto s = std::make_shared<Session<beast::tcp_stream>>(
                *this, beast::tcp_stream(std::move(socket)), std::move(client));
            add(s);
            s->start();
          }
        }
        accept();
      }));
}

void HttpServer::Impl::beginDrain() {
  // exchange() returns the old value, so a second stop or a signal after a stop does nothing.
  if (draining.exchange(true)) return;
  beast::error_code ec;
  acceptor.close(ec);
  // A pending signal wait counts as work and would keep run() from returning.
  signals.cancel(ec);
  // Strong pointers are collected under the lock but released after it: dropping the last one runs
  // the session's destructor, which takes the same mutex in remove().
  std::vector<std::shared_ptr<SessionBase>> live;
  {
    std::lock_guard lock(sessionsMutex);
    for (auto& [p, weak] : sessions)
      if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live)
    s->closeIfIdle();
  live.clear();
  // If the last session ends just after this test, its cancel is posted to this same strand and so
  // runs only once the timer below is armed.
  if (connections.load() == 0) return;
  drainTimer.expires_after(options.drainTimeout);
  drainTimer.async_wait(net::bind_executor(drainStrand, [this](beast::error_code e) {
    // A cancelled wait arrives with an error, so only a real expiry stops the io_context.
    if (!e) ioc.stop();  // requests still in progress after the drain time are cut
  }));
}

HttpServer::HttpServer(HttpServerOptions options, Handler handler, BodyLimit bodyLimit)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->handler = std::move(handler);
  impl_->bodyLimit = std::move(bodyLimit);
  // Either path alone turns TLS on, so a certificate without its key fails here rather than
  // leaving the server on plain HTTP.
  if (!impl_->options.tlsCertificate.empty() || !impl_->options.tlsKey.empty()) {
    try {
      impl_->tls.emplace(ssl::context::tls_server);
      impl_->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                              ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                              ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
      impl_->tls->use_certificate_chain_file(impl_->options.tlsCertificate);
      impl_->tls->use_private_key_file(impl_->options.tlsKey, ssl::context::pem);
    } catch (const std::exception& e) {
      throw std::runtime_error("cannot load the TLS certificate or key: " + std::string(e.what()));
    }
  }
}

HttpServer::~HttpServer() {
  impl_->destroying = true;
}

unsigned short HttpServer::listen() {
  beast::error_code ec;
  auto address = net::ip::make_address(impl_->options.host, ec);
  if (ec) throw std::runtime_error("not an IP address: " + impl_->options.host);
  tcp::endpoint endpoint(address, impl_->options.port);
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  // Allows binding again soon after a restart, while old connections on the port linger. Each step
  // runs only if the previous one succeeded, so ec keeps the first failure.
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + impl_->options.host + ":" +
                             std::to_string(impl_->options.port) + ": " + ec.message());
  // Asks the socket rather than the options, since with port 0 the system picks the number.
  return a.local_endpoint().port();
}

void HttpServer::run() {
  if (impl_->options.handleSignals) {
    impl_->signals.add(SIGTERM);
    impl_->signals.add(SIGINT);
    impl_->signals.async_wait([this](beast::error_code ec, int) {
      if (!ec) net::post(impl_->drainStrand, [this] { impl_->beginDrain(); });
    });
  }
  // Posted before any thread runs the io_context, which would otherwise return at once for lack of
  // work. After an earlier stop() the queued drain comes first and no accept begins.
  net::post(impl_->drainStrand, [this] {
    if (!impl_->draining.load()) impl_->accept();
  });
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread serves too: 4 threads means 3 new ones.
  for (int i = 1; i < impl_->options.threads; ++i)
    pool.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : pool)
    t.join();
}

void HttpServer::stop() {
  // Only queues the drain and returns at once; the server has finished when run() returns.
  net::post(impl_->drainStrand, [this] { impl_->beginDrain(); });
}

std::size_t HttpServer::connections() const {
  return impl_->connections.load();
}

}  // namespace kestrova::server
