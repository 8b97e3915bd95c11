// The example application on a real X display (Xvfb with openbox) against `kestrova serve`: what
// the user sees is read from the X server, and the user's clicks and keys go through it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <cstdio>

#include "Desktop.hpp"

namespace qt_display {
namespace {

const char* const kScreen = R"({"frozen":true,"ui":{"type":"view",
  "background":{"color":"#1E3A5F"},
  "title":{"text":"Update required","color":"#FFFFFF","font":{"name":"DejaVuSans-Bold","size":"28"}},
  "message":{"text":"This version is no longer supported. Please update to continue.",
             "color":"#DDE6F0"},
  "action_button":{"target":"https://example.com/app?from=qt","color":"#F5B700","radius":"12",
                   "title":{"text":"Update now","color":"#1E3A5F"}},
  "cancel_button":{"color":"#2E5A8F","title":{"text":"Not now","color":"#FFFFFF"}}}})";

const char* const kAlert = R"({"frozen":true,"ui":{"type":"popup",
  "title":{"text":"Update available"},"message":{"text":"A newer version is ready."},
  "action_button":{"target":"https://example.com/app","title":{"text":"Update"}},
  "cancel_button":{"title":{"text":"Later"}}}})";

const QColor kBackground("#1E3A5F");
const QString kTitle = QStringLiteral("Kestrova Qt Example");

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
         std::abs(a.blue() - b.blue()) <= 3;
}

class ExampleApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(desktop.ok()) << "Xvfb and openbox did not start";
    answer(R"({"frozen":false})");
    serve = startChild(
        QStringLiteral(KESTROVA_TOOL_PATH),
        {QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("0"),
         QStringLiteral("--rules"), path("rules.json"), QStringLiteral("--record"), path("record")},
        QProcessEnvironment::systemEnvironment().toStringList());
    ASSERT_TRUE(serve);
    QByteArray line;
    while (!line.contains('\n') && serve->waitForReadyRead(10000))
      line += serve->readAllStandardOutput();
    base = QString::fromLatin1(line.trimmed());
    ASSERT_TRUE(base.startsWith(QStringLiteral("http://127.0.0.1:")));

    // The desktop's opener: records the address it is given.
    QDir().mkpath(path("bin"));
    QFile opener(path("bin/xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/../opened.txt\"\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  void TearDown() override {
    if (HasFailure() && app) {
      app->waitForFinished(3000);
      std::fprintf(stderr, "the app's standard error:\n%s\n",
                   app->readAllStandardError().constData());
    }
    stopChild(app);
    if (serve) serve->kill();
    stopChild(serve);
  }

  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

  void answer(const char* configuration) {
    QFile rules(path("rules.json"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rules.write(R"({"default":)");
    rules.write(configuration);
    rules.write("}");
  }

  // The example app on the display, its window found and made active.
  void launch() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), desktop.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), path("state"));
    QDir().mkpath(path("runtime"));
    QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
    env.insert(QStringLiteral("KESTROVA_SERVICE_URL"), base);
    env.insert(QStringLiteral("PATH"), path("bin") + ":" + env.value(QStringLiteral("PATH")));
    env.remove(QStringLiteral("BROWSER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));  // no session bus
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    // Under the sanitizers: what Qt's dependencies and Qt's own threads are known for.
    auto append = [&](const QString& name, const char* file) {
      const QString option =
          QStringLiteral("suppressions=" KESTROVA_QT_TESTS_DIR "/") + QString::fromLatin1(file);
      const QString value = env.value(name);
      env.insert(name, value.isEmpty() ? option : value + QLatin1Char(':') + option);
    };
    append(QStringLiteral("LSAN_OPTIONS"), "lsan.supp");
    append(QStringLiteral("TSAN_OPTIONS"), "tsan.supp");
    app = startChild(QStringLiteral(KESTROVA_QT_EXAMPLE_PATH), {}, env.toStringList());
    ASSERT_TRUE(app);
    ASSERT_TRUE(waitFor([&] { return !(window = desktop.findWindow(kTitle)).isEmpty(); }));
    frame = desktop.geometry(window);
    ASSERT_GT(frame.width(), 100);
  }

  // The app's standard output so far.
  QByteArray output() {
    if (app) {
      app->waitForReadyRead(1);  // QProcess reads the pipe only when asked (no event loop here)
      out += app->readAllStandardOutput();
    }
    return out;
  }

  // The screen shows the restriction over the host window (sampled at its corners).
  bool covered(const QImage& shot) const {
    if (shot.isNull()) return false;
    const QRect r = frame.adjusted(3, 3, -3, -3);
    return near(shot.pixelColor(r.topLeft()), kBackground) &&
           near(shot.pixelColor(r.topRight()), kBackground) &&
           near(shot.pixelColor(r.bottomLeft()), kBackground) &&
           near(shot.pixelColor(r.bottomRight()), kBackground);
  }
  bool coveredNow() { return covered(desktop.screenshot()); }

  // The host's "Click me" fills the window below its label: the window's middle is on it.
  QPoint hostButton() const { return frame.center(); }
  // The screen's buttons, from the layout: cancel 40 above the bottom, action 12 above it.
  QPoint cancelButton() const { return {frame.center().x(), frame.bottom() + 1 - 40 - 25}; }
  QPoint actionButton() const {
    return {frame.center().x(), frame.bottom() + 1 - 40 - 50 - 12 - 25};
  }

  QTemporaryDir dir;
  Desktop desktop;
  std::unique_ptr<QProcess> serve, app;
  QString base, window;
  QRect frame;
  QByteArray out;
};

TEST_F(ExampleApp, TheFrozenScreenCoversTheHostUntilCancelIsClicked) {
  answer(kScreen);
  launch();
  ASSERT_TRUE(waitFor([&] { return coveredNow(); }));
  const QImage shot = desktop.screenshot(path("screen.png"));
  EXPECT_TRUE(near(shot.pixelColor(actionButton()), QColor("#F5B700")) ||
              near(shot.pixelColor(actionButton() + QPoint(-150, 0)), QColor("#F5B700")));
  EXPECT_TRUE(near(shot.pixelColor(cancelButton() + QPoint(-150, 0)), QColor("#2E5A8F")));
  // Nothing outside the host's window: the rest of the desktop is as it was.
  EXPECT_FALSE(near(shot.pixelColor(frame.right() + 20, frame.center().y()), kBackground));
  EXPECT_TRUE(output().contains("[KESTROVA][INFO] View restriction will display"));

  // The host's own button lies under the screen: a click there does nothing.
  desktop.click(hostButton());
  desktop.click(cancelButton());
  ASSERT_TRUE(waitFor([&] { return !coveredNow(); }));
  EXPECT_FALSE(output().contains("clicked"));
  desktop.click(hostButton());
  ASSERT_TRUE(waitFor([&] { return output().contains("clicked 1"); }));
  desktop.screenshot(path("after-cancel.png"));
}

TEST_F(ExampleApp, TheActionReachesTheOpenerAndTheScreenKeepsCoveringAResizedWindow) {
  answer(kScreen);
  launch();
  ASSERT_TRUE(waitFor([&] { return coveredNow(); }));
  desktop.click(actionButton());
  ASSERT_TRUE(waitFor([&] {
    QFile opened(path("opened.txt"));
    return opened.open(QIODevice::ReadOnly) &&
           opened.readAll() == "https://example.com/app?from=qt\n";
  }));
  EXPECT_TRUE(coveredNow());  // the action leaves the screen up

  desktop.run(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QStringLiteral("--sync"),
                                          window, QStringLiteral("700"), QStringLiteral("520")});
  ASSERT_TRUE(waitFor([&] {
    frame = desktop.geometry(window);
    return frame.size() == QSize(700, 520) && coveredNow();
  }));
  // The layout follows: the cancel button sits at the new bottom.
  ASSERT_TRUE(waitFor([&] {
    return near(desktop.screenshot().pixelColor(cancelButton() + QPoint(-300, 0)),
                QColor("#2E5A8F"));
  }));
  desktop.screenshot(path("resized.png"));

  // The user closes the window while the screen is up: the app ends cleanly. On a loaded
  // machine the window manager may not have the window active yet when the keys arrive: the
  // user presses them again.
  bool finished = false;
  for (int attempt = 0; attempt < 3 && !finished; ++attempt) {
    desktop.run(QStringLiteral("xdotool"),
                {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    desktop.key(QStringLiteral("alt+F4"));
    finished = app->waitForFinished(10000);
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app->exitCode(), 0);
}

TEST_F(ExampleApp, TheAlertIsADialogOverTheHostAndItsButtonsWork) {
  answer(kAlert);
  launch();
  QString dialog;
  ASSERT_TRUE(waitFor([&] {
    const QList<QByteArray> ids =
        desktop
            .run(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), QStringLiteral("^") + kTitle + "$"})
            .trimmed()
            .split('\n');
    for (const QByteArray& id : ids)
      if (QString::fromLatin1(id) != window) dialog = QString::fromLatin1(id);
    return !dialog.isEmpty();
  }));
  const QRect box = desktop.geometry(dialog);
  EXPECT_TRUE(frame.contains(box.center()));  // over the host's window
  EXPECT_LT(box.width(), frame.width());
  desktop.screenshot(path("alert.png"));
  EXPECT_TRUE(output().contains("[KESTROVA][INFO] Alert restriction will display"));

  // The host's window is blocked while the alert is up (a point of its button below the dialog).
  desktop.click(hostButton() + QPoint(0, frame.height() / 4));
  // Escape on the dialog (it has the focus) is its cancel button.
  ASSERT_TRUE(waitFor([&] {
    return desktop.run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed() ==
           dialog.toLatin1();
  }));
  desktop.key(QStringLiteral("Escape"));
  ASSERT_TRUE(waitFor([&] {
    return desktop.findWindow(kTitle) == window &&
           desktop.run(QStringLiteral("xdotool"),
                       {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--name"), QStringLiteral("^") + kTitle + "$"})
                   .trimmed()
                   .split('\n')
                   .size() == 1;
  }));
  EXPECT_FALSE(output().contains("clicked"));
  desktop.click(hostButton());
  ASSERT_TRUE(waitFor([&] { return output().contains("clicked 1"); }));
}

}  // namespace
}  // namespace qt_display
