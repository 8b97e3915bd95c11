// kestrova_service_bench: check-ins per second through kestrova-service's HTTP server and
// handlers, against its bare twin (the same server answering a constant "{}"), with the load
// generated in this process over kept-alive loopback connections.
//   throughput bare|sqlite|postgres SERVER_THREADS CLIENTS SECONDS
//       prints "check-ins/s p50_us p99_us"
//   memory COUNT   prints "check-ins RSS_KiB" after 10,000, 100,000 and COUNT check-ins

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Crypto.hpp"
#include "HttpServer.hpp"
#include "Service.hpp"
#include "server/Postgres.hpp"
#include "storage/Storage.hpp"

using namespace kestrova::server;
using Clock = std::chrono::steady_clock;

namespace {

// Runs an HTTP server inside this process, answering either a constant or through the real service
// and its storage, and loads it from client threads over loopback connections that stay open
// between requests. Both modes build a Target first, which prepares the storage and has the server
// listening before a client connects. The throughput mode gives each client its own list of
// latencies and cuts the measured window out of those lists by their lengths at two moments. The
// memory mode counts successful check-ins in one shared atomic and prints the resident size, load
// generator included, as the count passes each mark.
std::size_t residentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// A check-in as the library sends it (seventeen texts), for one of a pool of devices.
std::string request(const std::string& key, int device) {
  // Only the key and the device differ between bodies. Adding the device to 100000000000 keeps the
  // last group of device_id at twelve digits: device 5 gives 100000000005.
  std::string body =
      R"({"app_build_version":"230","app_bundle_id":"com.example.bench","app_name":"Bench",)"
      R"("app_version":"2.3.0","country":"FR","developer_key":")" +
      key + R"(","device_id":"6B29FC40-CA47-1067-B31D-)" + std::to_string(100000000000 + device) +
      R"(","device_model":"x86_64","idfa":"","idfv":"8A1C3E2B-0000-4000-8000-000000000000",)"
      R"("language":"fr-FR","os":"ios","os_version":"17.4.1","sdk_version":"1.0.0",)"
      R"("system_date":"2026-12-24","system_time":"10:00:00","timezone":"Europe/Paris"})";
  // Content-Length is taken from the finished body, because on a connection that stays open it
  // alone tells the server where this request ends.
  return "POST /api/devices/log HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
         "Accept-Encoding: gzip;q=1.0, compress;q=0.5\r\nAccept-Language: fr-FR;q=1.0\r\n"
         "User-Agent: Bench/2.3.0 (com.example.bench; build:230; iOS 17.4.1) Kestrova/1.0.0\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Returns a connected socket that the caller must close, or -1.
int connectTo(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Without TCP_NODELAY a small write could be held back until earlier data is acknowledged, and
  // that wait would show up in the latencies.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One request and its whole answer; false when the connection failed or the answer is not 200.
bool exchange(int fd, const std::string& req, std::string& buf) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would end the whole benchmark. A short write counts as a failure too.
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
    return false;
  // The buffer is the caller's, so its capacity is reused. Clearing it loses nothing because a
  // connection has one request outstanding at a time.
  buf.clear();
  for (;;) {
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t head = buf.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    std::size_t cl = buf.find("Content-Length: ");
    // Without a length in the headers there is no telling when the answer is complete; a match
    // beyond the blank line belongs to the body and does not count.
    if (cl == std::string::npos || cl > head) return false;
    // The answer is whole once the headers, the four bytes of the blank line and the body are in.
    // With "HTTP/1.1 200 OK", "Content-Length: 2" and "{}", head is 34 and the total 34 + 4 + 2 =
    // 40 bytes.
    if (buf.size() >= head + 4 + std::stoul(buf.substr(cl + 16)))
      return buf.compare(0, 12, "HTTP/1.1 200") == 0;
  }
}

// The server under load with all it stands on. The request handler and the server thread capture
// this, so the object has to stay where it was built.
struct Target {
  // Declared first and therefore destroyed last, after the storage connected to it is gone.
  std::unique_ptr<server_testing::PostgresServer> postgres;
  std::unique_ptr<Storage> storage;
  std::unique_ptr<Service> service;
  std::unique_ptr<HttpServer> http;
  std::thread thread;
  unsigned short port = 0;
  // The bare server ignores the request, so this value serves there; the other modes replace it
  // with a new key.
  std::string key = "bare";
  // Stays empty unless the sqlite branch made a directory, which is how the destructor knows
  // whether to delete one.
  std::string folder;

  Target(const std::string& mode, int threads) {
    HttpServerOptions options;
    options.threads = threads;
    if (mode == "bare") {
      http = std::make_unique<HttpServer>(
          options, [](const HttpRequest&) { return HttpResponse::json(200, "{}"); },
          &Service::bodyLimit);
    } else {
      if (mode == "postgres") {
        postgres = std::make_unique<server_testing::PostgresServer>();
        if (!postgres->ready()) throw std::runtime_error(postgres->error());
        storage = openStorage(postgres->url());
      } else {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/kestrova-service-bench-XXXXXX";
        folder = ::mkdtemp(tmpl);
        storage = openStorage(folder + "/service.db");
      }
      // The plain key is kept for the clients to send; storage receives only its hash.
      key = newDeveloperKey();
      App app = storage->createApp("com.example.bench", "Bench", sha256Hex(key), {"bench"});
      // Requests announce version 2.3.0, which lies outside this rule's range and inside that of
      // the second rule.
      RuleDefinition old;
      old.versions = "< 2.0";
      old.frozen = true;
      old.ui = R"({"type":"popup","title":{"text":"Too old"}})";
      storage->addRule(app.id, old, 0, {"bench"});
      RuleDefinition frozen;
      frozen.versions = ">= 2.3 < 2.3.5";
      frozen.frozen = true;
      frozen.ui = R"({"type":"view","background":{"color":"#1E3A5F","alpha":"0.95"},)"
                  R"("title":{"text":"Update required","color":"#FFFFFF"},)"
                  R"("cancel_button":{"title":{"text":"Not now"}}})";
      storage->addRule(app.id, frozen, 0, {"bench"});
      ServiceOptions so;
      so.perAddressRate = 0;  // every client is 127.0.0.1
      // All requests carry the same key, so a rate per key would count the whole load as one
      // caller.
      so.perKeyRate = 0;
      service = std::make_unique<Service>(*storage, so);
      http = std::make_unique<HttpServer>(
          options, [this](const HttpRequest& r) { return service->handle(r); },
          &Service::bodyLimit);
    }
    // Listening comes before the thread starts, so the port is known and clients can connect once
    // the constructor returns.
    port = http->listen();
    thread = std::thread([this] { http->run(); });
  }
  ~Target() {
    // The order matters: run() has to return before the join can, the service may go only when no
    // handler can use it, then the storage it refers to, and the folder last.
    http->stop();
    thread.join();
    service.reset();
    storage.reset();
    if (!folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  }
};

int throughput(const std::string& mode, int threads, int clients, double seconds) {
  Target target(mode, threads);
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::vector<float>> latencies(static_cast<std::size_t>(clients));
  std::atomic<long> failures{0};
  std::vector<std::thread> workers;
  for (int c = 0; c < clients; ++c)
    workers.emplace_back([&, c] {
      // Requests are built before the start signal to keep that work out of the figures. Client 2
      // sends devices 128 to 191, so no two clients share a device.
      std::vector<std::string> requests;
      for (int d = 0; d < 64; ++d)
        requests.push_back(request(target.key, c * 64 + d));
      int fd = connectTo(target.port);
      std::string buf;
      auto& mine = latencies[static_cast<std::size_t>(c)];
      // Room for 1,048,576 samples up front, so that growing the vector does not disturb the
      // timing.
      mine.reserve(1 << 20);
      while (!go.load())
        std::this_thread::yield();
      for (std::size_t i = 0; !stop.load(); ++i) {
        auto t0 = Clock::now();
        // A failure leaves no latency sample, and the connection is replaced because it may still
        // hold part of an answer. The loop then moves on to the next request instead of repeating
        // this one.
        if (fd < 0 || !exchange(fd, requests[i % requests.size()], buf)) {
          ++failures;
          if (fd >= 0) ::close(fd);
          fd = connectTo(target.port);
          continue;
        }
        mine.push_back(std::chrono::duration<float, std::micro>(Clock::now() - t0).count());
      }
      if (fd >= 0) ::close(fd);
    });
  // A short warm-up, then the measured time.
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& l : latencies)
    (void)l;
  // Samples below these lengths belong to the warm-up.
  std::vector<std::size_t> marks;
  for (auto& l : latencies)
    marks.push_back(l.size());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  std::vector<std::size_t> ends;
  for (auto& l : latencies)
    ends.push_back(l.size());
  // The time that really passed, since a sleep can last longer than asked.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (auto& t : workers)
    t.join();
  std::vector<float> all;
  std::size_t n = 0;
  // A client with 900 samples at the start and 5,900 at the end adds samples 900 to 5,899, which
  // is 5,000 check-ins.
  for (std::size_t c = 0; c < latencies.size(); ++c) {
    n += ends[c] - marks[c];
    all.insert(all.end(), latencies[c].begin() + static_cast<long>(marks[c]),
               latencies[c].begin() + static_cast<long>(ends[c]));
  }
  std::sort(all.begin(), all.end());
  // The index is rounded down: for 1,000 samples, p 0.99 gives 989.01 and so element 989.
  auto pct = [&](double p) {
    return all.empty() ? 0.0
                       : all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))];
  };
  // The fourth figure, the failures, covers the whole run including the warm-up, unlike the other
  // three.
  std::printf("%.0f %.1f %.1f %ld\n", static_cast<double>(n) / elapsed, pct(0.5), pct(0.99),
              failures.load());
  return 0;
}

int memory(long count) {
  Target target("sqlite", 2);
  std::vector<std::string> requests;
  // Built before the load starts, so these strings are already part of the resident size at the
  // first mark.
  for (int d = 0; d < 10000; ++d)
    requests.push_back(request(target.key, d));
  const long marks[] = {10000, 100000, count};
  constexpr int kClients = 4;
  std::atomic<long> done{0};
  std::size_t mark = 0;
  std::vector<std::thread> workers;
  for (int c = 0; c < kClients; ++c)
    workers.emplace_back([&, c] {
      int fd = connectTo(target.port);
      std::string buf;
      // Client c takes every fourth request from c on. As 10,000 is divisible by 4, each client
      // keeps to its own 2,500 devices. The count is checked before sending, so the total can end
      // up to three above it.
      for (long i = c; done.load() < count; i += kClients)
        if (exchange(fd, requests[static_cast<std::size_t>(i) % requests.size()], buf)) ++done;
      ::close(fd);
    });
  // The count is polled, so the size printed may be from slightly after the mark it is labelled
  // with.
  while (mark < 3) {
    if (done.load() >= marks[mark]) {
      std::printf("%ld %zu\n", marks[mark], residentKiB());
      std::fflush(stdout);
      ++mark;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& t : workers)
    t.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() == 5 && a[0] == "throughput")
      return throughput(a[1], std::stoi(a[2]), std::stoi(a[3]), std::stod(a[4]));
    if (a.size() == 2 && a[0] == "memory") return memory(std::stol(a[1]));
  } catch (const std::exception& e) {
    // Arguments that are not numbers also end here, through the exceptions of stoi and its
    // relatives, with status 1; a wrong mode or argument count gives the usage text and status 2.
    std::fprintf(stderr, "kestrova_service_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: kestrova_service_bench throughput bare|sqlite|postgres THREADS CLIENTS "
               "SECONDS | memory COUNT\n");
  return 2;
}
