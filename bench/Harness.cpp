/*
 * Supplies what the benchmarks run against and how they report. makeApp writes an app bundle that
 * startHost hands to the library, while Service answers its HTTP requests on a loopback port, with
 * one accepting thread and one reader thread for each connection. Those threads and the destructor
 * share the connection list and stop flag under one mutex. Samples go through statsOf into a
 * locked map, filled by record and read by recorded; the rest measures memory, runs child
 * processes and mutes descriptors.
 */
#include "Harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "kestrova/host.hpp"
#include "platform/foundation/JSON.hpp"
#include "platform/foundation/Process.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/host/AppBundle.hpp"

namespace bench {
namespace {

// The longest a child of the benchmark may take (the memory children take about a minute).
constexpr auto kChildDeadline = std::chrono::minutes(10);

// A frozen version's screen with every part styled, padded with a long message to the size a
// real configuration has (about 2 KB of JSON).
std::string frozenJSON(const char* type) {
  std::string message =
      "This version of the app is no longer supported. Please install the latest version from "
      "the store to keep using your account, your saved items and your settings. ";
  // The 161-character opening grows by 68 at a time, so seventeen additions end the loop at 1317.
  while (message.size() < 1280)
    message += "Your data stays on the device and on your account while you update. ";
  // type, message and kCancelTitle are pasted in unescaped, so a quote or backslash in them would
  // break the JSON.
  std::string json =
      std::string(R"({"frozen":true,"needs_available_fonts":false,)") +
      R"("needs_app_icon":false,"ui":{"type":")" + type + R"(",)" +
      R"("background":{"color":"#1E3A5F","alpha":"0.95","blur":true},)" +
      R"("title":{"text":"Update required","color":"#FFFFFF",)" +
      R"("font":{"name":"DejaVuSans-Bold","size":"28"}},)" + R"("message":{"text":")" + message +
      R"(","color":"#DDE6F0",)" + R"("font":{"name":"DejaVuSans","size":"17"}},)" +
      R"("action_button":{"target":"https://example.com/app","color":"#F5B700",)" +
      R"("radius":"12","title":{"text":"Update now","color":"#1E3A5F",)" +
      R"("font":{"name":"DejaVuSans-Bold","size":"19"}}},)" +
      R"("cancel_button":{"color":"#2E5A8F","radius":"12","title":{"text":")" + kCancelTitle +
      R"(","color":"#FFFFFF",)" + R"("font":{"name":"DejaVuSans","size":"19"}}}}})";
  return json;
}

}  // namespace

const char* answerName(Answer answer) {
  switch (answer) {
    case Answer::frozenView:
      return "view";
    case Answer::frozenAlert:
      return "alert";
    case Answer::active:
      return "active";
    case Answer::noContent:
      break;
  }
  return "empty";
}

// Inverts answerName by trying each value, so the two cannot drift apart; an unknown name gives
// nullopt.
std::optional<Answer> answerNamed(const std::string& name) {
  for (Answer a : {Answer::frozenView, Answer::frozenAlert, Answer::active, Answer::noContent})
    if (name == answerName(a)) return a;
  return std::nullopt;
}

const std::string& answerBody(Answer answer) {
  static const std::string view = frozenJSON("view");
  // The JSON type is "popup", although the same answer is called "alert" in a URL.
  static const std::string alert = frozenJSON("popup");
  static const std::string active =
      R"({"frozen":false,"needs_available_fonts":false,"needs_app_icon":false})";
  static const std::string none;
  switch (answer) {
    case Answer::frozenView:
      return view;
    case Answer::frozenAlert:
      return alert;
    case Answer::active:
      return active;
    case Answer::noContent:
      break;
  }
  return none;
}

platform::Dictionary frozenViewConfiguration() {
  auto value = platform::JSONSerialization::read(answerBody(Answer::frozenView), nullptr, 128);
  if (!value || !value->isDictionary()) std::abort();
  return *value->dictionary();
}

App makeApp(const std::filesystem::path& root) {
  App app{root, root / "App", root / "State"};
  std::filesystem::create_directories(app.state);
  platform::AppBundle bundle{platform::Dictionary{
      {"CFBundleIdentifier", "com.example.bench"},
      {"CFBundleName", "Bench"},
      {"CFBundleDisplayName", "Bench App"},
      {"CFBundleExecutable", "BenchApp"},
      {"CFBundleShortVersionString", "2.3.0"},
      {"CFBundleVersion", "230"},
      {"KestrovaKey", "bench-developer-key"},
  }};
  for (const char* language : {"en", "fr", "de"})  // an app localised into three languages
    bundle.resources[std::string(language) + ".lproj/Localizable.strings"] = "\"OK\" = \"OK\";\n";
  if (!bundle.write(app.bundle)) std::abort();
  return app;
}

void startHost(const App& app) {
  kestrova::host::Options options;
  options.bundle = app.bundle;
  options.state = app.state;
  options.device.locale = "en_US";
  options.device.timeZone = "Europe/Paris";
  options.device.preferredLanguages = {"en-US", "fr-FR"};
  kestrova::host::start(options);
}

Service::Service() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) std::abort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, so the kernel picks a free one and getsockname reads it back below.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // These two errors concern a single attempt, so accepting goes on; any other ends the
        // thread.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Held from the stop test until the reader is stored: either the destructor finds this
      // descriptor in connections_, or this thread sees stopping_ and closes it.
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      connections_.push_back(fd);
      readers_.emplace_back([this, fd] {
        serve(fd);
        // Marking the slot -1 and closing happen under one lock. Otherwise the destructor could
        // shut down a number the kernel had already given to another descriptor.
        std::lock_guard done(mutex_);
        std::replace(connections_.begin(), connections_.end(), fd, -1);
        ::close(fd);
      });
    }
  });
}

// Shutting the sockets down wakes threads blocked in recv and accept. The lock is released before
// joining because each reader takes it to finish.
Service::~Service() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : connections_)
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listener_, SHUT_RDWR);
  // The acceptor appends to readers_, so it must end before that list is walked.
  acceptor_.join();
  for (auto& reader : readers_)
    reader.join();
  ::close(listener_);
}

std::string Service::answerFor(const std::string& target) {
  ++requests_;
  Answer answer = answer_.load();
  // "/<name>/api/...": a named answer, except for "bench".
  const std::size_t end = target.find('/', 1);
  if (target.size() > 1 && target[0] == '/' && end != std::string::npos &&
      target.compare(end, 5, "/api/") == 0) {
    // For "/view/api/devices/log" end is 5, so the name is "view". An unknown name keeps the
    // current answer_.
    const std::string name = target.substr(1, end - 1);
    if (auto named = answerNamed(name); named && name != "bench") answer = *named;
  } else {
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  }
  if (answer == Answer::noContent) return "HTTP/1.1 204 No Content\r\n\r\n";
  const std::string& body = answerBody(answer);
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One connection: requests read as they come (a header block, then Content-Length bytes of
// body), each answered at once; ends when the client closes or the service stops.
void Service::serve(int fd) {
  // Outlives each request: bytes read past one request's end stay here as the start of the next.
  std::string in;
  char chunk[16384];
  auto fill = [&] {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    in.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  for (;;) {
    std::size_t headerEnd;
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return;
    std::string head = in.substr(0, headerEnd);
    // Header names ignore case, so the searches run on a lowered copy.
    for (char& c : head)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::size_t bodyLength = 0;
    // 17 is the length of the searched text, line break included; strtoul skips the blank after
    // it. Without the header the body length is zero.
    if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
      bodyLength = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    // The 4 is the blank line's two CRLF pairs: a header end at 120 and a body of 300 need 424
    // bytes.
    while (in.size() < headerEnd + 4 + bodyLength)
      if (!fill()) return;
    // The request line keeps its case: "METHOD /target HTTP/1.1".
    const std::size_t targetStart = in.find(' ') + 1;
    const std::string target = in.substr(targetStart, in.find(' ', targetStart) - targetStart);
    const bool close = head.find("\r\nconnection: close") != std::string::npos;
    in.erase(0, headerEnd + 4 + bodyLength);
    const std::string out = answerFor(target);
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // kill the process. A short send also ends the connection.
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()) ||
        close)
      return;
  }
}

std::string Service::baseURL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path + "/api/";
}

Stats statsOf(std::vector<double> samples) {
  Stats s;
  s.n = samples.size();
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  // Picks a real sample without interpolating: with ten samples, 0.5 gives index 5, the sixth
  // smallest, and 0.9 gives index 9, the largest. The clamp keeps q = 1 in range.
  auto at = [&](double q) {
    auto i = static_cast<std::size_t>(q * static_cast<double>(samples.size()));
    return samples[std::min(samples.size() - 1, i)];
  };
  s.p50 = at(0.5);
  s.p90 = at(0.9);
  s.min = samples.front();
  return s;
}

namespace {
std::mutex gRecordMutex;
std::map<std::string, Stats>& records() {
  // Never freed, so it stays usable while other statics are destroyed at exit.
  static auto* map = new std::map<std::string, Stats>();
  return *map;
}
}  // namespace

void record(const std::string& name, const Stats& stats) {
  std::lock_guard lock(gRecordMutex);
  records()[name] = stats;
}

std::optional<Stats> recorded(const std::string& name) {
  std::lock_guard lock(gRecordMutex);
  auto it = records().find(name);
  if (it == records().end()) return std::nullopt;
  return it->second;
}

std::size_t residentKiB() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  // statm counts pages: 5000 resident pages of 4096 bytes make 20000 KiB.
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

std::size_t heapInUseKiB() {
  struct mallinfo2 info = ::mallinfo2();
  // glibc counts large blocks obtained by mmap apart from the arenas' blocks, so both are added.
  return (info.uordblks + info.hblkhd) / 1024;
}

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so path_ is taken from tmpl afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> runChild(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env) {
  platform::Process::Launch launch(argv, env);
  launch.searchPath = true;
  launch.standardError = platform::Process::Stream::discard;
  auto r = platform::runProcess(std::move(launch), kChildDeadline);
  // A nonzero status gives nullopt, and whatever the child printed is dropped.
  if (r.status != 0) return std::nullopt;
  return std::move(r.out);
}

std::filesystem::path selfPath() {
  return platform::Process::currentExecutablePath();
}

int silence(int fd) {
  // Flushes text buffered so far to the real target before fd is redirected. The caller must hand
  // the returned descriptor to restore, which closes it.
  std::fflush(nullptr);
  int saved = ::dup(fd);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, fd);
  ::close(null);
  return saved;
}

void restore(int fd, int saved) {
  // Text buffered during the silence must go to /dev/null before fd points back.
  std::fflush(nullptr);
  ::dup2(saved, fd);
  ::close(saved);
}

}  // namespace bench
