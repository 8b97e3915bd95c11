#include "Fixture.hpp"

#include "kestrova/host.hpp"

#include <poll.h>
#include <qpa/qwindowsysteminterface.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <cstdlib>

namespace qt_tests {

const char* const kScreen = R"({"frozen":true,"ui":{"type":"view",
  "background":{"color":"#1E3A5F"},
  "title":{"text":"Update required","color":"#FFFFFF","font":{"name":"DejaVuSans-Bold","size":"28"}},
  "message":{"text":"Please update to continue.","color":"#DDE6F0"},
  "action_button":{"target":"https://example.com/app","color":"#F5B700","radius":"12",
                   "title":{"text":"Update now","color":"#1E3A5F"}},
  "cancel_button":{"color":"#2E5A8F","title":{"text":"Not now","color":"#FFFFFF"}}}})";

const char* const kAlert = R"({"frozen":true,"ui":{"type":"popup",
  "title":{"text":"Update available"},"message":{"text":"A newer version is ready."},
  "action_button":{"target":"https://example.com/app","title":{"text":"Update"}},
  "cancel_button":{"title":{"text":"Later"}}}})";

void QtHost::SetUp() {
  ASSERT_TRUE(dir.isValid());
  ::setenv("XDG_STATE_HOME", QDir(dir.path()).filePath(QStringLiteral("state")).toUtf8(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  answer(R"({"frozen":false})");
  // A plain fork before any thread exists: ThreadSanitizer keeps track of it (it does not of
  // the way QProcess starts a child).
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string rules = dir.filePath(QStringLiteral("rules.json")).toStdString();
  const std::string record = dir.filePath(QStringLiteral("record")).toStdString();
  serve = ::fork();
  ASSERT_GE(serve, 0);
  if (serve == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // it ends with the test, however the test ends
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(KESTROVA_TOOL_PATH, KESTROVA_TOOL_PATH, "serve", "--port", "0", "--rules",
            rules.c_str(), "--record", record.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  char c = 0;
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 &&
         ::read(out[0], &c, 1) == 1)
    line += c;
  ::close(out[0]);  // the service writes nothing more
  const QByteArray base = QByteArray::fromStdString(line).trimmed();
  ASSERT_TRUE(base.startsWith("http://127.0.0.1:")) << line;
  ::setenv("KESTROVA_SERVICE_URL", base.constData(), 1);

  app = std::make_unique<QApplication>(argc_, argv_);
  QApplication::setApplicationName(QStringLiteral("qt-tests"));
  QApplication::setOrganizationDomain(QStringLiteral("kestrova.example"));
  QApplication::setApplicationVersion(QStringLiteral("2.0.1"));
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &opener, "open");
  QDesktopServices::setUrlHandler(QStringLiteral("http"), &opener, "open");
}

void QtHost::TearDown() {
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
  host.reset();
  // The user defaults are written in the background: their write ends before the state folder
  // goes (it would otherwise make the folder again). The main queue's work runs on Qt's loop.
  waitFor([] { return kestrova::host::drain(std::chrono::milliseconds(0)); }, 5000);
  app.reset();
  if (serve > 0) {
    // The library's connection stays open for the life of this process, and the service would
    // wait for it: it is ended at once.
    ::kill(serve, SIGKILL);
    ::waitpid(serve, nullptr, 0);
  }
}

void QtHost::answer(const std::string& configuration) {
  QFile rules(dir.filePath(QStringLiteral("rules.json")));
  ASSERT_TRUE(rules.open(QIODevice::WriteOnly | QIODevice::Truncate));
  rules.write(R"({"default":)");
  rules.write(configuration.c_str());
  rules.write("}");
}

void QtHost::showHost(QSize size) {
  host = std::make_unique<QMainWindow>();
  host->setWindowTitle(QStringLiteral("Host"));
  auto* central = new QWidget(host.get());
  auto* layout = new QVBoxLayout(central);
  note = new QLineEdit(central);
  hostButton = new QPushButton(QStringLiteral("Host button"), central);
  QObject::connect(hostButton, &QPushButton::clicked, [this] { ++hostClicks; });
  layout->addWidget(note);
  layout->addWidget(hostButton);
  host->setCentralWidget(central);
  host->resize(size);
  host->show();
  host->windowHandle()->requestActivate();
  note->setFocus();
  // Active: the host's window, or the alert over it that may already be up.
  ASSERT_TRUE(waitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
}

bool QtHost::waitFor(const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

std::vector<QJsonObject> QtHost::checkIns() const {
  std::vector<QJsonObject> out;
  QFile file(dir.filePath(QStringLiteral("record/checkins.jsonl")));
  if (!file.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) out.push_back(QJsonDocument::fromJson(line).object());
  return out;
}

QWidget* QtHost::cover() const {
  return host ? host->findChild<QWidget*>(QStringLiteral("kestrova-cover"),
                                          Qt::FindDirectChildrenOnly)
              : nullptr;
}

QWidget* QtHost::alert() const {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("kestrova-alert") && w->isVisible()) return w;
  return nullptr;
}

void QtHost::reactivate() {
  // As the window system reports the user leaving the application and coming back.
  QWindowSystemInterface::handleApplicationStateChanged<
      QWindowSystemInterface::SynchronousDelivery>(Qt::ApplicationInactive);
  ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationInactive);
  QWindowSystemInterface::handleApplicationStateChanged<
      QWindowSystemInterface::SynchronousDelivery>(Qt::ApplicationActive);
  ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
}

}  // namespace qt_tests
