#include "Backend.hpp"

#include <QApplication>
#include <QEvent>
#include <QWindow>
#include <algorithm>

#include "Core.hpp"
#include "Widgets.hpp"

namespace kestrova::qt {

Backend& Backend::shared() {
  static auto* backend = new Backend();
  return *backend;
}

void Backend::displayDidChange() {
  schedule();
}

void Backend::schedule() {
  // Calls made while one pass is pending add nothing: three model changes in a row lead to one
  // sync().
  if (scheduled_ || detached_ || !qApp) return;
  scheduled_ = true;
  // Queued even on the main thread, so that widgets are not made or dropped inside the event
  // filter or the observer call that asked for it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared first, so that a change arriving during sync() queues another pass instead of
        // being lost.
        scheduled_ = false;
        sync();
      },
      Qt::QueuedConnection);
}

void Backend::attach() {
  detached_ = false;
  core().setObserver(this);
  schedule();
}

void Backend::detach() {
  // Set before anything else: a pass already in Qt's queue then returns without touching the core
  // or the widgets.
  detached_ = true;
  core().setObserver(nullptr);
  if (filtering_ && qApp) qApp->removeEventFilter(this);
  filtering_ = false;
}

Cover* Backend::coverOf(QWidget* window) const {
  auto it = covers_.find(window);
  // The pointer is null once the host window has deleted its child cover, so a new window at the
  // same address gets a new cover.
  return it == covers_.end() ? nullptr : it->second.data();
}

// The host's own visible windows and dialogs (not this backend's alert).
std::vector<QWidget*> Backend::hostWindows() const {
  std::vector<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w == dialog_.data() || dynamic_cast<AlertDialog*>(w)) continue;
    // Compared for equality because popups, tool tips and tool windows have types of their own;
    // they get no cover.
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Window || type == Qt::Dialog) out.push_back(w);
  }
  return out;
}

// The screen stands for the host's active window; it stays where it is while the active
// window is not one of the host's (the alert, another application).
void Backend::choosePrimary(const std::vector<QWidget*>& hosts) {
  QWidget* active = QApplication::activeWindow();
  // An active alert counts as its parent window, so opening it does not move the screen elsewhere.
  if (active && active == dialog_.data()) active = dialog_->parentWidget();
  if (active && std::find(hosts.begin(), hosts.end(), active) != hosts.end()) {
    primary_ = active;
    return;
  }
  if (primary_ && std::find(hosts.begin(), hosts.end(), primary_.data()) != hosts.end()) return;
  primary_ = hosts.empty() ? nullptr : hosts.front();
}

void Backend::sync() {
  if (detached_ || !qApp) return;
  const auto hosts = hostWindows();
  choosePrimary(hosts);
  if (primary_) {
    const QSize size = primary_->size();
    const display::Rect bounds = core().screenBounds();
    if (size.width() > 0 && size.height() > 0 &&
        (bounds.width != size.width() || bounds.height != size.height()))
      core().setScreenSize(size.width(), size.height());
  }
  const auto model = core().windows();
  if (model.empty()) {
    tearDown();
    return;
  }
  // The lines of every text, as every backend shows them.
  const render::ScreenLayout layout = render::layOut(model);
  if (!filtering_) {
    qApp->installEventFilter(this);
    filtering_ = true;
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  }

  std::map<QWidget*, QPointer<Cover>> next;
  for (QWidget* host : hosts) {
    Cover* cover = coverOf(host);
    if (!cover) cover = new Cover(host);
    cover->follow();
    if (host == primary_.data())
      cover->mirror(model, layout);
    else
      cover->fillOnly(model);
    next[host] = cover;
  }
  for (auto& [host, cover] : covers_)
    if (!next.count(host) && cover) cover->deleteLater();
  covers_ = std::move(next);

  syncAlert(model, layout);
  if (!dialog_ && primary_)
    if (Cover* cover = coverOf(primary_)) cover->ensureFocus();
}

void Backend::syncAlert(const std::vector<display::Window>& model,
                        const render::ScreenLayout& layout) {
  const display::Alert* alert = nullptr;
  for (const auto& w : model)
    if (w.alert) alert = &*w.alert;
  if (dialog_ && (!alert || dialog_->alertId() != alert->id)) {
    dialog_->hide();
    dialog_->deleteLater();
    dialog_ = nullptr;
  }
  if (dialog_) {
    // The user went to the window the alert blocks: the alert comes forward with the focus.
    if (QApplication::activeWindow() == dialog_->parentWidget()) {
      dialog_->raise();
      dialog_->activateWindow();
    }
    return;
  }
  if (!alert || !primary_) return;
  const render::AlertLayout* laid = layout.alert(alert->id);
  if (!laid) return;
  dialog_ = new AlertDialog(primary_, *alert, *laid);
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

void Backend::tearDown() {
  if (dialog_) {
    dialog_->hide();
    dialog_->deleteLater();
    dialog_ = nullptr;
  }
  for (auto& [host, cover] : covers_) {
    if (!cover) continue;
    QPointer<QWidget> focus = cover->previousFocus();
    // Asked before hide(), which moves the focus away. The host's earlier widget gets the focus
    // back only if the cover had it.
    const bool hadFocus = cover->isAncestorOf(QApplication::focusWidget()) ||
                          QApplication::focusWidget() == cover.data();
    cover->hide();
    cover->deleteLater();
    if (focus && hadFocus) focus->setFocus(Qt::OtherFocusReason);
  }
  covers_.clear();
  if (filtering_) {
    qApp->removeEventFilter(this);
    filtering_ = false;
  }
}

// Input for a widget of a covered window that is not part of its cover.
bool Backend::isBlocked(QObject* watched) const {
  if (!watched->isWidgetType()) return false;
  auto* w = static_cast<QWidget*>(watched);
  Cover* cover = coverOf(w->window());
  // The host window itself counts as blocked too; windows without a cover, such as the alert, do
  // not.
  return cover && w != cover && !cover->isAncestorOf(w);
}

bool Backend::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
      if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) schedule();
      break;
    case QEvent::Resize:
      if (watched->isWidgetType())
        if (Cover* cover = coverOf(static_cast<QWidget*>(watched))) {
          cover->follow();  // at once, so that no frame shows the host uncovered
          schedule();
        }
      break;
    case QEvent::ChildAdded:
    case QEvent::WindowActivate:
      // A child added to a covered window would lie above the cover until the next pass raises it
      // again.
      if (watched->isWidgetType() && coverOf(static_cast<QWidget*>(watched))) schedule();
      break;
    case QEvent::FocusIn:
      if (isBlocked(watched)) schedule();  // focus goes back to the cover
      break;
    case QEvent::Shortcut:
      return true;  // none of the host's shortcuts while it is covered
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
      if (isBlocked(watched)) return true;
      break;
    default:
      break;
  }
  return false;
}

}  // namespace kestrova::qt
