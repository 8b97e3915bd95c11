// Starts the library when the host builds its QApplication: linking libkestrova-qt is all a
// host does. From Qt's event loop, after the host's first frame (so that the name and version
// the host sets after building the application count) the platform is started with the bundle from
// the host's resources (":/Info.plist"), its state under $XDG_STATE_HOME/<bundle identifier>, the
// main queue on Qt's loop and the display backend; each time the application becomes active,
// the platform's activation notification is posted.

#include <sys/eventfd.h>
#include <unistd.h>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Backend.hpp"
#include "Core.hpp"
#include "kestrova/host.hpp"

extern "C" {
// Referenced by the link options of Kestrova::Qt and kestrova-qt.pc, so that a linker told
// --as-needed keeps a library that the host never calls.
KESTROVA_API extern const int kestrova_qt_linked;
}
const int kestrova_qt_linked = 1;

namespace kestrova::qt {
namespace {

constexpr qint64 kMaxResourceBytes = 16 << 20;
constexpr qint64 kMaxBundleBytes = 64 << 20;
constexpr int kMaxBundleFiles = 512;

// Main-queue work goes to Qt's loop until the application is gone; after that nothing would
// run it, so it is dropped. Blocks wait in a queue of our own; a thread that queues the first
// one wakes the loop through an eventfd, which a socket notifier on the main thread watches. No
// Qt object crosses threads, and the queue's lock orders what a thread hands the main thread.
struct Loop {
  std::mutex mutex;
  bool alive = false;
  bool woken = false;
  int wake = -1;  // eventfd
  std::deque<std::function<void()>> blocks;
};
Loop& loop() {
  static auto* l = new Loop();
  return *l;
}

void runBlocks() {
  auto& l = loop();
  std::deque<std::function<void()>> due;
  {
    std::lock_guard lock(l.mutex);
    std::uint64_t count = 0;
    while (::read(l.wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
    due.swap(l.blocks);
    l.woken = false;
  }
  for (auto& block : due)
    block();  // blocks queued meanwhile wake the loop again
}

void post(std::function<void()> block) {
  auto& l = loop();
  std::lock_guard lock(l.mutex);
  if (!l.alive || l.wake < 0) return;
  l.blocks.push_back(std::move(block));
  if (l.woken) return;
  l.woken = true;
  const std::uint64_t one = 1;
  while (::write(l.wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// On the main thread, before the executor is handed to the platform.
bool watchMainQueue() {
  auto& l = loop();
  {
    std::lock_guard lock(l.mutex);
    if (l.wake < 0) l.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (l.wake < 0) return false;
    l.alive = true;
  }
  auto* notifier = new QSocketNotifier(l.wake, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { runBlocks(); });
  return true;
}

// The Info.plist resource and the resources beside it that a bundle holds: the PNG files it
// names (its icons) and the localizations ("<lang>.lproj/...").
std::map<std::string, std::string> bundleFromResources() {
  std::map<std::string, std::string> files;
  qint64 total = 0;
  auto add = [&](const QString& path, const QString& name) {
    QFile file(path);
    if (files.size() >= kMaxBundleFiles || file.size() > kMaxResourceBytes ||
        total + file.size() > kMaxBundleBytes || !file.open(QIODevice::ReadOnly))
      return;
    const QByteArray bytes = file.readAll();
    total += bytes.size();
    files[name.toStdString()] = bytes.toStdString();
  };
  add(QStringLiteral(":/Info.plist"), QStringLiteral("Info.plist"));
  auto info = files.find("Info.plist");
  if (info == files.end()) return files;
  const QByteArray plist = QByteArray::fromStdString(info->second);

  const QDir root(QStringLiteral(":/"));
  for (const QFileInfo& entry : root.entryInfoList(QDir::Files)) {
    if (entry.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) != 0) continue;
    // "AppIcon60x60@2x.png" is named "AppIcon60x60" in the Info.plist (XML or binary).
    const QString base = entry.completeBaseName().section(QLatin1Char('@'), 0, 0);
    if (!base.isEmpty() && plist.contains(base.toUtf8())) add(entry.filePath(), entry.fileName());
  }
  for (const QFileInfo& dir : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (!dir.fileName().endsWith(QLatin1String(".lproj"))) continue;
    for (const QFileInfo& entry : QDir(dir.filePath()).entryInfoList(QDir::Files))
      add(entry.filePath(), dir.fileName() + QLatin1Char('/') + entry.fileName());
  }
  return files;
}

// What the application knows of its identity, for the keys the Info.plist lacks.
std::map<std::string, std::string> identityDefaults() {
  std::map<std::string, std::string> out;
  const QString name = QCoreApplication::applicationName();
  const QString version = QCoreApplication::applicationVersion();
  const QString domain = QCoreApplication::organizationDomain();
  QString identifier;
  if (!domain.isEmpty()) {
    QStringList parts = domain.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::reverse(parts.begin(), parts.end());
    identifier = parts.join(QLatin1Char('.'));
  }
  if (!name.isEmpty()) {
    QString plain;
    for (QChar c : name)
      plain += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') ||
                       c == QLatin1Char('.')
                   ? c
                   : QLatin1Char('-');
    identifier = identifier.isEmpty() ? plain : identifier + QLatin1Char('.') + plain;
    out["CFBundleName"] = name.toStdString();
  }
  if (!identifier.isEmpty()) out["CFBundleIdentifier"] = identifier.toStdString();
  if (!version.isEmpty()) {
    out["CFBundleShortVersionString"] = version.toStdString();
    out["CFBundleVersion"] = version.toStdString();
  }
  return out;
}

// QDesktopServices with the platform's rules already applied (a well-formed absolute address,
// never a file): the address goes to the desktop's opener as it is.
bool openWithDesktop(const std::string& url) {
  const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (!u.isValid() || u.isRelative() || u.isLocalFile() ||
      u.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
    return false;
  return QDesktopServices::openUrl(u);
}

void stop() {
  std::deque<std::function<void()>> dropped;  // released outside the lock
  {
    auto& l = loop();
    std::lock_guard lock(l.mutex);
    l.alive = false;
    l.woken = false;
    dropped.swap(l.blocks);
  }
  Backend::shared().detach();
  core().setURLOpener(nullptr);
}

void startOnLoop() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || !loadCore()) return;  // without the library the host runs as it would alone
  qAddPostRoutine(stop);
  static bool started = false;  // the platform starts once per process; a later application
  if (started) {                // gets the display back
    watchMainQueue();
    Backend::shared().attach();
    core().setURLOpener(openWithDesktop);
    return;
  }
  started = true;

  host::Options options;
  options.bundleFiles = bundleFromResources();
  options.infoDefaults = identityDefaults();
  if (const QString os = QSysInfo::productVersion(); os != QLatin1String("unknown"))
    options.device.osVersion = os.toStdString();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->availableSize();
    if (size.width() > 0 && size.height() > 0) {
      options.device.screenWidth = size.width();
      options.device.screenHeight = size.height();
    }
  }
  if (watchMainQueue())
    options.mainExecutor = post;
  else  // no eventfd to be had: Qt's own queue
    options.mainExecutor = [](std::function<void()> block) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block),
                                Qt::QueuedConnection);
    };
  core().start(options);
  core().setURLOpener(openWithDesktop);
  Backend::shared().attach();

  QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                   [](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) core().becomeActive();
                   });
  if (QGuiApplication::applicationState() == Qt::ApplicationActive) core().becomeActive();
}

// Starts the platform from Qt's loop once the host's first frame is out: the first window
// exposed has been painted and flushed when its expose event returns, and the start is posted
// from there. Qt's loop sends posted events before the window system's, so an event posted any
// earlier would run before the host's first frame (and load the library in front of it).
struct Starter final : QObject {
  static QEvent::Type type() {
    static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  void post() { QCoreApplication::postEvent(this, new QEvent(type()), Qt::LowEventPriority); }
  bool event(QEvent* e) override {
    if (e->type() != type()) return QObject::event(e);
    startOnLoop();
    return true;
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Expose && watched->isWindowType() &&
        static_cast<QWindow*>(watched)->isExposed()) {
      QCoreApplication::instance()->removeEventFilter(this);
      post();
    }
    return false;
  }
};

// Runs inside QCoreApplication's constructor (or at once when the library is loaded into a
// running application), on the thread that builds it.
void startKestrova() {
  static auto* starter = new Starter();  // never destroyed: a later application starts it again
  const auto windows = QGuiApplication::topLevelWindows();
  if (std::any_of(windows.begin(), windows.end(), [](QWindow* w) { return w->isExposed(); }))
    starter->post();  // the host is on screen already
  else
    QCoreApplication::instance()->installEventFilter(starter);
}

}  // namespace
}  // namespace kestrova::qt

namespace {
void kestrovaQtStartup() {
  kestrova::qt::startKestrova();
}
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(kestrovaQtStartup)
