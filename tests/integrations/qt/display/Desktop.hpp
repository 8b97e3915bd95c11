#pragma once
// A real X display for a test: Xvfb and openbox started by the test and stopped whatever
// happens (they also die with the test process), the example application as a child process,
// screenshots taken from the X server and input sent through it (xdotool).

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

namespace qt_display {

// Waits until done() holds or ms pass; true when it held.
bool waitFor(const std::function<bool()>& done, int ms = 15000);

class Desktop {
 public:
  Desktop();  // Xvfb on a free display, then openbox; ok() tells whether both run
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ok() const { return ok_; }
  const QString& display() const { return display_; }
  // Runs an X client (xdotool, xwininfo, import) on this display; its standard output, or
  // an empty array when it fails.
  QByteArray run(const QString& program, const QStringList& args, int ms = 10000) const;
  // The whole screen, from the X server.
  QImage screenshot(const QString& keepAs = QString()) const;
  // The first visible window with that title, and where it is on the screen.
  QString findWindow(const QString& title) const;
  QRect geometry(const QString& window) const;
  // A real click at a point of the screen.
  void click(QPoint at) const;
  void key(const QString& keys) const;

 private:
  std::unique_ptr<QProcess> xvfb_, wm_;
  QString display_;
  bool ok_ = false;
};

// Starts program killed with SIGKILL when the test process dies.
std::unique_ptr<QProcess> startChild(const QString& program, const QStringList& args,
                                     const QStringList& environment);
void stopChild(std::unique_ptr<QProcess>& child);

}  // namespace qt_display
