#include "Widgets.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <cmath>

#include "Core.hpp"

namespace kestrova::qt {

namespace {

int channel(double v) {
  // Values that are not finite become 0, since rounding them to an integer has no defined result;
  // the others are clamped, so 0.5 gives 128 and 1.7 gives 255.
  return static_cast<int>(std::lround(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0) * 255));
}

// Edges rounded one by one, so that neighbouring views meet as they do in the model.
QRect pixelRect(const display::Rect& r) {
  // Two views 10.4 wide at x 0 and 10.4 get the edges 0, 10 and 21, so they are 10 and 11 pixels
  // wide and touch. Rounding the widths instead would end the second at 20.
  const auto x0 = std::lround(r.x), y0 = std::lround(r.y);
  const auto x1 = std::lround(r.x + r.width), y1 = std::lround(r.y + r.height);
  return QRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
               static_cast<int>(y1 - y0));
}

Qt::Alignment horizontal(display::Alignment a) {
  switch (a) {
    case display::Alignment::center:
      return Qt::AlignHCenter;
    case display::Alignment::right:
      return Qt::AlignRight;
    case display::Alignment::justified:
      return Qt::AlignJustify;
    case display::Alignment::left:
    case display::Alignment::natural:
      break;
  }
  return Qt::AlignLeft;
}

void setOpacity(QWidget* w, double alpha) {
  // The effect exists only below full opacity, because it makes Qt draw the widget through an
  // offscreen pixmap. It covers the children too, so a view at 0.5 inside another at 0.5 shows at
  // 0.25.
  if (alpha < 1) {
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
      effect = new QGraphicsOpacityEffect(w);
      w->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(alpha, 0.0));
  } else if (w->graphicsEffect()) {
    w->setGraphicsEffect(nullptr);
  }
}

void paintRounded(QPainter& p, const QRectF& r, double radius, const QColor& c) {
  if (c.alpha() == 0) return;
  // A radius of 100 on an 80 by 20 rectangle becomes 10, which gives round ends; a negative one
  // becomes 0 and takes the plain fill.
  radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  if (radius <= 0) {
    p.fillRect(r, c);
    return;
  }
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, c);
}

// The colour behind the screen's content: its first opaque view, or a blur's wash.
std::optional<QColor> backgroundOf(const display::View& v, int depth = 0) {
  // Looks at the root and two levels below it; a hidden view rules out its whole subtree.
  if (v.hidden || depth > 2) return std::nullopt;
  if (v.background && v.background->alpha > 0) {
    QColor c = toQColor(*v.background);
    // A background alpha of 0.8 in a view at 0.5 gives 0.4. The alpha of the views around it is
    // not counted.
    c.setAlphaF(c.alphaF() * static_cast<float>(std::clamp(v.alpha, 0.0, 1.0)));
    return c;
  }
  if (v.wash) return toQColor(*v.wash);
  for (const auto& sub : v.subviews)
    if (auto c = backgroundOf(sub, depth + 1)) return c;
  return std::nullopt;
}

QString plainTitle(const std::string& text) {
  // No mnemonic: an "&" in a title from the service is shown as it is.
  return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

QColor toQColor(const display::Color& c) {
  return QColor(channel(c.red), channel(c.green), channel(c.blue), channel(c.alpha));
}

QFont toQFont(const display::Font& f) {
  QFont font(f.system || f.family.empty() ? QStringLiteral("Sans")
                                          : QString::fromStdString(f.family));
  // Zero, negative and non-finite sizes fall back to 17. The lower bound of 1 below matters for a
  // size such as 0.3, which rounds to 0, a pixel size Qt refuses.
  const double size = f.size > 0 && std::isfinite(f.size) ? std::min(f.size, 1000.0) : 17;
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  font.setBold(f.bold);
  font.setItalic(f.italic);
  return font;
}

std::vector<ShownLine> shownLines(const render::Text& text, QPointF o) {
  std::vector<ShownLine> out;
  out.reserve(text.lines.size());
  for (const auto& l : text.lines)
    out.push_back({QString::fromStdString(l.text),
                   QRectF(l.frame.x - o.x(), l.frame.y - o.y(), l.frame.width, l.frame.height),
                   l.baseline - o.y()});
  return out;
}

void paintLines(QPainter& p, const std::vector<ShownLine>& lines, Qt::Alignment alignment) {
  const QFontMetricsF metrics(p.font());
  for (const auto& l : lines) {
    if (l.text.isEmpty()) continue;
    // The layout's box holds the line as laid out; Qt's glyphs are placed in it as aligned.
    const double width = metrics.horizontalAdvance(l.text);
    double x = l.frame.left();
    if (alignment & Qt::AlignHCenter)
      x = l.frame.center().x() - width / 2;
    else if (alignment & Qt::AlignRight)
      x = l.frame.right() - width;
    p.drawText(QPointF(x, l.baseline), l.text);
  }
}

TextLabel::TextLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);  // text from the service is never markup
}

void TextLabel::setLines(const render::Text* text, QPointF origin, const QString& accessible,
                         Qt::Alignment alignment) {
  const QString shown = text ? QString::fromStdString(text->joined()) : QString();
  if (QLabel::text() != shown) setText(shown);
  if (accessibleName() != accessible) setAccessibleName(accessible);
  setWordWrap(false);
  setAlignment(alignment | Qt::AlignVCenter);
  auto lines = text ? shownLines(*text, origin) : std::vector<ShownLine>();
  if (lines == lines_ && alignment == alignment_) return;
  lines_ = std::move(lines);
  alignment_ = alignment;
  update();
}

void TextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  paintLines(p, lines_, alignment_);
}

LinesButton::LinesButton(QWidget* parent) : QPushButton(parent) {}

void LinesButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();  // the style draws the button, the lines are the layout's
  p.drawControl(QStyle::CE_PushButton, option);
  p.setFont(font());
  p.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  paintLines(p, lines_, Qt::AlignHCenter);
}

ViewWidget::ViewWidget(QWidget* parent) : QWidget(parent) {}

void ViewWidget::setLook(std::optional<QColor> background, std::optional<QColor> wash,
                         double radius) {
  // Each pass sets the look again, so an equal one has to return here to avoid a repaint.
  if (background == background_ && wash == wash_ && radius == radius_) return;
  background_ = background;
  wash_ = wash;
  radius_ = radius;
  update();
}

void ViewWidget::paintEvent(QPaintEvent*) {
  if (!background_ && !wash_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The wash lies beneath the background, so an opaque background hides it.
  if (wash_) paintRounded(p, rect(), radius_, *wash_);
  if (background_) paintRounded(p, rect(), radius_, *background_);
}

ButtonWidget::ButtonWidget(QWidget* parent, std::uintptr_t id) : QPushButton(parent), id_(id) {
  setFocusPolicy(Qt::StrongFocus);
  // In a host window that is a QDialog, an auto-default button could become the one that Enter
  // presses from elsewhere in the dialog.
  setAutoDefault(false);
  setFlat(true);
  connect(this, &QPushButton::clicked, this, [this] { core().tap(id_); });
}

void ButtonWidget::setLook(const display::View& v, const render::Text* laid, QPointF origin) {
  const QString title = plainTitle(laid ? laid->joined() : v.text);
  if (auto lines = laid ? shownLines(*laid, origin) : std::vector<ShownLine>(); lines != lines_) {
    lines_ = std::move(lines);
    update();
  }
  if (text() != title) setText(title);
  const QString name = QString::fromStdString(v.text);
  if (accessibleName() != name) setAccessibleName(name);
  setEnabled(v.enabled);
  const QFont f = toQFont(v.font);
  if (font() != f) setFont(f);
  QColor fg = toQColor(v.textColor);
  if (!v.enabled) fg.setAlphaF(fg.alphaF() * 0.35f);
  const QColor bg = v.background ? toQColor(*v.background) : QColor(0, 0, 0, 0);
  const double radius = std::max(0.0, v.cornerRadius);
  if (fg != foreground_ || bg != background_ || radius != radius_) {
    foreground_ = fg;
    background_ = bg;
    radius_ = radius;
    update();
  }
}

void ButtonWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  QColor fill = background_;
  if (isDown())
    fill = fill.alpha() > 0
               ? fill.darker(120)
               : QColor(foreground_.red(), foreground_.green(), foreground_.blue(), 40);
  paintRounded(p, r, radius_, fill);
  p.setPen(foreground_);
  p.setFont(font());
  paintLines(p, lines_, Qt::AlignHCenter);
  if (hasFocus()) {  // a ring inside the edge, in the title's colour
    QPen ring(foreground_.alpha() > 0
                  ? QColor(foreground_.red(), foreground_.green(), foreground_.blue())
                  : palette().color(QPalette::Highlight),
              2);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    const double inset = 2;
    const double ringRadius =
        std::max(0.0, std::min(radius_, std::min(r.width(), r.height()) / 2) - inset);
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), ringRadius, ringRadius);
  }
}

bool ButtonWidget::event(QEvent* e) {
  if (e->type() == QEvent::ShortcutOverride) {
    e->accept();  // the key comes here as a key press, not as one of the host's shortcuts
    return true;
  }
  return QPushButton::event(e);
}

// Enter clicks here whatever window the button is in; Space is left to QPushButton, which clicks
// when the key is released.
void ButtonWidget::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      e->accept();
      if (isEnabled()) click();
      return;
    case Qt::Key_Escape:
      e->accept();  // no button stands for it on the screen
      return;
    default:
      QPushButton::keyPressEvent(e);
  }
}

// The host's focus widget is noted before the cover can take the focus; Backend::tearDown()
// returns the focus to it.
Cover::Cover(QWidget* host) : QWidget(host), previousFocus_(host->focusWidget()) {
  setObjectName(QStringLiteral("kestrova-cover"));
  // Touches come as the mouse events Qt makes of them: a button takes its tap, the cover the
  // rest.
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::StrongFocus);
  follow();
  // A child added to a window that is already visible stays hidden until it is shown explicitly.
  show();
}

void Cover::follow() {
  if (auto* host = parentWidget()) {
    if (geometry() != host->rect()) setGeometry(host->rect());
    // Raised even when the geometry is unchanged, because the host may have added or raised
    // children since the last call.
    raise();
  }
}

void Cover::paintEvent(QPaintEvent*) {
  // Without a fill nothing is painted, and the host's content shows through although its input
  // stays blocked.
  if (!fill_) return;
  QPainter p(this);
  p.fillRect(rect(), *fill_);
}

bool Cover::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::ContextMenu:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      // Runs first because it turns Tab into focusNextPrevChild(). The default handlers may ignore
      // the event, so accept() has to follow, or Qt would pass it on to the parent.
      QWidget::event(e);
      e->accept();  // nothing reaches the host's window underneath
      return true;
    case QEvent::ShortcutOverride:
      e->accept();
      return true;
    default:
      return QWidget::event(e);
  }
}

// Tab pressed in a button also ends up here, as QWidget hands the request up to its parent.
// Returning true in every case keeps the focus from moving on to the host's widgets.
bool Cover::focusNextPrevChild(bool next) {
  std::vector<QWidget*> order;
  // The order is that of the model's walk. A button inside a hidden view is in the list as well,
  // so visibility is checked up to the cover.
  for (const auto& b : buttons_)
    if (b && b->isVisibleTo(this) && b->isEnabled()) order.push_back(b);
  if (order.empty()) {
    setFocus(Qt::TabFocusReason);
    return true;
  }
  auto it = std::find(order.begin(), order.end(), QApplication::focusWidget());
  std::size_t i = 0;
  if (it != order.end()) {
    const auto at = static_cast<std::size_t>(it - order.begin());
    // Wraps at both ends: with three buttons, forward from index 2 gives 0 and back from 0 gives
    // (0 + 3 - 1) % 3 = 2. Adding the size first keeps the unsigned index from going below zero.
    i = next ? (at + 1) % order.size() : (at + order.size() - 1) % order.size();
  } else if (!next) {
    i = order.size() - 1;
  }
  order[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void Cover::ensureFocus() {
  // The window's own focus widget, which is remembered while the window is inactive; the
  // application's would be null or in another window then.
  QWidget* focus = window()->focusWidget();
  if (focus && (focus == this || isAncestorOf(focus)) && focus->isVisible() && focus->isEnabled())
    return;
  for (const auto& b : buttons_)
    if (b && b->isVisibleTo(this) && b->isEnabled()) {
      b->setFocus(Qt::OtherFocusReason);
      return;
    }
  setFocus(Qt::OtherFocusReason);
}

QWidget* Cover::widgetFor(std::uintptr_t id) const {
  auto it = widgets_.find(id);
  // Null for an unknown id and also for a widget Qt has already deleted.
  return it == widgets_.end() ? nullptr : it->second.widget.data();
}

void Cover::setFill(const std::vector<display::Window>& model) {
  std::optional<QColor> fill;
  // A later window's colour replaces an earlier one's; a window without any background leaves it
  // as it is.
  for (const auto& w : model)
    if (auto c = backgroundOf(w.view)) fill = c;
  if (fill != fill_) {
    fill_ = fill;
    update();
  }
}

void Cover::clearMirror() {
  // Deletion is deferred because one of these widgets may still be handling an event. A child that
  // goes with its parent first is no problem: its own deferred deletion is dropped.
  for (auto& [id, entry] : widgets_)
    if (entry.widget) entry.widget->deleteLater();
  widgets_.clear();
  buttons_.clear();
}

void Cover::fillOnly(const std::vector<display::Window>& model) {
  clearMirror();
  setFill(model);
  setAccessibleName(QString());
}

void Cover::mirror(const std::vector<display::Window>& model, const render::ScreenLayout& layout) {
  setFill(model);
  std::unordered_map<std::uintptr_t, Entry> next;
  buttons_.clear();
  QString name;
  for (const auto& w : model) {
    QWidget* layer = place(w.view, this, QPoint(0, 0), layout, next);
    for (const auto& v : w.presentedViews)
      if (QWidget* top = place(v, layer ? layer : this, QPoint(0, 0), layout, next)) top->raise();
  }
  for (auto& [id, entry] : widgets_)
    if (!next.count(id) && entry.widget) entry.widget->deleteLater();
  widgets_ = std::move(next);
  // The screen's title names the cover for screen readers.
  for (const auto& [id, entry] : widgets_)
    if (auto* label = qobject_cast<QLabel*>(entry.widget.data());
        label && label->objectName() == QLatin1String("titleLabel") && label->isVisibleTo(this))
      name = label->accessibleName();
  if (accessibleName() != name) setAccessibleName(name);
}

QWidget* Cover::place(const display::View& v, QWidget* parent, QPoint parentOrigin,
                      const render::ScreenLayout& layout,
                      std::unordered_map<std::uintptr_t, Entry>& next) {
  QWidget* w = nullptr;
  if (auto it = widgets_.find(v.id); it != widgets_.end() && it->second.kind == v.kind)
    w = it->second.widget;
  if (!w) {
    switch (v.kind) {
      case display::ViewKind::label:
        w = new TextLabel(parent);
        break;
      case display::ViewKind::button:
        w = new ButtonWidget(parent, v.id);
        break;
      case display::ViewKind::view:
      case display::ViewKind::blur:
        w = new ViewWidget(parent);
        break;
    }
  } else if (w->parentWidget() != parent) {
    w->setParent(parent);
  }
  next[v.id] = {w, v.kind};
  const QString name = QString::fromStdString(v.identifier);
  if (w->objectName() != name) w->setObjectName(name);

  const QRect abs = pixelRect(v.frame);
  const QRect geometry = abs.translated(-parentOrigin);
  if (w->geometry() != geometry) w->setGeometry(geometry);

  switch (v.kind) {
    case display::ViewKind::label: {
      auto* label = static_cast<TextLabel*>(w);
      label->setLines(layout.text(v.id), QPointF(abs.topLeft()), QString::fromStdString(v.text),
                      horizontal(v.alignment));
      const QFont f = toQFont(v.font);
      if (label->font() != f) label->setFont(f);
      QPalette pal = label->palette();
      pal.setColor(QPalette::WindowText, toQColor(v.textColor));
      if (v.background) pal.setColor(QPalette::Window, toQColor(*v.background));
      label->setPalette(pal);
      label->setAutoFillBackground(v.background && v.background->alpha > 0);
      break;
    }
    case display::ViewKind::button: {
      auto* button = static_cast<ButtonWidget*>(w);
      button->setLook(v, layout.text(v.id), QPointF(abs.topLeft()));
      if (!v.hidden) buttons_.push_back(button);
      break;
    }
    case display::ViewKind::view:
    case display::ViewKind::blur: {
      std::optional<QColor> bg, wash;
      if (v.background && v.background->alpha > 0) bg = toQColor(*v.background);
      if (v.wash) wash = toQColor(*v.wash);
      static_cast<ViewWidget*>(w)->setLook(bg, wash, v.cornerRadius);
      break;
    }
  }
  setOpacity(w, v.alpha);
  w->setVisible(!v.hidden);
  w->raise();  // siblings stack in the model's order
  for (const auto& sub : v.subviews)
    place(sub, w, abs.topLeft(), layout, next);
  return w;
}

AlertDialog::AlertDialog(QWidget* parent, const display::Alert& alert,
                         const render::AlertLayout& layout)
    : QDialog(parent), alertId_(alert.id) {
  setObjectName(QStringLiteral("kestrova-alert"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QGuiApplication::applicationDisplayName());
  const QString title = QString::fromStdString(alert.title.value_or(""));
  const QString message = QString::fromStdString(alert.message.value_or(""));
  setAccessibleName(title);
  setAccessibleDescription(message);
  // The card's frames, in the dialog.
  const QPointF card(layout.card.x, layout.card.y);
  auto local = [&](const display::Rect& r) {
    return pixelRect({r.x - card.x(), r.y - card.y(), r.width, r.height});
  };
  setFixedSize(std::max(1, static_cast<int>(std::lround(layout.card.width))),
               std::max(1, static_cast<int>(std::lround(layout.card.height))));

  auto label = [&](const std::optional<render::Text>& laid, const QString& text, const char* name,
                   bool bold) {
    auto* l = new TextLabel(this);
    l->setObjectName(QLatin1String(name));
    QFont f = l->font();
    if (laid) f = toQFont(laid->font);
    f.setBold(bold);
    l->setFont(f);
    if (laid) {
      const QRect frame = local(laid->frame);
      l->setGeometry(frame);
      l->setLines(&*laid, QPointF(card) + QPointF(frame.topLeft()), text, Qt::AlignHCenter);
    } else {
      l->setLines(nullptr, QPointF(), text, Qt::AlignHCenter);
    }
    l->setVisible(laid && !text.isEmpty());
  };
  label(layout.title, title, "alertTitle", true);
  label(layout.message, message, "alertMessage", false);

  QPushButton* first = nullptr;
  for (const auto& laid : layout.buttons) {
    const std::size_t i = laid.action;
    if (i >= alert.actions.size()) continue;
    const auto& a = alert.actions[i];
    auto* b = new LinesButton(this);
    b->setText(plainTitle(laid.title.joined()));
    b->setAccessibleName(QString::fromStdString(a.title));
    QFont f = toQFont(laid.title.font);
    b->setFont(f);
    b->setEnabled(a.enabled);
    const QRect frame = local(laid.frame);
    b->setGeometry(frame);
    b->setLines(shownLines(laid.title, QPointF(card) + QPointF(frame.topLeft())));
    b->setObjectName(QStringLiteral("alertAction%1").arg(i));
    b->setAutoDefault(true);
    if (a.style == display::ActionStyle::cancel) cancelIndex_ = i;
    if (!first && a.enabled && a.style != display::ActionStyle::cancel) first = b;
    const std::uintptr_t id = alertId_;
    connect(b, &QPushButton::clicked, this, [id, i] { core().tapAlertAction(id, i); });
  }
  if (first) {
    first->setDefault(true);
    first->setFocus();
  }
}

void AlertDialog::reject() {
  // Escape or the close button: the cancel button's action, and nothing when there is none.
  if (cancelIndex_) core().tapAlertAction(alertId_, *cancelIndex_);
}

}  // namespace kestrova::qt
