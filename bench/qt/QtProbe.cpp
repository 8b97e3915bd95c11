// The Qt figures: the same small Widgets application built twice, with Kestrova::Qt linked
// (kestrova_qt_probe) and without it (kestrova_qt_probe_bare), on Qt's offscreen platform.
//   launch N       the time from starting a process to its window's first frame, both builds
//                  taken in turns (run from the linked build; it starts the bare one too)
//   activation N   activation to the restriction's first frame, N times in one process; the
//                  bare build does the same POST with libcurl and shows a plain widget
//   memory N       resident size after 100 and after N screens shown and cancelled (linked)
//   table          all three, each in fresh processes, as one table (what scripts/bench.sh shows)

#include <curl/curl.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qpa/qwindowsysteminterface.h>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// Measures a small Qt Widgets application in separate modes, with the compile-time constant BARE
// telling whether this build carries the library or imitates it by hand. The modes that need
// check-ins first create a Service, which forks the local server and puts its address into the
// environment, before any QApplication or child process that has to find it there. Frames are
// timed by an event filter on the application that notes the first paint of a named widget. The
// launch mode spawns both builds in the internal frame mode, and the table mode runs the other
// modes as children and parses the figures they print.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The bare twin takes only the title and message texts from this; its background and button texts
// are fixed in bareRestriction, so a change here needs the same change there.
const char* const kFrozen = R"({"default":{"frozen":true,"ui":{"type":"view",
  "background":{"color":"#1E3A5F"},"title":{"text":"Update required","color":"#FFFFFF"},
  "message":{"text":"Please update to continue.","color":"#DDE6F0"},
  "action_button":{"color":"#F5B700","radius":"12","title":{"text":"Update now"}},
  "cancel_button":{"color":"#2E5A8F","title":{"text":"Not now"}}}}})";

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Works on its own copy, so the caller's order is kept. The index is rounded down: 200 samples at
// p 0.9 give 179.1, hence element 179. No samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * double(v.size() - 1))];
}

// Reads the first word of a line and skips the rest until the wanted key turns up; 0 if it never
// does.
long rssKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// Runs Qt's event handling by hand until done() holds, or returns false after ms milliseconds. A
// condition that already holds returns true without handling any event.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents leaves deleteLater() requests alone when no event loop is running. Without
    // this line a cancelled screen would never be destroyed, and the waits for its button to
    // vanish would time out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// `kestrova serve` on loopback answering every check-in with the frozen screen.
struct Service {
  pid_t pid = -1;
  std::string base;
  // mkdtemp fills in the X's in place; the array then names the directory for the rules, the
  // library's state and the final removal.
  char dir[64] = "/tmp/kestrova-qt-bench.XXXXXX";
  Service() {
    if (!::mkdtemp(dir)) return;
    const std::string rules = std::string(dir) + "/rules.json";
    // The temporary stream closes at the end of this statement, so the rules are on disk before
    // the server starts.
    std::ofstream(rules) << kFrozen;
    int out[2];
    if (::pipe(out) != 0) return;
    pid = ::fork();
    // The child asks to be killed if the probe dies, so no server outlives a crash. Port 0 lets
    // the system choose a free one. If exec fails, _exit leaves without running the exit handlers
    // copied from the parent.
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(KESTROVA_TOOL_PATH, KESTROVA_TOOL_PATH, "serve", "--port", "0", "--rules",
              rules.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char c = 0;
    // The first line the server prints is its address, so this also waits until it is up. The
    // parent has closed its own write end, so a server that dies ends the loop instead of blocking
    // it.
    while (::read(out[0], &c, 1) == 1 && c != '\n')
      base += c;
    ::close(out[0]);
    ::setenv("KESTROVA_SERVICE_URL", base.c_str(), 1);
    ::setenv("XDG_STATE_HOME", dir, 1);
  }
  ~Service() {
    // The check matters: pid is -1 when the fork failed or was not reached, and kill(-1) would
    // signal every process the user may signal.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::system((std::string("rm -rf ") + dir).c_str());
  }
};

// Delivery is synchronous, so the handlers of the state change have run when this returns. Qt
// reports only real changes, so a new activation needs setActive(false) first.
void setActive(bool active) {
  QWindowSystemInterface::handleApplicationStateChanged<
      QWindowSystemInterface::SynchronousDelivery>(active ? Qt::ApplicationActive
                                                          : Qt::ApplicationInactive);
}

// Notes when a widget of that name is first painted (and calls onPaint then, if set).
struct PaintWatch : QObject {
  QString name;
  // The zero time means not painted yet; setting it back to that arms the watch again.
  Clock::time_point painted{};
  std::function<void()> onPaint;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && painted == Clock::time_point{} && o->objectName() == name) {
      painted = Clock::now();
      if (onPaint) onPaint();
    }
    // False lets the event go on to the widget, which still has to draw itself. The time noted is
    // thus when the paint event arrives.
    return false;
  }
};

// The caller deletes the window; everything in it has a parent and goes with it.
QMainWindow* hostWindow() {
  auto* w = new QMainWindow();
  auto* central = new QWidget(w);
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(new QLabel(QStringLiteral("Notes"), central));
  layout->addWidget(new QPushButton(QStringLiteral("Click me"), central));
  w->setCentralWidget(central);
  w->resize(480, 640);
  return w;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  // libcurl aborts the transfer if the count returned differs from the bytes it handed over.
  return size * n;
}

// libcurl for the bare twin, loaded at its first POST (the first activation, which the figures
// leave out): an application without the library has no HTTP stack to load as it starts.
struct Curl {
  // decltype only borrows the prototypes from the header, so the program needs no link to libcurl.
  decltype(&curl_easy_init) init = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_easy_setopt) setopt = nullptr;
  decltype(&curl_easy_perform) perform = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&curl_easy_cleanup) cleanup = nullptr;
  bool loaded() const {
    return init && slistAppend && setopt && perform && slistFreeAll && cleanup;
  }
};

const Curl& curl() {
  // Loaded once, at the first call. The library is never closed because the pointers kept here
  // lead into it. If it cannot be opened they all stay null and loaded() is false.
  static const Curl c = [] {
    Curl out;
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return out;
    // The field's own type decides the cast, so the name passed has to be that of the function the
    // field was declared from.
    auto get = [lib](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(lib, name));
    };
    get(out.init, "curl_easy_init");
    get(out.slistAppend, "curl_slist_append");
    get(out.setopt, "curl_easy_setopt");
    get(out.perform, "curl_easy_perform");
    get(out.slistFreeAll, "curl_slist_free_all");
    get(out.cleanup, "curl_easy_cleanup");
    return out;
  }();
  return c;
}

// The bare twin's restriction: the same POST with libcurl, a plain widget from its answer.
QWidget* bareRestriction(QWidget* host, const std::string& base) {
  std::string body = R"({"developer_key":"k","app_bundle_id":"bench","app_version":"1"})";
  std::string answer;
  const Curl& c = curl();
  if (!c.loaded()) {
    std::fprintf(stderr, "probe: libcurl.so.4 could not be loaded\n");
    return nullptr;
  }
  CURL* handle = c.init();
  curl_slist* headers = c.slistAppend(nullptr, "Content-Type: application/json");
  // The path is appended directly, so the address printed by the server has to end in a slash.
  const std::string url = base + "devices/log";
  c.setopt(handle, CURLOPT_URL, url.c_str());
  c.setopt(handle, CURLOPT_HTTPHEADER, headers);
  // libcurl does not copy these bytes, so body has to live until perform has returned.
  c.setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  c.setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  c.setopt(handle, CURLOPT_WRITEDATA, &answer);
  // Blocks the GUI thread until the answer is in, which puts the request inside the activation
  // time.
  c.perform(handle);
  c.slistFreeAll(headers);
  c.cleanup(handle);
  // Missing or unreadable JSON turns into empty objects here, and so into empty labels rather than
  // a failure.
  const QJsonObject ui = QJsonDocument::fromJson(QByteArray::fromStdString(answer))
                             .object()[QStringLiteral("ui")]
                             .toObject();
  auto* cover = new QWidget(host);
  cover->setGeometry(host->rect());
  cover->setStyleSheet(QStringLiteral("background:#1E3A5F"));
  cover->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(cover);
  auto* title =
      new QLabel(ui[QStringLiteral("title")].toObject()[QStringLiteral("text")].toString(), cover);
  // PaintWatch looks for this name, as the click and the waits look for cancelButton; both builds
  // are measured through these two names.
  title->setObjectName(QStringLiteral("titleLabel"));
  layout->addWidget(title);
  layout->addWidget(new QLabel(
      ui[QStringLiteral("message")].toObject()[QStringLiteral("text")].toString(), cover));
  layout->addWidget(new QPushButton(QStringLiteral("Update now"), cover));
  auto* cancel = new QPushButton(QStringLiteral("Not now"), cover);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  layout->addWidget(cancel);
  // The cover owns the button that is sending the signal, so it must not be deleted inside the
  // handler; waitFor carries the deletion out later.
  QObject::connect(cancel, &QPushButton::clicked, cover, &QObject::deleteLater);
  // A child added to a window that is already visible stays hidden until it is shown explicitly.
  cover->show();
  return cover;
}

int activation(int n) {
  // Has to come before the QApplication, since its constructor sets the variables that point the
  // library to the local server.
  Service service;
  int argc = 1;
  char arg0[] = "probe";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  QMainWindow* host = hostWindow();
  PaintWatch watch;
  watch.name = QStringLiteral("titleLabel");
  app.installEventFilter(&watch);
  Clock::time_point activated{};
  // The clock starts when the state turns active. The bare build then does its check-in right
  // here, while the linked build leaves that to the library.
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, [&](Qt::ApplicationState s) {
    if (s != Qt::ApplicationActive) return;
    activated = Clock::now();
    if (!BARE) return;
    bareRestriction(host, service.base);
  });
  host->show();
  host->windowHandle()->requestActivate();
  std::vector<double> samples;
  auto cancelButton = [&] { return host->findChild<QPushButton*>(QStringLiteral("cancelButton")); };
  // Runs n + 1 times: 200 asked means 201 screens and 200 samples. The first activation comes from
  // requestActivate above, the later ones from setActive.
  for (int i = 0; i <= n; ++i) {
    if (i > 0) {
      setActive(false);
      // Reset before the activation because setActive delivers synchronously; clearing it
      // afterwards could wipe out the very paint to be measured.
      watch.painted = {};
      setActive(true);
    }
    // The paint alone is not enough, as the button has to exist for the click below.
    if (!waitFor([&] { return watch.painted != Clock::time_point{} && cancelButton(); })) {
      std::fprintf(stderr, "probe: no restriction on screen\n");
      return 1;
    }
    if (i > 0) samples.push_back(micros(watch.painted - activated));  // the first warms up
    cancelButton()->click();
    // The old screen has to be gone, or the next round could find its button instead of the new
    // one.
    if (!waitFor([&] { return !cancelButton(); })) return 1;
  }
  std::printf("%.1f %.1f\n", percentile(samples, 0.5), percentile(samples, 0.9));
  delete host;
  return 0;
}

int memory(int n) {
  Service service;
  int argc = 1;
  char arg0[] = "probe";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  QMainWindow* host = hostWindow();
  host->show();
  host->windowHandle()->requestActivate();
  auto cancel = [&] { return host->findChild<QPushButton*>(QStringLiteral("cancelButton")); };
  // Stays 0 when n is below 100.
  long after100 = 0;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) {
      setActive(false);
      setActive(true);
    }
    if (!waitFor([&] { return cancel() && cancel()->isVisible(); })) return 1;
    cancel()->click();
    if (!waitFor([&] { return !cancel(); })) return 1;
    // Read after the screen has been removed, so the figure holds what stays behind and not a
    // screen on show.
    if (i == 100) after100 = rssKiB();
  }
  std::printf("%ld %ld\n", after100, rssKiB());
  delete host;
  return 0;
}

// The window's first frame, told the moment it is painted (whatever Qt's loop runs after it
// in the same turn is not the host's launch), then the process ends.
int frame() {
  int argc = 1;
  char arg0[] = "probe";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  QMainWindow* host = hostWindow();
  PaintWatch watch;
  watch.name = QStringLiteral("probe-window");
  // Standard output is a pipe here and thus buffered; without the flush the parent would see the
  // line only when the process ends, and would time the shutdown as well.
  watch.onPaint = [] {
    std::printf("frame\n");
    std::fflush(stdout);
  };
  host->setObjectName(watch.name);
  app.installEventFilter(&watch);
  host->show();
  waitFor([&] { return watch.painted != Clock::time_point{}; });
  delete host;
  return 0;
}

// Time in microseconds from just before the spawn to the end of the child's first output line; 0
// if no pipe could be made.
double spawnToFrame(const char* program) {
  int out[2];
  if (::pipe(out) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes into the pipe as its standard output and drops the read end, which only the
  // parent uses.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char a0[] = "probe", a1[] = "frame";
  char* argv[] = {a0, a1, nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  // Passing environ on hands the child the service address and the offscreen platform set earlier
  // in this process.
  posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char c = 0;
  // Also ends when the child exits without a newline, because the parent's copy of the write end
  // is closed.
  while (::read(out[0], &c, 1) == 1 && c != '\n') {
  }
  // Taken before waitpid, so the child's shutdown is not counted.
  const auto end = Clock::now();
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return micros(end - start);
}

int launch(int n) {
  Service service;  // the library checks in as it would
  std::vector<double> library, bare;
  // Taking turns lets a drift in the machine's load touch both builds alike. With n = 30 there are
  // 32 rounds, of which the first two are dropped.
  for (int i = 0; i < n + 2; ++i) {
    const double l = spawnToFrame(KESTROVA_QT_PROBE_PATH);
    const double b = spawnToFrame(KESTROVA_QT_PROBE_BARE_PATH);
    if (i >= 2) {  // the first runs warm the page cache
      library.push_back(l);
      bare.push_back(b);
    }
  }
  // The order is part of the contract with table(): both medians first, library before bare, then
  // both 90th percentiles.
  std::printf("%.1f %.1f %.1f %.1f\n", percentile(library, 0.5), percentile(bare, 0.5),
              percentile(library, 0.9), percentile(bare, 0.9));
  return 0;
}

// Runs a mode of a probe as a child and reads its one line of figures.
std::vector<double> figures(const char* program, const char* mode, int n) {
  const std::string command =
      std::string(program) + " " + mode + " " + std::to_string(n) + " 2>/dev/null";
  std::string output;
  if (FILE* child = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, child)) > 0)
      output.append(buf, got);
    ::pclose(child);
  }
  // The figures are the last line (the library's console lines come before it).
  while (!output.empty() && output.back() == '\n')
    output.pop_back();
  // Keeps what follows the last newline, or everything if there is none: "log\n12.5 30.1" leaves
  // "12.5 30.1".
  std::istringstream last(
      output.substr(output.rfind('\n') == std::string::npos ? 0 : output.rfind('\n') + 1));
  std::vector<double> out;
  double v = 0;
  // Stops at the first word that is not a number, so a failed child yields too few values, which
  // table() detects by the size.
  while (last >> v)
    out.push_back(v);
  return out;
}

// Takes microseconds: 1530 becomes "1.53 ms".
std::string ms(double us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f ms", us / 1000);
  return buf;
}

// The three rows, each measured in fresh processes.
int table() {
  // The children run one after another, since figures() reads each to its end, so they do not
  // compete for the processor.
  const auto launchTimes = figures(KESTROVA_QT_PROBE_PATH, "launch", 30);
  const auto act = figures(KESTROVA_QT_PROBE_PATH, "activation", 200);
  const auto bareAct = figures(KESTROVA_QT_PROBE_BARE_PATH, "activation", 200);
  const auto mem = figures(KESTROVA_QT_PROBE_PATH, "memory", 1000);
  // The sizes are the numbers of figures each mode prints, so a mode that prints more or fewer
  // needs a change here too.
  if (launchTimes.size() != 4 || act.size() != 2 || bareAct.size() != 2 || mem.size() != 2) {
    std::fprintf(stderr, "probe: a measurement failed\n");
    return 1;
  }
  std::printf(
      "Qt (offscreen platform)                                    library     bare        ratio\n");
  // The strings made by ms() are temporaries that last until the end of this call, which is long
  // enough for their c_str().
  std::printf(
      "launch to the window's first frame (p50)                   %-11s %-11s %.2fx  (goal <= "
      "1.1x)\n",
      ms(launchTimes[0]).c_str(), ms(launchTimes[1]).c_str(), launchTimes[0] / launchTimes[1]);
  std::printf(
      "activation to the restriction's first frame (p50)          %-11s %-11s %.2fx  (goal <= "
      "1.2x)\n",
      ms(act[0]).c_str(), ms(bareAct[0]).c_str(), act[0] / bareAct[0]);
  std::printf("  the same, p90                                            %-11s %-11s %.2fx\n",
              ms(act[1]).c_str(), ms(bareAct[1]).c_str(), act[1] / bareAct[1]);
  std::printf(
      "RSS after 100 / 1,000 screens shown and cancelled          %ld / %ld KiB  (+%ld KiB)\n",
      long(mem[0]), long(mem[1]), long(mem[1] - mem[0]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string mode = argc > 1 ? argv[1] : "";
  // 100 when no count is given; atoi turns text that is not a number into 0.
  const int n = argc > 2 ? std::atoi(argv[2]) : 100;
  // An internal mode, started by spawnToFrame and therefore absent from the usage text.
  if (mode == "frame") return frame();
  // The bare build has no table or memory mode and answers both with the usage text and status 2.
  if (mode == "table" && !BARE) return table();
  if (mode == "launch") return launch(n);
  if (mode == "activation") return activation(n);
  if (mode == "memory" && !BARE) return memory(n);
  std::fprintf(stderr, "usage: %s launch|activation|memory [N]\n", argv[0]);
  return 2;
}
