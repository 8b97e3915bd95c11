// Kestrova::Qt in a real QApplication on Qt's offscreen platform: nothing is called, the
// library starts with the application, checks in on activation and shows its restriction in
// real widgets over the host window.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QShortcut>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <cmath>
#include <memory>

#include "Fixture.hpp"
#include "kestrova/display.hpp"

namespace qt_tests {
namespace {

// Rounds the two edges and takes the size as their difference, so rectangles that share an edge in
// the model still share it in whole pixels. With x 10.4 and width 20.3 the edges become 10 and 31,
// a width of 21, where rounding the width by itself would give 20.
QRect rounded(const kestrova::display::Rect& r) {
  const auto x0 = std::lround(r.x), y0 = std::lround(r.y);
  return QRect(int(x0), int(y0), int(std::lround(r.x + r.width) - x0),
               int(std::lround(r.y + r.height) - y0));
}

// Accepts a null cover, so a waitFor predicate can poll for a widget before the cover exists. The
// search goes through all descendants, not just direct children.
QWidget* child(QWidget* cover, const char* name) {
  return cover ? cover->findChild<QWidget*>(QLatin1String(name)) : nullptr;
}

// An absent interface gives an empty string, which fails the caller's comparison instead of
// crashing the test.
QString accessibleName(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a ? a->text(QAccessible::Name) : QString();
}

// Each model view's widget sits where the model's layout put it.
void expectFramesMatch(QWidget* cover, const kestrova::display::View& v, int& compared) {
  // A hidden or unnamed view is skipped itself, but the loop below still visits its subviews.
  if (!v.identifier.empty() && !v.hidden) {
    QWidget* w = child(cover, v.identifier.c_str());
    EXPECT_NE(w, nullptr) << v.identifier;
    // EXPECT_NE lets the function go on after a failure, hence the check before the dereference. A
    // missing widget also leaves the count short.
    if (w) {
      // The widget's position is mapped up to the cover, while v.frame is used as it stands at
      // every depth, with no parent offset added. The comparison therefore relies on nested frames
      // being in the cover's coordinates.
      EXPECT_EQ(QRect(w->mapTo(cover, QPoint(0, 0)), w->size()), rounded(v.frame)) << v.identifier;
      ++compared;
    }
  }
  for (const auto& sub : v.subviews)
    expectFramesMatch(cover, sub, compared);
}

// Starts each test with the restriction screen already up over an active host window.
class Screen : public QtHost {
 protected:
  void SetUp() override {
    QtHost::SetUp();
    // The base SetUp writes an answer that is not frozen, so this one must come after it, and
    // before showHost, whose activation causes the check-in.
    answer(kScreen);
    showHost();
    // Waits for a button rather than the cover, since a cover can be up with its background alone,
    // as it is on an inactive window.
    ASSERT_TRUE(waitFor([&] { return child(cover(), "cancelButton") != nullptr; }));
  }
};

TEST_F(QtHost, StartsWithTheApplicationAndChecksInWithTheBundleFromItsResources) {
  showHost();
  ASSERT_TRUE(waitFor([&] { return checkIns().size() == 1; }));
  const QJsonObject c = checkIns()[0];
  EXPECT_EQ(c["developer_key"].toString(), "qt-test-key");  // from :/Info.plist
  // Missing from it: taken from QCoreApplication.
  EXPECT_EQ(c["app_bundle_id"].toString(), "example.kestrova.qt-tests");
  // The version comes from the fixture's setApplicationVersion call.
  EXPECT_EQ(c["app_version"].toString(), "2.0.1");
  EXPECT_EQ(c["app_name"].toString(), "Qt Tests");
  // The fixture points XDG_STATE_HOME at the state folder in dir. The subfolder is the bundle
  // identifier: the domain kestrova.example reversed, then the application name qt-tests.
  EXPECT_TRUE(QDir(dir.filePath("state/example.kestrova.qt-tests")).exists());
}

TEST_F(QtHost, SendsTheIconNamedByTheBundleFromTheResources) {
  answer(R"({"frozen":false,"needs_app_icon":true})");
  showHost();
  // The resource AppIcon60x60@2x.png beside :/Info.plist: 60 points at 2x, once written.
  QFileInfoList icons;
  // A file may be listed before its content is complete. An image that fails to load has no size
  // of 120 by 120, so the predicate simply polls again.
  ASSERT_TRUE(waitFor([&] {
    icons = QDir(dir.filePath("record/icons")).entryInfoList(QDir::Files);
    return icons.size() == 1 && QImage(icons[0].filePath()).size() == QSize(120, 120);
  }));
}

TEST_F(QtHost, EachActivationChecksInOnce) {
  showHost();
  ASSERT_TRUE(waitFor([&] { return checkIns().size() == 1; }));
  // Each check-in is awaited before the next activation, so the counts 1, 2 and 3 can each be tied
  // to one activation.
  reactivate();
  ASSERT_TRUE(waitFor([&] { return checkIns().size() == 2; }));
  reactivate();
  ASSERT_TRUE(waitFor([&] { return checkIns().size() == 3; }));
}

TEST_F(QtHost, TheAnswerIsHandledOnQtsLoopInTheMainThread) {
  answer(kScreen);
  showHost();
  // Only Qt's loop runs here: the outcome, the decision and the screen come through it.
  ASSERT_TRUE(waitFor([&] { return cover() != nullptr; }));
  // A widget belongs to the thread that created it, so this shows where the answer was handled,
  // not just where it is read.
  EXPECT_EQ(cover()->thread(), QThread::currentThread());
  EXPECT_EQ(QThread::currentThread(), app->thread());
}

TEST_F(Screen, CoversTheHostWindowAndFollowsItsSize) {
  EXPECT_EQ(cover()->geometry(), host->rect());
  EXPECT_TRUE(cover()->isVisible());
  // The library's screen is the host window, not the display: the bounds equal the window's size.
  const auto bounds = kestrova::display::screenBounds();
  EXPECT_EQ(QSize(int(bounds.width), int(bounds.height)), host->size());

  host->resize(700, 500);
  // The button is looked up on every poll, so the test holds whether a resize moves the widget or
  // replaces it. For 700 by 500 the expected rectangle is x 24, y 410, width 652, height 50.
  ASSERT_TRUE(waitFor([&] {
    QWidget* cancel = child(cover(), "cancelButton");
    return cover()->size() == QSize(700, 500) && cancel &&
           cancel->geometry() == QRect(24, 500 - 40 - 50, 700 - 48, 50);
  }));
  const auto resized = kestrova::display::screenBounds();
  EXPECT_EQ(QSize(int(resized.width), int(resized.height)), QSize(700, 500));
  // Covers the whole window: the content's root fills it.
  QWidget* root = cover()->childAt(350, 499);
  // childAt returns null where no visible child holds the point. (350, 499) is in the cover's
  // bottom row, well below the cancel button, which ends at y 460.
  ASSERT_NE(root, nullptr);
  EXPECT_NE(root, static_cast<QWidget*>(cover()));
}

TEST_F(Screen, WidgetsSitAtTheModelsLayoutAndShowItsStyle) {
  int compared = 0;
  for (const auto& w : kestrova::display::windows())
    expectFramesMatch(cover(), w.view, compared);
  // Without this count the loop would pass even if the model had no named views to compare.
  EXPECT_EQ(compared, 4);  // title, message, action, cancel (the blur view is hidden)

  auto* title = qobject_cast<QLabel*>(child(cover(), "titleLabel"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Update required");
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  // The service names the font DejaVuSans-Bold; the label must carry it as a family plus a bold
  // flag, with the size string "28" as pixels.
  EXPECT_EQ(title->font().family(), "DejaVu Sans");
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(title->font().pixelSize(), 28);

  // The pixels agree with the headless renderer's: the same colours at the same places.
  const QImage shot = cover()->grab().toImage();
  EXPECT_EQ(shot.pixelColor(5, 5), QColor("#1E3A5F"));
  QWidget* action = child(cover(), "actionButton");
  // Samples 14 pixels in from the left edge, beyond the corner radius of 12, at half the button's
  // height.
  EXPECT_EQ(shot.pixelColor(action->x() + 14, action->y() + action->height() / 2),
            QColor("#F5B700"));
}

TEST_F(Screen, TheHostTakesNoInputUnderneath) {
  int shortcuts = 0;
  // The shortcut belongs to the host window, so it would fire from the keyboard if the cover let
  // the key through. It works again at the end, which shows that the earlier zero was the cover's
  // doing.
  QShortcut shortcut(QKeySequence(Qt::CTRL | Qt::Key_K), host.get());
  QObject::connect(&shortcut, &QShortcut::activated, [&] { ++shortcuts; });

  // QTest hands the click to the button itself, not to whatever lies on top, so hiding the button
  // under the cover is not enough to keep the count at 0.
  QTest::mouseClick(hostButton, Qt::LeftButton);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
  note->setFocus();
  // The predicate never holds, so this just runs Qt's loop for 50 ms to let any late effect show
  // before the checks.
  waitFor([] { return false; }, 50);
  EXPECT_EQ(hostClicks, 0);
  EXPECT_EQ(shortcuts, 0);
  EXPECT_FALSE(note->hasFocus());
  EXPECT_TRUE(cover()->isAncestorOf(QApplication::focusWidget()));

  QTest::mouseClick(static_cast<QPushButton*>(child(cover(), "cancelButton")), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return cover() == nullptr; }));
  EXPECT_TRUE(note->hasFocus());  // focus goes back where it was
  QTest::keyClick(note, Qt::Key_K, Qt::ControlModifier);
  QTest::mouseClick(hostButton, Qt::LeftButton);
  EXPECT_EQ(hostClicks, 1);
  EXPECT_EQ(shortcuts, 1);
}

TEST_F(Screen, TabMovesBetweenTheButtonsAndEnterPressesTheFocusedOne) {
  QWidget* action = child(cover(), "actionButton");
  QWidget* cancel = child(cover(), "cancelButton");
  // The action button takes the focus first; the key presses below depend on that starting point.
  ASSERT_TRUE(waitFor([&] { return action->hasFocus(); }));
  QTest::keyClick(action, Qt::Key_Tab);
  EXPECT_TRUE(cancel->hasFocus());
  QTest::keyClick(cancel, Qt::Key_Tab);
  EXPECT_TRUE(action->hasFocus());  // never into the host underneath
  QTest::keyClick(action, Qt::Key_Backtab);
  EXPECT_TRUE(cancel->hasFocus());

  QTest::keyClick(cancel, Qt::Key_Escape);  // no button stands for it
  waitFor([] { return false; }, 50);
  EXPECT_NE(cover(), nullptr);

  // Escape left the focus on the cancel button, so one Tab wraps round to the action.
  QTest::keyClick(cancel, Qt::Key_Tab);
  QTest::keyClick(action, Qt::Key_Return);  // the action: opens the target, stays
  ASSERT_TRUE(waitFor([&] { return opener.urls.size() == 1; }));
  EXPECT_EQ(opener.urls[0], QUrl("https://example.com/app"));
  EXPECT_NE(cover(), nullptr);

  QTest::keyClick(action, Qt::Key_Tab);
  QTest::keyClick(cancel, Qt::Key_Enter);
  ASSERT_TRUE(waitFor([&] { return cover() == nullptr; }));
  // Shown again on the next activation.
  reactivate();
  // Cancelling did not change the service's answer, so the next check-in brings the screen back.
  // The button is looked up anew because the earlier pointers belong to the cover that went away.
  ASSERT_TRUE(waitFor([&] { return child(cover(), "cancelButton") != nullptr; }));
}

TEST_F(Screen, ScreenReadersGetEachTextAndButton) {
  EXPECT_EQ(accessibleName(child(cover(), "titleLabel")), "Update required");
  EXPECT_EQ(accessibleName(child(cover(), "messageLabel")), "Please update to continue.");
  EXPECT_EQ(accessibleName(child(cover(), "actionButton")), "Update now");
  EXPECT_EQ(accessibleName(child(cover(), "cancelButton")), "Not now");
  QAccessibleInterface* button =
      QAccessible::queryAccessibleInterface(child(cover(), "cancelButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::Button);
  // The cover itself takes the title's text as its accessible name.
  EXPECT_EQ(accessibleName(cover()), "Update required");
}

TEST_F(QtHost, TheAlertIsAWindowModalDialogWhoseButtonsRunItsActions) {
  answer(kAlert);
  showHost();
  ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
  auto* dialog = static_cast<QDialog*>(alert());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->parentWidget(), host.get());
  EXPECT_EQ(accessibleName(dialog->findChild<QWidget*>("alertTitle")), "Update available");
  EXPECT_EQ(accessibleName(dialog->findChild<QWidget*>("alertMessage")),
            "A newer version is ready.");
  // The names are numbered in button order: 0 is the action, 1 the cancel button.
  auto* update = dialog->findChild<QPushButton*>("alertAction0");
  auto* later = dialog->findChild<QPushButton*>("alertAction1");
  ASSERT_NE(update, nullptr);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(update->text(), "Update");
  EXPECT_EQ(later->text(), "Later");
  EXPECT_EQ(accessibleName(later), "Later");

  QTest::mouseClick(later, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return alert() == nullptr && cover() == nullptr; }));
  EXPECT_TRUE(opener.urls.empty());

  // The answer is still kAlert, so each activation raises the alert again, and its buttons must be
  // fetched again from alert().
  reactivate();
  ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
  QTest::keyClick(alert(), Qt::Key_Escape);  // what the cancel button does
  ASSERT_TRUE(waitFor([&] { return alert() == nullptr; }));

  reactivate();
  ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
  QTest::mouseClick(alert()->findChild<QPushButton*>("alertAction0"), Qt::LeftButton);
  // On an alert the action closes the dialog as well as opening the target, unlike on the full
  // screen, where the cover stays. The single URL also shows that Escape opened nothing.
  ASSERT_TRUE(waitFor([&] { return alert() == nullptr && opener.urls.size() == 1; }));
  EXPECT_EQ(opener.urls[0], QUrl("https://example.com/app"));
  QTest::mouseClick(hostButton, Qt::LeftButton);
  EXPECT_EQ(hostClicks, 1);
}

TEST_F(QtHost, EscapeDoesNothingOnAnAlertWithoutACancelButton) {
  answer(R"({"frozen":true,"ui":{"type":"popup","title":{"text":"Stop"},
             "action_button":{"title":{"text":"OK"}}}})");
  showHost();
  ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
  QTest::keyClick(alert(), Qt::Key_Escape);
  // Asks the dialog to close as a window manager would, a second way out besides Escape that must
  // be refused.
  alert()->close();
  waitFor([] { return false; }, 50);
  // alert() returns visible dialogs only, so a dialog that was merely hidden would fail here too.
  ASSERT_NE(alert(), nullptr);
  QTest::mouseClick(alert()->findChild<QPushButton*>("alertAction0"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return alert() == nullptr; }));
}

TEST_F(Screen, TheApplicationEndsWhileTheScreenIsUp) {
  // Widgets must not outlive the QApplication, so the host goes first, taking its child cover
  // along. TearDown resets both pointers again, which does nothing once they are empty.
  host.reset();
  app.reset();  // no crash, no leak, nothing runs after it
  SUCCEED();
}

}  // namespace
}  // namespace qt_tests

namespace qt_tests {
namespace {

TEST_F(QtHost, EveryWindowIsCoveredAndTheScreenFollowsTheActiveOne) {
  answer(kScreen);
  showHost();
  QMainWindow other;
  other.setWindowTitle(QStringLiteral("Other"));
  other.resize(300, 400);
  other.show();
  // The same search as cover(), for a window of the test's choosing.
  auto coverOf = [](QWidget* w) {
    return w->findChild<QWidget*>(QStringLiteral("kestrova-cover"), Qt::FindDirectChildrenOnly);
  };
  // The window the user works in shows the screen; the other one its background only.
  auto screenOn = [&](QWidget* active, QWidget* inactive) {
    return coverOf(active) && coverOf(inactive) && child(coverOf(active), "cancelButton") &&
           !child(coverOf(inactive), "cancelButton") &&
           coverOf(inactive)->geometry() == inactive->rect();
  };
  host->windowHandle()->requestActivate();
  ASSERT_TRUE(waitFor([&] { return screenOn(host.get(), &other); }));
  other.windowHandle()->requestActivate();
  ASSERT_TRUE(waitFor([&] { return screenOn(&other, host.get()); }));
  const auto bounds = kestrova::display::screenBounds();
  // The bounds now follow the active window, 300 by 400, not the host's 480 by 640.
  EXPECT_EQ(QSize(int(bounds.width), int(bounds.height)), QSize(300, 400));
  QTest::mouseClick(static_cast<QPushButton*>(child(coverOf(&other), "cancelButton")),
                    Qt::LeftButton);
  // Cancelling on one window has to uncover both.
  ASSERT_TRUE(waitFor([&] { return !coverOf(&other) && !cover(); }));
}

class HiDPI : public QtHost {
 protected:
  // Qt reads the scale factor while the QApplication is being built, which the base SetUp does, so
  // the variable must be set before that call.
  void SetUp() override {
    ::setenv("QT_SCALE_FACTOR", "2", 1);
    QtHost::SetUp();
  }
};

TEST_F(HiDPI, TheScreenIsLaidOutInPointsAndDrawnAtTheScaleFactor) {
  answer(kScreen);
  showHost(QSize(400, 600));
  ASSERT_TRUE(waitFor([&] { return child(cover(), "cancelButton") != nullptr; }));
  const auto bounds = kestrova::display::screenBounds();
  // The bounds stay at 400 by 600 points; they do not double to device pixels.
  EXPECT_EQ(QSize(int(bounds.width), int(bounds.height)), QSize(400, 600));
  int compared = 0;
  for (const auto& w : kestrova::display::windows())
    expectFramesMatch(cover(), w.view, compared);
  EXPECT_EQ(compared, 4);
  // Drawn at two device pixels per point.
  EXPECT_EQ(cover()->devicePixelRatioF(), 2.0);
  EXPECT_EQ(child(cover(), "titleLabel")->devicePixelRatioF(), 2.0);
}

}  // namespace
}  // namespace qt_tests

namespace qt_tests {
namespace {

TEST_F(QtHost, AHugeTextFromTheServiceIsLaidOutOnlyAsFarAsItsBoxShows) {
  const std::string word(300000, 'W');
  answer(R"({"frozen":true,"ui":{"type":"view","title":{"text":")" + word +
         R"("},"message":{"text":")" + word +
         R"("},"cancel_button":{"title":{"text":"Not now"}}}})");
  showHost();
  ASSERT_TRUE(waitFor([&] { return child(cover(), "cancelButton") != nullptr; }));
  auto* title = qobject_cast<QLabel*>(child(cover(), "titleLabel"));
  ASSERT_NE(title, nullptr);
  // The bound includes the ellipsis, which is part of the label's text, against 300000 characters
  // sent.
  EXPECT_LE(title->text().size(), 8193);
  EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));  // cut, with an ellipsis
}

}  // namespace
}  // namespace qt_tests

namespace qt_tests {
namespace {

TEST_F(QtHost, ATouchOnTheScreenGoesToItsButtonsAndNeverToTheHost) {
  answer(kScreen);
  showHost();
  ASSERT_TRUE(waitFor([&] { return child(cover(), "cancelButton") != nullptr; }));
  const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());  // the test's own
  QPointingDevice* touch = device.get();
  QWindow* window = host->windowHandle();
  // The touch is sent to the window, so the point is mapped into its coordinates and Qt picks the
  // widget that receives it, unlike the direct clicks in the other tests.
  const QPoint onHostButton = hostButton->mapTo(host.get(), hostButton->rect().center());
  // The temporary sequence sends its events when it is destroyed at the end of the statement, so
  // press and release arrive as two separate events.
  QTest::touchEvent(window, touch).press(0, onHostButton, window);
  QTest::touchEvent(window, touch).release(0, onHostButton, window);
  QWidget* cancel = child(cover(), "cancelButton");
  const QPoint onCancel = cancel->mapTo(host.get(), cancel->rect().center());
  QTest::touchEvent(window, touch).press(0, onCancel, window);
  QTest::touchEvent(window, touch).release(0, onCancel, window);
  ASSERT_TRUE(waitFor([&] { return cover() == nullptr; }));
  EXPECT_EQ(hostClicks, 0);
}

}  // namespace
}  // namespace qt_tests
