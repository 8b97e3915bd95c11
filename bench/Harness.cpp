#include "Harness.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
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
  while (message.size() < 1280)
    message += "Your data stays on the device and on your account while you update. ";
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

std::optional<Answer> answerNamed(const std::string& name) {
  for (Answer a : {Answer::frozenView, Answer::frozenAlert, Answer::active, Answer::noContent})
    if (name == answerName(a)) return a;
  return std::nullopt;
}

const std::string& answerBody(Answer answer) {
  static const std::string view = frozenJSON("view");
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
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_max_count(1000000);
  server_.set_keep_alive_timeout(120);
  server_.Post(R"(/([a-z]+)/api/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    Answer answer = answer_.load();
    if (auto named = answerNamed(req.matches[1]); named && req.matches[1] != "bench")
      answer = *named;
    if (answer == Answer::noContent) {
      res.status = 204;
      return;
    }
    res.status = 200;
    res.set_content(answerBody(answer), "application/json");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!server_.is_running() && Clock::now() < deadline)
    std::this_thread::yield();
}

Service::~Service() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string Service::baseURL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path + "/api/";
}

Stats statsOf(std::vector<double> samples) {
  Stats s;
  s.n = samples.size();
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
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
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

std::size_t heapInUseKiB() {
  struct mallinfo2 info = ::mallinfo2();
  return (info.uordblks + info.hblkhd) / 1024;
}

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> runChild(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env) {
  platform::Process::Launch launch(argv, env);
  launch.searchPath = true;
  launch.standardError = platform::Process::Stream::discard;
  auto r = platform::runProcess(std::move(launch), kChildDeadline);
  if (r.status != 0) return std::nullopt;
  return std::move(r.out);
}

std::filesystem::path selfPath() {
  return platform::Process::currentExecutablePath();
}

int silence(int fd) {
  std::fflush(nullptr);
  int saved = ::dup(fd);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, fd);
  ::close(null);
  return saved;
}

void restore(int fd, int saved) {
  std::fflush(nullptr);
  ::dup2(saved, fd);
  ::close(saved);
}

}  // namespace bench
