/*
 * Draws a preview by running another program and collecting what it leaves behind. A call to
 * render waits for a turn, writes the configuration into a fresh temporary folder, runs the child
 * under a deadline, then reads the picture and the findings from that folder and the note from the
 * child's standard error. Failures come back as a note in the result, not as a picture.
 * Destructors delete the folder and give back the turn on every way out.
 */
#include "dashboard/Preview.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "kestrova/base/Files.hpp"
#include "kestrova/base/JSON.hpp"

extern char** environ;

namespace kestrova::server {
namespace {

// Once this much of the child's standard error is held, no more is kept. The last read may
// overshoot it by up to 1023 bytes. render also derives the limit for the findings file from it:
// 4096 * 64 = 262144 bytes.
constexpr std::size_t kMaxMessage = 4096;
constexpr std::size_t kMaxPNG = 32u << 20;

// Owns one private folder for the length of a render. An empty path means it could not be made,
// which the user of the class has to check.
class TempFolder {
 public:
  TempFolder() {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "kestrova-dash-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in tmpl, so the string holds the real path only
    // after the call.
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// True only when every byte was written and the file closed without error. O_EXCL refuses a path
// that already exists, and mode 0600 keeps the configuration readable by this user alone.
bool writeAll(const std::filesystem::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

struct ChildRun {
  bool started = false, timedOut = false;
  // The exit code, or -1 when the child did not start or was ended by a signal.
  int status = -1;
  std::string err;
};

// Runs argv[0], which must be a path since PATH is not searched, and gathers its standard error
// until that closes or the timeout passes. A child that was started is always waited for, so none
// stays behind as a zombie.
ChildRun runChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ChildRun run;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The actions run in the order they are added: the pipe has to become descriptor 2 before
  // everything from 3 up is closed. The copy made by dup2 does not inherit close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  // Nothing of the service (its sockets, its database) is handed to the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  // The pointers borrow from argv, which outlives the spawn.
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child gets the service's environment but its secrets.
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool secret = false;
    // The equals sign is part of each name so that only that exact variable is dropped:
    // "PGPASSWORD=x" goes, while a longer name that starts the same way stays.
    for (std::string_view name :
         {"KESTROVA_ADMIN_TOKEN=", "KESTROVA_SERVICE_DATABASE=", "PGPASSWORD="})
      secret = secret || entry.rfind(name, 0) == 0;
    if (!secret) env.push_back(*e);
  }
  env.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    run.err = "cannot start the preview";
    return run;
  }
  run.started = true;
  // A steady clock, so that setting the system time neither shortens nor extends the limit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[1024];
  // End of file arrives only when no writing end is open, which is why the parent closed its own
  // right after the spawn. Otherwise each run would last until the deadline.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    // Waits at most a second at a time. A poll that ends without data goes round again, and the
    // check above decides when time is up.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its standard error: it has ended
    // Text past the limit is read and dropped: if reading stopped, the child could block on a full
    // pipe.
    if (run.err.size() < kMaxMessage) run.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  if (run.timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// What the preview command said, without its prefix, the temporary file's name or the line
// that says where it drew.
std::string summary(const std::string& text, const std::string& out) {
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t nl = text.find('\n', i);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(i, nl - i);
    i = nl + 1;
    const std::string prefix = "kestrova preview: ";
    // The prefix goes first because the "note: " test below looks at the start of the line.
    // "kestrova preview: note: one" followed by "kestrova preview: two" becomes "one two".
    if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
    if (line.empty() || line.find(" drawn to ") != std::string::npos) continue;
    // The replacement does not contain the path, so each pass removes one occurrence and the loop
    // ends.
    for (std::size_t at; (at = line.find(out)) != std::string::npos;)
      line.replace(at, out.size(), "the picture");
    if (line.rfind("note: ", 0) == 0) line = line.substr(6);
    if (!result.empty()) result += ' ';
    result += line;
  }
  return result;
}

}  // namespace

std::string previewProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec)
    // Beside it (a build tree), then where an install under any prefix puts it.
    for (const auto& candidate :
         {self.parent_path() / "kestrova-service-preview",
          self.parent_path().parent_path() / "libexec" / "kestrova" / "kestrova-service-preview"})
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  // The fallback is returned without a check. If nothing can be run there, the spawn fails and
  // render reports it in the note.
  return KESTROVA_PREVIEW_PROGRAM;
}

// The semaphore's type allows 16 turns at most, and with none every render would be busy, hence
// the clamp. turns_ reads options_, not the parameter, which has been moved from by then.
PreviewRenderer::PreviewRenderer(PreviewOptions options)
    : options_(std::move(options)), turns_(std::clamp(options_.concurrency, 1, 16)) {
  if (options_.program.empty()) options_.program = previewProgram();
}

PreviewResult PreviewRenderer::render(const base::Value& configuration, const std::string& screen) {
  PreviewResult result;
  if (!turns_.try_acquire_for(options_.queueWait)) {
    result.busy = true;
    result.note = "the preview is busy; try again in a moment";
    return result;
  }
  // Declared only after a turn was taken, so the busy return gives none back. It stands before the
  // folder and is therefore destroyed after it: the files are gone before the next render gets the
  // turn.
  struct Release {
    std::counting_semaphore<16>& s;
    ~Release() { s.release(); }
  } release{turns_};

  TempFolder folder;
  auto json = base::JSONSerialization::write(configuration, nullptr);
  if (folder.path().empty() || !json || !writeAll(folder.path() / "configuration.json", *json)) {
    result.note = "the preview cannot write its temporary files";
    return result;
  }
  std::vector<std::string> argv{options_.program};
  argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());
  const auto out = folder.path() / "preview.png";
  const auto findings = folder.path() / "findings.json";
  for (const std::string& a :
       {(folder.path() / "configuration.json").string(), std::string("--out"), out.string(),
        std::string("--screen"), screen, std::string("--findings"), findings.string()})
    argv.push_back(a);
  ChildRun run = runChild(argv, options_.timeout);
  if (run.timedOut) {
    result.note = "the preview took too long and was stopped";
    return result;
  }
  result.note = summary(run.err, out.string());
  std::error_code ec;
  auto size = std::filesystem::file_size(out, ec);
  // The size is checked before the file is read into memory, and a file without the PNG signature
  // counts as no picture.
  if (!ec && size <= kMaxPNG)
    if (auto bytes = base::readFile(out.string()); bytes && bytes->rfind("\x89PNG", 0) == 0)
      result.png = std::move(*bytes);
  if (!result.png && result.note.empty()) result.note = "the preview drew nothing";
  // Findings are an extra: a file that is missing or does not parse leaves both lists empty and
  // the picture as it is.
  if (auto bytes = base::readFile(findings, kMaxMessage * 64))
    if (auto parsed = base::JSONSerialization::read(*bytes, nullptr)) {
      if (const base::Value* list = parsed->find("findings"); list && list->array())
        for (const base::Value& f : *list->array()) {
          const std::string* path = base::findString(f.dictionary(), "path");
          const std::string* message = base::findString(f.dictionary(), "message");
          const base::Value* warning = f.find("warning");
          // An entry lacking its path or message is skipped. A "warning" that is absent or not a
          // number reads as false.
          if (path && message)
            result.findings.push_back(
                {*path, *message, false, warning && warning->isNumber() && warning->boolValue()});
        }
      if (const base::Value* list = parsed->find("missingFonts"); list && list->array())
        for (const base::Value& name : *list->array())
          if (name.string()) result.missingFonts.push_back(*name.string());
    }
  return result;
}

}  // namespace kestrova::server
