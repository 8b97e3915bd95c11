// A plain Qt Widgets application. It makes no call into Kestrova: linking Kestrova::Qt and
// adding its Info.plist as the resource ":/Info.plist" is all it does. Its identifier and
// version come from the name, domain and version it gives Qt.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kestrova-qt-example"));
  QApplication::setApplicationDisplayName(QStringLiteral("Kestrova Qt Example"));
  QApplication::setOrganizationDomain(QStringLiteral("kestrova.example"));
  QApplication::setApplicationVersion(QStringLiteral("1.4.0"));

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Kestrova Qt Example"));
  auto* quit =
      window.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("&Quit"));
  quit->setShortcut(QKeySequence::Quit);
  QObject::connect(quit, &QAction::triggered, &app, &QApplication::quit);

  auto* central = new QWidget(&window);
  auto* layout = new QVBoxLayout(central);
  auto* heading = new QLabel(QStringLiteral("Notes"), central);
  QFont big = heading->font();
  big.setPointSize(big.pointSize() * 2);
  heading->setFont(big);
  auto* note = new QLineEdit(central);
  note->setPlaceholderText(QStringLiteral("Write something"));
  auto* count = new QLabel(QStringLiteral("Clicked 0 times"), central);
  auto* button = new QPushButton(QStringLiteral("Click me"), central);
  button->setObjectName(QStringLiteral("clickMe"));
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] {
    ++clicks;
    count->setText(QStringLiteral("Clicked %1 times").arg(clicks));
    std::printf("clicked %d\n", clicks);
    std::fflush(stdout);
  });
  // The button takes the rest of the window, so that a click in the window's middle reaches it
  // whatever fonts the machine has.
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  layout->addWidget(heading);
  layout->addWidget(note);
  layout->addWidget(count);
  layout->addWidget(button, 1);
  window.setCentralWidget(central);
  window.resize(480, 640);
  window.show();
  return QApplication::exec();
}
