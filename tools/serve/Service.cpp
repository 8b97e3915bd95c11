#include "serve/Service.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>
#include <vector>

#include "Files.hpp"
#include "check/Rules.hpp"
#include "kestrova/base/JSON.hpp"

namespace kestrova::tools {
namespace {

constexpr std::size_t kMaxBody = 16u << 20;

bool matches(const base::Dictionary& rule, const base::Dictionary& checkIn, const char* key) {
  const base::Value* want = base::find(&rule, key);
  if (want == nullptr) return true;
  const std::string* w = want->string();
  if (w == nullptr) return false;
  if (*w == "*") return true;
  const std::string* got = base::findString(&checkIn, key);
  return got != nullptr && *got == *w;
}

std::string compact(const base::Value& v) {
  return base::JSONSerialization::write(v, nullptr).value_or("{}");
}

// One thread per open connection, made when none is free and kept for the next one, up to a
// bound. httplib serves a connection on one thread for as long as it stays open, so a fixed pool
// of a few threads lets a handful of idle clients keep every new one waiting.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t max) : max_(max) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_) threads_.emplace_back([this] { work(); });
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_)
      t.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
      --idle_;
      if (jobs_.empty()) return;
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  const std::size_t max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::list<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool shutdown_ = false;
};

// SO_REUSEADDR only: a restarted server may take its port back from connections still in
// TIME_WAIT, but a second server can never bind a port that one is listening on (httplib's
// default SO_REUSEPORT lets two share it and answer in turn).
void exclusiveSocketOptions(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why host:port cannot be bound, from a socket of our own (httplib only says that it failed).
std::string bindProblem(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int e = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); e != 0)
    return std::string("cannot resolve ") + host + ": " + ::gai_strerror(e);
  std::string why = "cannot listen on " + host + " port " + std::to_string(port);
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    exclusiveSocketOptions(fd);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      why = errno == EADDRINUSE
                ? "port " + std::to_string(port) + " on " + host + " is in use by another program"
                : why + ": " + std::strerror(errno);
      ::close(fd);
      break;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return why;
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::unique_ptr<Rules> Rules::load(const std::filesystem::path& file, std::string* why) {
  auto bytes = readInputFile(file, why, kMaxRulesBytes);
  if (!bytes) return nullptr;
  auto rules = readRules(*bytes, why);
  if (!rules) return nullptr;
  return std::make_unique<Rules>(file, std::move(*bytes), std::move(*rules));
}

Rules::Rules(std::filesystem::path file, std::string bytes, base::Value rules)
    : file_(std::move(file)), bytes_(std::move(bytes)), rules_(std::move(rules)) {}

// The file is small, so it is read on every check-in and parsed again when its bytes differ: a
// file's time stamp can stay the same across two quick edits. What cannot be used is reported
// once, and the last good rules stay.
void Rules::reloadIfChanged() {
  std::string why;
  auto bytes = readInputFile(file_, &why, kMaxRulesBytes);
  if (!bytes) {
    if (!unreadableReported_)
      std::fprintf(stderr, "kestrova serve: %s: %s; keeping the last good rules\n", file_.c_str(),
                   why.c_str());
    unreadableReported_ = true;
    return;
  }
  unreadableReported_ = false;
  if (*bytes == bytes_) return;
  bytes_ = *bytes;
  auto parsed = readRules(*bytes, &why);
  if (!parsed) {
    std::fprintf(stderr, "kestrova serve: %s: %s; keeping the last good rules\n", file_.c_str(),
                 why.c_str());
    return;
  }
  rules_ = std::move(*parsed);
}

std::string Rules::answerFor(const base::Dictionary& checkIn) {
  std::lock_guard lock(mutex_);
  reloadIfChanged();
  if (const base::Value* list = rules_.find("rules"); list && list->array()) {
    for (const auto& rule : *list->array()) {
      const base::Dictionary* r = rule.dictionary();
      if (r == nullptr) continue;
      bool all = true;
      for (const char* key : kRuleMatchKeys)
        all = all && matches(*r, checkIn, key);
      if (all) {
        const base::Value* config = base::find(r, "configuration");
        return config ? compact(*config) : "{}";
      }
    }
  }
  if (const base::Value* fallback = rules_.find("default")) return compact(*fallback);
  return "{}";
}

Service::Service(ServiceOptions options) : options_(std::move(options)) {}

Service::~Service() = default;

std::string Service::start() {
  if (!isLoopbackHost(options_.host))  // a stand-in for tests and demos only
    return options_.host + " is not a loopback address";
  if (options_.port < 0 || options_.port > 65535)
    return "port " + std::to_string(options_.port) + " is out of range (0 to 65535)";
  std::string why;
  if (!options_.rules.empty()) {
    rules_ = Rules::load(options_.rules, &why);
    if (!rules_) return "the rules file " + options_.rules.string() + ": " + why;
  }
  if (!options_.record.empty()) {
    records_.emplace(options_.record, options_.recordMax);
    if (why = records_->prepare(); !why.empty())
      return "the record folder " + options_.record.string() + " " + why;
  }
  if (tls()) {
    for (const auto* file : {&options_.tlsCert, &options_.tlsKey})
      if (!readInputFile(*file, &why, 1u << 20))
        return "the TLS file " + file->string() + ": " + why;
    auto ssl =
        std::make_unique<httplib::SSLServer>(options_.tlsCert.c_str(), options_.tlsKey.c_str());
    if (!ssl->is_valid())
      return "the TLS certificate " + options_.tlsCert.string() + " and key " +
             options_.tlsKey.string() + " cannot be used (not PEM, or not a pair)";
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->set_socket_options([this](socket_t sock) {
    exclusiveSocketOptions(sock);
    listening_ = sock;
  });
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(kMaxBody);
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  server_->new_task_queue = [] { return new ConnectionThreads(kMaxConnectionThreads); };
  if (options_.closeAfterEachAnswer) server_->set_keep_alive_max_count(1);
  install();
  if (options_.port == 0)
    port_ = server_->bind_to_any_port(options_.host);
  else
    port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
  if (port_ < 0) return bindProblem(options_.host, options_.port);
  // httplib listens with a backlog of 5: a burst of connections beyond it waits a second or more
  // for the kernel's retry. Listening again on the bound socket sets a real backlog.
  if (listening_ >= 0) ::listen(listening_, SOMAXCONN);
  return {};
}

void Service::install() {
  // Answers never honour Range: what is asked for is a whole JSON answer, and httplib would
  // build a multipart body of every range asked for (a thousand "0-" ranges of a 4 MB answer
  // exhaust memory). The request object is httplib's own, not const; only its view here is.
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Post("/api/devices/log", [this](const httplib::Request& req, httplib::Response& res) {
    std::string error;
    auto body = base::JSONSerialization::read(req.body, &error);
    if (!body || !body->isDictionary()) {
      res.status = 400;
      res.set_content(R"({"error":"the check-in must be a JSON object"})", "application/json");
      return;
    }
    if (records_) records_->append(RecordFolder::Kind::checkIn, compact(*body));
    res.set_content(rules_ ? rules_->answerFor(*body->dictionary()) : "{}", "application/json");
  });
  server_->Post("/api/apps/fonts", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = base::JSONSerialization::read(req.body, nullptr);
    if (!body || !body->isDictionary()) {
      res.status = 400;
      return;
    }
    if (records_) records_->append(RecordFolder::Kind::fonts, compact(*body));
    res.set_content("{}", "application/json");
  });
  server_->Post("/api/apps/icons", [this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_file("icon")) {
      res.status = 400;
      return;
    }
    base::Dictionary fields;
    for (const char* key : {"app_bundle_id", "app_version", "developer_key", "os"})
      if (req.has_file(key)) fields[key] = req.get_file_value(key).content;
    const std::string* bundleId = base::findString(&fields, "app_bundle_id");
    if (records_)
      records_->addIcon(bundleId ? *bundleId : "", req.get_file_value("icon").content,
                        [&fields](const std::string& file) {
                          fields["icon"] = file;
                          return compact(base::Value(fields));
                        });
    res.set_content("{}", "application/json");
  });
}

void Service::listen() {
  if (server_) server_->listen_after_bind();
}

void Service::stop() {
  if (server_) server_->stop();
}

std::string Service::baseURL() const {
  std::string host =
      options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return std::string(tls() ? "https" : "http") + "://" + host + ":" + std::to_string(port_) +
         "/api/";
}

}  // namespace kestrova::tools
