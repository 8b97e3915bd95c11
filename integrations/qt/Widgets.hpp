#pragma once
// The widgets that show the view model: a cover over a host window, and one widget per model
// view (real QLabel and QPushButton for labels and buttons, so that keyboard focus and screen
// readers are Qt's own), placed at the frames the model's layout gave. Texts show the lines of
// the text layout every backend shows (kestrova/render/Layout.hpp), each on its baseline.

#include <QColor>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kestrova/display.hpp"
#include "kestrova/render/Layout.hpp"

namespace kestrova::qt {

QColor toQColor(const display::Color& c);
QFont toQFont(const display::Font& f);

// A laid-out line, in the coordinates of the widget that paints it.
struct ShownLine {
  QString text;
  QRectF frame;  // the layout's box of the line
  double baseline = 0;
  bool operator==(const ShownLine&) const = default;
};
std::vector<ShownLine> shownLines(const render::Text& text, QPointF widgetOrigin);
// Paints the lines in the painter's font and pen, each placed in its box as aligned.
void paintLines(QPainter& painter, const std::vector<ShownLine>& lines, Qt::Alignment alignment);

// A label that shows the laid-out lines (its text is the lines, a line feed between them; its
// accessible name the whole text).
class TextLabel final : public QLabel {
 public:
  explicit TextLabel(QWidget* parent);
  void setLines(const render::Text* text, QPointF widgetOrigin, const QString& accessible,
                Qt::Alignment alignment);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<ShownLine> lines_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
};

// A plain model view: its background (and a blur's wash) with rounded corners.
class ViewWidget final : public QWidget {
 public:
  explicit ViewWidget(QWidget* parent);
  void setLook(std::optional<QColor> background, std::optional<QColor> wash, double radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> background_, wash_;
  double radius_ = 0;
};

// A model button: a tap goes back to the model; Enter and Space press it; host shortcuts are
// kept from firing while it has focus. It draws itself as the model styles it (a rounded
// background, its title, a focus ring), without a style sheet: those cost a style pass each.
class ButtonWidget final : public QPushButton {
 public:
  ButtonWidget(QWidget* parent, std::uintptr_t id);
  std::uintptr_t id() const { return id_; }
  void setLook(const display::View& view, const render::Text* title, QPointF origin);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::uintptr_t id_;
  QColor background_, foreground_;
  double radius_ = 0;
  std::vector<ShownLine> lines_;
};

// A push button of the alert: the style's button, the title's laid-out lines on it.
class LinesButton final : public QPushButton {
 public:
  explicit LinesButton(QWidget* parent);
  void setLines(std::vector<ShownLine> lines) { lines_ = std::move(lines); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<ShownLine> lines_;
};

// Fills a host window, above its content, and takes every input that reaches it.
class Cover final : public QWidget {
 public:
  explicit Cover(QWidget* host);
  // Shows the model's windows in widgets (the window the screen stands for).
  void mirror(const std::vector<display::Window>& model, const render::ScreenLayout& layout);
  // Shows only the screen's background (another window of the host).
  void fillOnly(const std::vector<display::Window>& model);
  void follow();  // the host's size, on top
  // Focus on the first button (or the cover) when it is not inside already.
  void ensureFocus();
  // The model view's widget, or nullptr.
  QWidget* widgetFor(std::uintptr_t id) const;
  const std::vector<QPointer<ButtonWidget>>& buttons() const { return buttons_; }
  QWidget* previousFocus() const { return previousFocus_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  struct Entry {
    QPointer<QWidget> widget;
    display::ViewKind kind;
  };
  QWidget* place(const display::View& view, QWidget* parent, QPoint parentOrigin,
                 const render::ScreenLayout& layout,
                 std::unordered_map<std::uintptr_t, Entry>& next);
  void setFill(const std::vector<display::Window>& model);
  void clearMirror();

  std::unordered_map<std::uintptr_t, Entry> widgets_;
  std::vector<QPointer<ButtonWidget>> buttons_;
  std::optional<QColor> fill_;
  QPointer<QWidget> previousFocus_;
};

// The alert: a window-modal dialog of the host window whose buttons run the alert's actions,
// as large as the laid-out card, its texts and buttons at the card's frames. Escape and the
// window's close button do what the cancel button does, and nothing when there is none.
class AlertDialog final : public QDialog {
 public:
  AlertDialog(QWidget* parent, const display::Alert& alert, const render::AlertLayout& layout);
  std::uintptr_t alertId() const { return alertId_; }
  void reject() override;

 private:
  std::uintptr_t alertId_;
  std::optional<std::size_t> cancelIndex_;
};

}  // namespace kestrova::qt
