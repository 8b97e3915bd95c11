#pragma once
// A Qt Widgets host on the offscreen platform against `kestrova serve` on loopback: the test
// builds the QApplication (which starts the library) and drives it only through Qt.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qt_tests {

// A restriction screen in colours the tests can look for.
extern const char* const kScreen;
// An alert with both buttons.
extern const char* const kAlert;

// Records what QDesktopServices is asked to open for http and https.
class Opener : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> urls;
 public Q_SLOTS:
  void open(const QUrl& url) { urls.push_back(url); }
};

class QtHost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The service answers every check-in with this configuration (JSON text).
  void answer(const std::string& configuration);
  // The host's window (a line edit, a button), shown and made active.
  void showHost(QSize size = QSize(480, 640));
  // Runs Qt's loop until done() holds or ms pass.
  bool waitFor(const std::function<bool()>& done, int ms = 15000);
  // The check-ins the service received, as JSON objects.
  std::vector<QJsonObject> checkIns() const;
  // The cover over the host window, or nullptr.
  QWidget* cover() const;
  QWidget* alert() const;
  // Deactivates and activates the host again (the platform's activation notification).
  void reactivate();

  QTemporaryDir dir;
  std::unique_ptr<QApplication> app;
  pid_t serve = -1;  // `kestrova serve`
  std::unique_ptr<QMainWindow> host;
  QLineEdit* note = nullptr;
  QPushButton* hostButton = nullptr;
  int hostClicks = 0;
  Opener opener;

 private:
  int argc_ = 1;
  char arg0_[16] = "test_qt";
  char* argv_[2] = {arg0_, nullptr};
};

}  // namespace qt_tests
