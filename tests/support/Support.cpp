/*
 * Gives tests a disposable host to run the library in. A test starts the platform on a bundle
 * written into a temporary folder, runs the main queue until work settles, then compares captured
 * output and recorded HTTP requests with what it expects. Server handlers run on other threads
 * than the test, so the request list is shared under a mutex. Folder, capture and server undo
 * their effects in their destructors, so the scope of each object decides how long its effect
 * lasts.
 */
#include "support/Support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "facade/LibraryBundle.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/host/AppBundle.hpp"
#include "support/Child.hpp"

namespace testing_support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable string, and creates the folder as it
  // picks the name, so parallel test processes get different ones.
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failure through ec; an exception leaving a destructor would
  // end the process.
  std::filesystem::remove_all(path_, ec);
}

bool buildLocale(const TempDir& dir, const std::string& name, std::string* error) {
  // "tr_TR.UTF-8" gives "tr_TR"; without a dot, find returns npos and the whole name is the
  // source.
  const std::string source = name.substr(0, name.find('.'));
  auto built = run({"/usr/bin/localedef", "-i", source, "-f", "UTF-8", (dir / name).string()});
  // Success is judged by the file produced, not by the exit status, since localedef can exit
  // nonzero after mere warnings.
  if (!std::filesystem::exists(dir / name / "LC_CTYPE")) {
    if (error) *error = "no " + source + " locale source (Debian package locales): " + built.err;
    return false;
  }
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  return true;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeInfoPlist(const std::filesystem::path& dir, const platform::Dictionary& info,
                    bool binary) {
  platform::AppBundle bundle{info};
  if (binary) bundle.infoFormat = platform::PropertyList::Format::Binary;
  std::string error;
  if (!bundle.write(dir, &error)) throw std::runtime_error(error);
}

platform::Dictionary standardInfo() {
  return {
      {"CFBundleIdentifier", "com.example.demo"},
      {"CFBundleName", "Demo"},
      {"CFBundleDisplayName", "Demo App"},
      {"CFBundleExecutable", "DemoApp"},
      {"CFBundleShortVersionString", "2.3.0"},
      {"CFBundleVersion", "230"},
      {"KestrovaKey", "dev-key-123"},
  };
}

kestrova::host::Options startHost(const TempDir& dir, std::optional<platform::Dictionary> info,
                                  kestrova::host::Device device) {
  kestrova::host::Options options;
  options.bundle = dir / "App";
  options.state = dir / "State";
  std::string error;
  if (!platform::AppBundle{std::move(info)}.write(options.bundle, &error))
    throw std::runtime_error(error);
  options.device = std::move(device);
  kestrova::host::start(options);
  return options;
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  // The process id separates test programs running at once, the counter separates captures within
  // one of them.
  static int counter = 0;
  file_ = std::filesystem::temp_directory_path() /
          ("kestrova-capture-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  int out = ::open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Text still in stdio buffers belongs to the old target; flushed after the redirection, it would
  // land in the capture.
  std::fflush(nullptr);
  saved_ = ::dup(fd_);
  ::dup2(out, fd_);
  ::close(out);
}

CaptureFd::~CaptureFd() {
  // Flushed while fd_ still leads to the file, so that captured text does not spill into the
  // restored target.
  std::fflush(nullptr);
  ::dup2(saved_, fd_);
  ::close(saved_);
  std::error_code ec;
  std::filesystem::remove(file_, ec);
}

std::string CaptureFd::text() const {
  std::fflush(nullptr);
  // The file is opened anew for reading, which leaves the capture's write offset alone, so later
  // output is still appended.
  return readFile(file_);
}

bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  // The steady clock keeps the wait the same length when the wall clock is adjusted.
  return platform::dispatch::drainUntil(done, std::chrono::steady_clock::now() + deadline);
}

bool drainIdle(std::chrono::milliseconds deadline) {
  return platform::dispatch::drainUntilIdle(std::chrono::steady_clock::now() + deadline);
}

std::string Recorded::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
}

LoopbackServer::~LoopbackServer() {
  // stop() makes the listening call return, without which join() would wait forever. The thread is
  // not joinable when start() was never called.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

int listenOnLoopback(httplib::Server& server, std::thread& thread) {
  // Binding comes before the thread, so the port is known here. The thread holds server by
  // reference, so server must outlive it.
  int port = server.bind_to_any_port("127.0.0.1");
  thread = std::thread([&server] { server.listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  return port;
}

int LoopbackServer::start() {
  port_ = listenOnLoopback(*server_, thread_);
  return port_;
}

std::string versionLine() {
  const std::string* v = platform::findString(kestrova::libraryBundle()->infoDictionary(),
                                              "CFBundleShortVersionString");
  return "[KESTROVA] Version " + (v ? *v : std::string("?"));
}

std::string LoopbackServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/api/";
}

void LoopbackServer::record(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  requests_.push_back({req.method, req.path, req.body, req.headers});
}

std::vector<Recorded> LoopbackServer::requests() const {
  // The copy is made under the lock, so the caller can walk it while handlers go on recording.
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void LoopbackServer::answer(int status, std::string body, std::string contentType) {
  auto handler = [this, status, body, contentType](const httplib::Request& req,
                                                   httplib::Response& res) {
    record(req);
    res.status = status;
    // A 204 with an empty body goes out without content or content type; a 200 with an empty body
    // still carries its content type.
    if (!body.empty() || status != 204) res.set_content(body, contentType.c_str());
  };
  server_->Post(".*", handler);
  server_->Get(".*", handler);
}

}  // namespace testing_support

#if defined(__SANITIZE_THREAD__)
// cpp-httplib comes from Debian without ThreadSanitizer instrumentation, so the sanitizer cannot
// see its synchronisation; races reported inside it (two handler threads of one test server)
// are not the library's. A suppressions file, since the platform layer already gives the
// sanitizer its built-in list.
extern "C" const char* __tsan_default_options() {
  // The adjacent literals join into one constant string, and the inner quotes keep a path with
  // spaces or colons in one piece.
  return "suppressions='" KESTROVA_SOURCE_DIR "/tests/support/tsan-test-servers.supp'";
}
#endif
