// A host that links Kestrova::Qt and nothing else of Kestrova, for the loading tests. It shows a
// window and prints whether a libkestrova.so is in the process at the window's first frame and
// once the library has had its turn to start (an event posted after the first frame, below the
// lowest priority), then quits with status 0: the host ran on either way.

#include <link.h>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {

bool coreInProcess() {
  return ::dl_iterate_phdr(
             [](dl_phdr_info* info, std::size_t, void*) {
               const char* slash = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
               return slash && std::strncmp(slash + 1, "libkestrova.so", 14) == 0 ? 1 : 0;
             },
             nullptr) != 0;
}

const char* state() {
  return coreInProcess() ? "loaded" : "absent";
}

struct Window final : QWidget {
  bool painted = false;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Paint && !painted) {
      painted = true;
      std::printf("first frame: %s\n", state());
      QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority - 1);
    } else if (e->type() == QEvent::User) {
      std::printf("after start: %s\n", state());
      QCoreApplication::quit();
      return true;
    }
    return QWidget::event(e);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window window;
  window.resize(200, 100);
  window.show();
  QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(3); });  // never painted
  const int status = QApplication::exec();
  std::fflush(stdout);
  return status;
}
