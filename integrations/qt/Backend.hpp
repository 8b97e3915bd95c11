#pragma once
// The Qt display backend: follows the view model's windows and shows them over the host
// application. Each visible top-level window of the host gets a cover, a child widget that
// fills it (it stays above the window's content with or without a window manager); the
// window the screen stands for (the active one) shows the model's views in real widgets, the
// others the screen's background. An alert is a window-modal dialog of that window. While
// anything is shown, the covered windows take no input. Main thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>

#include "Widgets.hpp"
#include "kestrova/display.hpp"

namespace kestrova::qt {

class Backend final : public QObject, public display::Observer {
 public:
  // Made on first use (on the main thread, once the application exists); never destroyed.
  static Backend& shared();

  void displayDidChange() override;
  // Brings the widgets in line with the model now (also done on Qt's loop after each change).
  void sync();
  // Starts and stops following the model (with the application's life).
  void attach();
  void detach();

  // What is shown, for tests and tools.
  Cover* coverOf(QWidget* window) const;
  AlertDialog* alertDialog() const { return dialog_; }
  QWidget* screenWindow() const { return primary_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Backend() = default;
  void schedule();
  std::vector<QWidget*> hostWindows() const;
  void choosePrimary(const std::vector<QWidget*>& hosts);
  void syncAlert(const std::vector<display::Window>& model, const render::ScreenLayout& layout);
  void tearDown();
  bool isBlocked(QObject* watched) const;

  bool scheduled_ = false;
  bool filtering_ = false;
  bool detached_ = false;
  std::map<QWidget*, QPointer<Cover>> covers_;
  QPointer<QWidget> primary_;
  QPointer<AlertDialog> dialog_;
};

}  // namespace kestrova::qt
