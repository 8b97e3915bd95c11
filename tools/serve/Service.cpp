#include "serve/Service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/JSON.hpp"

namespace kestrova::tools {
namespace {

constexpr std::size_t kMaxBody = 16u << 20;

bool matches(const platform::Dictionary& rule, const platform::Dictionary& checkIn,
             const char* key) {
  const platform::Value* want = platform::find(&rule, key);
  if (want == nullptr) return true;
  const std::string* w = want->string();
  if (w == nullptr) return false;
  if (*w == "*") return true;
  const std::string* got = platform::findString(&checkIn, key);
  return got != nullptr && *got == *w;
}

// Keeps a recorded file name to [A-Za-z0-9._-].
std::string safeName(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    out.push_back(ok ? c : '_');
  }
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out.substr(0, 100);
}

std::string compact(const platform::Value& v) {
  return platform::JSONSerialization::write(v, nullptr).value_or("{}");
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

// The file is small, so it is read on every check-in and parsed again when its bytes differ:
// a file's time stamp can stay the same across two quick edits.
void Rules::reloadIfChanged() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_, ec);
  if (ec) return;
  if (size > kMaxRules) {
    if (!tooLargeReported_)
      std::fprintf(stderr, "kestrova serve: %s is larger than %zu bytes; keeping the last rules\n",
                   file_.c_str(), kMaxRules);
    tooLargeReported_ = true;
    return;
  }
  tooLargeReported_ = false;
  auto bytes = platform::readFile(file_);
  if (!bytes || (read_ && *bytes == bytes_)) return;  // unchanged (a broken text reported once)
  bytes_ = *bytes;
  read_ = true;
  std::string error;
  auto parsed = platform::JSONSerialization::read(*bytes, &error);
  if (!parsed || !parsed->isDictionary()) {
    std::fprintf(stderr, "kestrova serve: %s: %s; keeping the last good rules\n", file_.c_str(),
                 parsed ? "not a JSON object" : error.c_str());
    return;
  }
  rules_ = std::move(*parsed);
}

std::string Rules::answerFor(const platform::Dictionary& checkIn) {
  std::lock_guard lock(mutex_);
  reloadIfChanged();
  if (const platform::Value* list = rules_.find("rules"); list && list->array()) {
    for (const auto& rule : *list->array()) {
      const platform::Dictionary* r = rule.dictionary();
      if (r == nullptr) continue;
      if (matches(*r, checkIn, "app_bundle_id") && matches(*r, checkIn, "app_version") &&
          matches(*r, checkIn, "app_build_version") && matches(*r, checkIn, "developer_key")) {
        const platform::Value* config = platform::find(r, "configuration");
        return config ? compact(*config) : "{}";
      }
    }
  }
  if (const platform::Value* fallback = rules_.find("default")) return compact(*fallback);
  return "{}";
}

Service::Service(ServiceOptions options) : options_(std::move(options)) {
  if (tls())
    server_ =
        std::make_unique<httplib::SSLServer>(options_.tlsCert.c_str(), options_.tlsKey.c_str());
  else
    server_ = std::make_unique<httplib::Server>();
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(kMaxBody);
  if (options_.closeAfterEachAnswer) server_->set_keep_alive_max_count(1);
  if (!options_.rules.empty()) rules_.emplace(options_.rules);
  if (!options_.record.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options_.record / "icons", ec);
  }
  install();
}

void Service::appendLine(const std::string& file, const std::string& line) {
  if (options_.record.empty()) return;
  std::lock_guard lock(recordMutex_);
  std::ofstream out(options_.record / file, std::ios::app | std::ios::binary);
  out << line << '\n';
}

std::string Service::saveIcon(const std::string& bundleId, const std::string& png) {
  if (options_.record.empty()) return {};
  std::lock_guard lock(recordMutex_);
  std::string name = std::to_string(++iconCount_) + "-" + safeName(bundleId) + ".png";
  std::ofstream out(options_.record / "icons" / name, std::ios::binary | std::ios::trunc);
  out << png;
  return name;
}

void Service::install() {
  server_->Post("/api/devices/log", [this](const httplib::Request& req, httplib::Response& res) {
    std::string error;
    auto body = platform::JSONSerialization::read(req.body, &error);
    if (!body || !body->isDictionary()) {
      res.status = 400;
      res.set_content(R"({"error":"the check-in must be a JSON object"})", "application/json");
      return;
    }
    appendLine("checkins.jsonl", compact(*body));
    res.set_content(rules_ ? rules_->answerFor(*body->dictionary()) : "{}", "application/json");
  });
  server_->Post("/api/apps/fonts", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = platform::JSONSerialization::read(req.body, nullptr);
    if (!body || !body->isDictionary()) {
      res.status = 400;
      return;
    }
    appendLine("fonts.jsonl", compact(*body));
    res.set_content("{}", "application/json");
  });
  server_->Post("/api/apps/icons", [this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_file("icon")) {
      res.status = 400;
      return;
    }
    platform::Dictionary fields;
    for (const char* key : {"app_bundle_id", "app_version", "developer_key", "os"})
      if (req.has_file(key)) fields[key] = req.get_file_value(key).content;
    const std::string* bundleId = platform::findString(&fields, "app_bundle_id");
    std::string file = saveIcon(bundleId ? *bundleId : "", req.get_file_value("icon").content);
    fields["icon"] = file;
    appendLine("icons.jsonl", compact(platform::Value(fields)));
    res.set_content("{}", "application/json");
  });
}

int Service::bind() {
  if (!isLoopbackHost(options_.host)) return -1;  // a stand-in for tests and demos only
  if (tls() && !server_->is_valid()) return -1;
  if (options_.port == 0)
    port_ = server_->bind_to_any_port(options_.host);
  else
    port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
  return port_;
}

void Service::listen() {
  server_->listen_after_bind();
}
void Service::stop() {
  server_->stop();
}

std::string Service::baseURL() const {
  std::string host =
      options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return std::string(tls() ? "https" : "http") + "://" + host + ":" + std::to_string(port_) +
         "/api/";
}

}  // namespace kestrova::tools
