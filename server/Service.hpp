#pragma once
// The service's handlers: the three endpoints the library calls, the health check and the admin
// API, apart from the HTTP server that carries them. Thread-safe: requests are handled on the
// server's threads at once.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Http.hpp"
#include "RateLimiter.hpp"
#include "StatsBuffer.hpp"
#include "ops/Operations.hpp"
#include "storage/Storage.hpp"

namespace kestrova::server {

struct ServiceOptions {
  // SHA-256 (hex) of the admin API's bearer token; empty: the admin API answers 404.
  std::string adminTokenHash;
  // Check-ins and uploads per second, and the burst, per client address and per developer key;
  // 0: no limit.
  double perAddressRate = 50, perAddressBurst = 100;
  double perKeyRate = 2000, perKeyBurst = 4000;
  // Take the client's address from the last X-Forwarded-For entry (behind a reverse proxy).
  bool trustForwardedFor = false;
  // How often gathered check-in counts are written.
  std::chrono::milliseconds flushInterval{1000};
};

// Request body limits.
constexpr std::size_t kMaxJSONBody = 64u << 10;
constexpr std::size_t kMaxFontsBody = 1u << 20;
constexpr std::size_t kMaxIconBody = 4u << 20;

class Service {
 public:
  Service(Storage& storage, ServiceOptions options);
  ~Service();  // writes what is still gathered
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  HttpResponse handle(const HttpRequest& request);
  // The largest body a request to this path may carry.
  static std::size_t bodyLimit(std::string_view method, std::string_view path);
  // Writes the gathered check-in counts now (also done every flushInterval).
  void flush();
  // More routes (the dashboard's pages).
  Router& router() { return router_; }

 private:
  HttpResponse checkIn(const HttpRequest& request);
  HttpResponse fonts(const HttpRequest& request);
  HttpResponse icon(const HttpRequest& request);
  HttpResponse health();
  bool admitted(const HttpRequest& request) const;
  std::string clientAddress(const HttpRequest& request) const;
  bool overAddressLimit(const HttpRequest& request);
  bool overKeyLimit(const std::string& key);
  // The app when key is its developer key; counts a refusal otherwise.
  std::optional<App> authenticate(const std::string& bundleId, const std::string& key);
  void installAdmin();

  Storage& storage_;
  ServiceOptions options_;
  ops::Operations ops_;
  Router router_;
  RateLimiter perAddress_, perKey_;
  StatsBuffer stats_;
  std::mutex flushMutex_;
  std::mutex stopMutex_;
  std::condition_variable stopCondition_;
  bool stopping_ = false;
  std::thread flusher_;
};

}  // namespace kestrova::server
