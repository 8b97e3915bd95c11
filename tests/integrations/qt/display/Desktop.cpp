/*
 * Starts a private X server and window manager, then drives and inspects them through short-lived
 * command-line tools. Construction goes in order: Xvfb reports its display number, display_ is
 * built from it, openbox starts on that display, and ok_ turns true once xprop sees the window
 * manager. The screenshot, window and input methods all go through run(), which points each tool
 * at display_ and reduces failures to empty output. waitFor() turns such one-shot queries into
 * waits by repeating them.
 */
#include "Desktop.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <thread>

namespace qt_display {

// The condition is tested before the clock, so done() runs at least once even with ms at 0. A call
// in progress is not cut short: a done() that itself blocks can push the wait past ms.
bool waitFor(const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling interval only
  }
  return true;
}

std::unique_ptr<QProcess> startChild(const QString& program, const QStringList& args,
                                     const QStringList& environment) {
  auto p = std::make_unique<QProcess>();
  p->setProgram(program);
  p->setArguments(args);
  p->setEnvironment(environment);
  // Runs in the child between fork and exec; the setting survives the exec, so it holds for the
  // program itself.
  p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  p->start();
  if (!p->waitForStarted(10000)) return nullptr;
  return p;
}

// Asks with SIGTERM first and sends SIGKILL only after 3 seconds. The pointer ends up null, so a
// second call does nothing.
void stopChild(std::unique_ptr<QProcess>& child) {
  if (!child) return;
  if (child->state() != QProcess::NotRunning) {
    child->terminate();
    if (!child->waitForFinished(3000)) {
      child->kill();
      child->waitForFinished(3000);
    }
  }
  child.reset();
}

Desktop::Desktop() {
  QStringList env = QProcessEnvironment::systemEnvironment().toStringList();
  // Xvfb picks a free display and writes its number on standard output.
  xvfb_ = startChild(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1024x768x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                     env);
  if (!xvfb_) return;
  QByteArray number;
  // The number can arrive in pieces, and only the newline shows that it is complete: "1" followed
  // by "2\n" must give ":12", not ":1".
  while (!number.contains('\n') && xvfb_->waitForReadyRead(10000))
    number += xvfb_->readAllStandardOutput();
  number = number.trimmed();
  if (number.isEmpty()) return;
  display_ = QStringLiteral(":") + QString::fromLatin1(number);
  env << QStringLiteral("DISPLAY=") + display_;
  wm_ = startChild(QStringLiteral("openbox"), {}, env);
  if (!wm_) return;
  // The window manager is up once it announces itself on the root window.
  ok_ = waitFor([&] {
    // A failing xprop yields an empty array, which counts as "not yet" and is tried again. run()
    // reads display_, so that must be set by now.
    return run(QStringLiteral("xprop"),
               {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains("window id");
  });
}

Desktop::~Desktop() {
  // The window manager is a client of Xvfb, so it goes first, while its server still runs.
  stopChild(wm_);
  stopChild(xvfb_);
}

QByteArray Desktop::run(const QString& program, const QStringList& args, int ms) const {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display_);
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::SeparateChannels);
  p.start(program, args);
  // A timeout, a crash and a nonzero exit all give the same empty result, and partial output is
  // dropped.
  if (!p.waitForFinished(ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    p.kill();
    p.waitForFinished(1000);
    return {};
  }
  return p.readAllStandardOutput();
}

QImage Desktop::screenshot(const QString& keepAs) const {
  const QByteArray png =
      run(QStringLiteral("/usr/bin/import"),
          {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
  QImage image = QImage::fromData(png, "PNG");
  if (!keepAs.isEmpty() && !image.isNull()) {
    image.save(keepAs);
    // KESTROVA_SCREENSHOTS=DIR keeps a copy for a person to look at.
    if (const QString keep = qEnvironmentVariable("KESTROVA_SCREENSHOTS"); !keep.isEmpty())
      image.save(QDir(keep).filePath(QFileInfo(keepAs).fileName()));
  }
  return image;
}

QString Desktop::findWindow(const QString& title) const {
  const QByteArray out =
      run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--name"), QStringLiteral("^") + title + "$"});
  // Splitting an empty array gives one empty element, so a search without a match returns an empty
  // string.
  const QList<QByteArray> ids = out.trimmed().split('\n');
  return ids.isEmpty() ? QString() : QString::fromLatin1(ids.first().trimmed());
}

QRect Desktop::geometry(const QString& window) const {
  const QString info =
      QString::fromLatin1(run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}));
  auto value = [&](const char* name) {
    const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
    // Without a match the capture is empty and toInt() gives 0, so a window that is gone has a
    // zero-sized rectangle.
    return re.match(info).captured(1).toInt();
  };
  return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
               value("Height"));
}

void Desktop::click(QPoint at) const {
  run(QStringLiteral("xdotool"),
      {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
  // The trailing space ends the number: without it "x:10 y:2" would also match a pointer at "x:10
  // y:20".
  const QByteArray where = QStringLiteral("x:%1 y:%2 ").arg(at.x()).arg(at.y()).toLatin1();
  waitFor([&] {
    return run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")}).startsWith(where);
  });
  run(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")});
  run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
}

void Desktop::key(const QString& keys) const {
  // No window is named, so the keys go to whichever one has the focus.
  run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
}

}  // namespace qt_display
