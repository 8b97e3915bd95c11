// The Qt example application with a bundle given when it runs, for tests that make the bundle
// themselves (the dashboard's browser test pastes a fresh key into one):
//
//   kestrova-qt-bundle-host --bundle <bundle.rcc> --report <report.json>
//
// linked with examples/qt/main.cpp and without its resources. The bundle is a binary Qt
// resource (rcc --binary) holding Info.plist and the files beside it, registered at ":/" as
// the application is built, before the library reads it. Once a restriction screen covers the
// window, what it shows is written to the report as JSON (the texts as screen readers get them,
// the cover's geometry, and colours from a grab of the window) and the application quits; with
// no screen after 20 s, the report says so and the exit status is 1.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QResource>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

constexpr auto kDeadline = std::chrono::seconds(20);

QString option(const QStringList& args, const QString& name) {
  const auto i = args.indexOf(name);
  return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
}

[[noreturn]] void fail(const QString& why) {
  std::fprintf(stderr, "kestrova-qt-bundle-host: %s\n", qPrintable(why));
  std::fflush(stderr);
  std::_Exit(2);
}

QMainWindow* hostWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* main = qobject_cast<QMainWindow*>(w); main && main->isVisible()) return main;
  return nullptr;
}

QString accessibleName(QWidget* w) {
  QAccessibleInterface* a = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
  return a ? a->text(QAccessible::Name) : QString();
}

// The most frequent colour in r other than except: the ink of a text on a plain fill.
QString ink(const QImage& image, const QRect& r, QRgb except) {
  std::map<QRgb, int> counts;
  const QRect in = r.intersected(image.rect());
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x)
      if (const QRgb c = image.pixel(x, y); c != except) ++counts[c];
  QRgb best = except;
  int most = 0;
  for (const auto& [c, n] : counts)
    if (n > most) {
      best = c;
      most = n;
    }
  return most ? QColor(best).name(QColor::HexRgb).toUpper() : QString();
}

// The screen over the window, once it is laid out over all of it.
QJsonObject describe(QMainWindow* host, QWidget* cover) {
  QJsonObject out{{"restriction", "screen"},
                  {"window", QJsonArray{host->width(), host->height()}},
                  {"cover", QJsonArray{cover->x(), cover->y(), cover->width(), cover->height()}},
                  {"name", accessibleName(cover)}};
  const QImage shot = host->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb background = shot.pixel(5, 5);
  out["background"] = QColor(background).name(QColor::HexRgb).toUpper();
  QJsonObject views;
  for (const char* name : {"titleLabel", "messageLabel", "actionButton", "cancelButton"}) {
    auto* w = cover->findChild<QWidget*>(QLatin1String(name));
    if (!w || !w->isVisible()) continue;
    const QRect frame(w->mapTo(host, QPoint(0, 0)), w->size());
    views[QLatin1String(name)] =
        QJsonObject{{"text", accessibleName(w)}, {"ink", ink(shot, frame, background)}};
  }
  out["views"] = views;
  return out;
}

void write(const QString& path, const QJsonObject& report) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(QJsonDocument(report).toJson(QJsonDocument::Compact)) < 0)
    fail(QStringLiteral("cannot write %1").arg(path));
}

void watch(const QString& report) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, timer, [timer, report, deadline] {
    QMainWindow* host = hostWindow();
    auto* cover = host ? host->findChild<QWidget*>(QStringLiteral("kestrova-cover"),
                                                   Qt::FindDirectChildrenOnly)
                       : nullptr;
    if (cover && cover->isVisible() && cover->geometry() == host->rect() &&
        cover->findChild<QWidget*>(QStringLiteral("titleLabel"))) {
      timer->stop();
      write(report, describe(host, cover));
      QCoreApplication::exit(0);
    } else if (std::chrono::steady_clock::now() > deadline) {
      timer->stop();
      write(report, QJsonObject{{"restriction", "none"}});
      QCoreApplication::exit(1);
    }
  });
  timer->start(25);
}

// Inside QApplication's constructor: the library reads ":/Info.plist" later, from the loop.
void start() {
  const QStringList args = QCoreApplication::arguments();
  const QString bundle = option(args, QStringLiteral("--bundle"));
  const QString report = option(args, QStringLiteral("--report"));
  if (bundle.isEmpty() || report.isEmpty())
    fail(QStringLiteral("usage: kestrova-qt-bundle-host --bundle <bundle.rcc> --report <file>"));
  if (!QResource::registerResource(bundle))
    fail(QStringLiteral("%1 is not a binary Qt resource").arg(bundle));
  if (!QFile::exists(QStringLiteral(":/Info.plist")))
    fail(QStringLiteral("%1 holds no Info.plist").arg(bundle));
  watch(report);
}

}  // namespace
Q_COREAPP_STARTUP_FUNCTION(start)
