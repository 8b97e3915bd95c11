#include "Fixture.hpp"

#include <qpa/qwindowsysteminterface.h>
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
  serve = std::make_unique<QProcess>();
  serve->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  serve->start(QStringLiteral(KESTROVA_TOOL_PATH),
               {QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("0"),
                QStringLiteral("--rules"), dir.filePath(QStringLiteral("rules.json")),
                QStringLiteral("--record"), dir.filePath(QStringLiteral("record"))});
  ASSERT_TRUE(serve->waitForStarted(10000));
  QByteArray line;
  while (!line.contains('\n') && serve->waitForReadyRead(10000))
    line += serve->readLine();
  const QByteArray base = line.trimmed();
  ASSERT_TRUE(base.startsWith("http://127.0.0.1:")) << base.toStdString();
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
  app.reset();
  if (serve) {
    // The library's connection stays open for the life of this process, and the service would
    // wait for it: it is ended at once.
    serve->kill();
    serve->waitForFinished(5000);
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
