#include "platform/uikit/Render.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include "platform/uikit/UIAlertController.hpp"
#include "platform/uikit/UIApplication.hpp"
#include "platform/uikit/UIButton.hpp"
#include "platform/uikit/UILabel.hpp"
#include "platform/uikit/UIScreen.hpp"
#include "platform/uikit/UIVisualEffectView.hpp"
#include "platform/uikit/UIWindow.hpp"

namespace platform {

namespace {

constexpr double kMaxPixels = 8192;

void setColor(cairo_t* cr, const UIColor& c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

void roundedRect(cairo_t* cr, const CGRect& r, double radius) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  radius = std::clamp(radius, 0.0, std::min(w, h) / 2);
  if (radius <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

bool contains(const std::string& s, const char* what) {
  return s.find(what) != std::string::npos;
}

struct FontDescription {
  PangoFontDescription* fd;
  explicit FontDescription(const UIFont& font, bool bold = false)
      : fd(pango_font_description_new()) {
    const std::string family =
        font.isSystemFont || (font.familyName.empty() && font.fontName.empty())
            ? std::string("Sans")
            : (font.familyName.empty() ? font.fontName : font.familyName);
    pango_font_description_set_family(fd, family.c_str());
    const double size = font.pointSize > 0 && std::isfinite(font.pointSize) ? font.pointSize : 17;
    pango_font_description_set_absolute_size(fd, std::min(size, 1000.0) * PANGO_SCALE);
    if (bold || contains(font.fontName, "Bold"))
      pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
    if (contains(font.fontName, "Italic") || contains(font.fontName, "Oblique"))
      pango_font_description_set_style(fd, PANGO_STYLE_ITALIC);
  }
  ~FontDescription() { pango_font_description_free(fd); }
  FontDescription(const FontDescription&) = delete;
  FontDescription& operator=(const FontDescription&) = delete;
};

// Text is laid out through one Pango context per picture, made from a font map of its own
// that is released with it (the process-wide default map holds font caches forever).
struct TextContext {
  std::unique_ptr<PangoFontMap, decltype(&g_object_unref)> fonts{pango_cairo_font_map_new(),
                                                                 g_object_unref};
  std::unique_ptr<PangoContext, decltype(&g_object_unref)> context{
      pango_font_map_create_context(fonts.get()), g_object_unref};
};

// A text laid out as a label shows it: wrapped to the box's width, as many whole lines as the
// box's height holds (at most maxLines when that is above 0, at least one), and an ellipsis at
// the end of the last line when the text goes on beyond it. Only the bounded prefix is laid out.
class LaidOutText {
 public:
  LaidOutText(PangoContext* pc, const BoundedText& bounded, const UIFont& font, bool bold,
              CGSize box, int maxLines, NSTextAlignment alignment)
      : layout_(pango_layout_new(pc)), fd_(font, bold) {
    pango_layout_set_font_description(layout_, fd_.fd);
    pango_layout_set_width(layout_, static_cast<int>(std::max(box.width, 0.0) * PANGO_SCALE));
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout_, alignment == NSTextAlignmentCenter  ? PANGO_ALIGN_CENTER
                                        : alignment == NSTextAlignmentRight ? PANGO_ALIGN_RIGHT
                                                                            : PANGO_ALIGN_LEFT);
    const double boxHeight = std::isfinite(box.height) ? std::clamp(box.height, 0.0, 1e6) : 0;
    // The lines the box holds, from the font's line height; Pango then keeps each paragraph to
    // that many and ellipsizes the last.
    int lines = std::max(1, static_cast<int>(std::floor(boxHeight / lineHeight() + 1e-6)));
    if (maxLines > 0) lines = std::min(lines, maxLines);
    text_ = textToLayOut(bounded);
    cut_ = bounded.cut;
    setText(text_, lines);
    // Several paragraphs (or lines taller than the font's, from a fallback font) can still make
    // more than fits: keep the whole lines that do, and end the last with an ellipsis.
    int keep = std::min(count(), lines);
    while (keep > 1 && bottomOf(keep - 1) > boxHeight * PANGO_SCALE + PANGO_SCALE / 2)
      --keep;
    if (keep < count() || keepsRest(keep)) endWithEllipsis(keep);
  }
  ~LaidOutText() { g_object_unref(layout_); }
  LaidOutText(const LaidOutText&) = delete;
  LaidOutText& operator=(const LaidOutText&) = delete;

  PangoLayout* layout() const { return layout_; }
  int lines() const { return count(); }
  bool truncated() const { return cut_ || pango_layout_is_ellipsized(layout_); }
  // Logical height in points.
  double height() const {
    int w = 0, h = 0;
    pango_layout_get_size(layout_, &w, &h);
    return double(h) / PANGO_SCALE;
  }

 private:
  double lineHeight() const {
    PangoLayout* probe = pango_layout_copy(layout_);
    pango_layout_set_text(probe, "Ag", -1);
    int w = 0, h = 0;
    pango_layout_get_size(probe, &w, &h);
    g_object_unref(probe);
    return h > 0 ? double(h) / PANGO_SCALE : 1;
  }
  void setText(const std::string& text, int lines) {
    pango_layout_set_height(layout_, -lines);
    PangoAttrList* pieces = longRunPieces(text);
    pango_layout_set_attributes(layout_, pieces);
    if (pieces) pango_attr_list_unref(pieces);
    pango_layout_set_text(layout_, text.c_str(), -1);
  }
  // Pango shapes a run of text that has nowhere to break again for every line it fills, so a
  // 40,000-character word costs lines x length. Cut into pieces of kPiece characters that
  // Pango shapes one by one (an attribute that differs between neighbours, a rise of 0 or
  // 1/1024 point, which no pixel shows), it costs its length once. Only runs longer than
  // kLongRun characters without white space are cut, between whole characters.
  static PangoAttrList* longRunPieces(const std::string& text) {
    constexpr std::size_t kLongRun = 128, kPiece = 64;
    PangoAttrList* list = nullptr;
    std::size_t runStart = 0, runChars = 0;
    auto flush = [&](std::size_t end) {
      if (runChars <= kLongRun) return;
      if (!list) list = pango_attr_list_new();
      std::size_t start = runStart, chars = 0;
      int parity = 0;
      for (std::size_t i = runStart; i <= end; ++i) {
        const bool lead = i == end || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (!lead) continue;
        if (i == end || (chars >= kPiece && !joinsPrevious(text, i))) {
          PangoAttribute* rise = pango_attr_rise_new(parity);
          rise->start_index = static_cast<guint>(start);
          rise->end_index = static_cast<guint>(i);
          pango_attr_list_insert(list, rise);
          parity ^= 1;
          start = i;
          chars = 0;
        }
        ++chars;
      }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        flush(i);
        runStart = i + 1;
        runChars = 0;
      } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++runChars;
      }
    }
    flush(text.size());
    return list;
  }
  // Whether the character at byte i is drawn together with the one before it (a mark, a
  // joiner, or what follows a joiner): a cut there would split one glyph.
  static bool joinsPrevious(const std::string& text, std::size_t i) {
    constexpr gunichar kJoiner = 0x200D;
    const gunichar c = g_utf8_get_char_validated(text.c_str() + i, -1);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    if (g_unichar_ismark(c) || c == kJoiner) return true;
    const char* before = g_utf8_find_prev_char(text.c_str(), text.c_str() + i);
    return before && g_utf8_get_char_validated(before, -1) == kJoiner;
  }
  int count() const { return pango_layout_get_line_count(layout_); }
  // The bottom of line index, in Pango units.
  int bottomOf(int index) const {
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    int bottom = 0;
    for (int i = 0;; ++i) {
      int y0 = 0, y1 = 0;
      pango_layout_iter_get_line_yrange(it, &y0, &y1);
      bottom = y1;
      if (i == index || !pango_layout_iter_next_line(it)) break;
    }
    pango_layout_iter_free(it);
    return bottom;
  }
  // The end (a byte index) of what the first n lines show.
  std::size_t endOf(int n) const {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, n - 1);
    return line ? static_cast<std::size_t>(line->start_index + line->length) : 0;
  }
  std::size_t startOf(int n) const {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, n - 1);
    return line ? static_cast<std::size_t>(line->start_index) : 0;
  }
  // Whether text other than white space follows the first n lines without Pango having
  // ellipsized them (a later paragraph was left out).
  bool keepsRest(int n) const {
    if (pango_layout_is_ellipsized(layout_)) return false;
    const char* text = pango_layout_get_text(layout_);
    for (std::size_t i = endOf(n); text[i] != '\0'; ++i)
      if (text[i] != '\n' && text[i] != '\r' && text[i] != ' ' && text[i] != '\t') return true;
    return false;
  }
  // Lays out what the first n lines show, followed by an ellipsis, in n lines: the longest such
  // text whose ellipsis still fits on the last line (found by halving).
  void endWithEllipsis(int n) {
    const std::string whole = pango_layout_get_text(layout_);
    std::size_t low = startOf(n), high = endOf(n);
    auto attempt = [&](std::size_t end) {
      std::string t = whole.substr(0, end);
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.pop_back();
      t += "\u2026";
      setText(t, n + 1);
      return count() <= n;
    };
    cut_ = true;
    if (attempt(high)) return;
    while (high - low > 1) {  // attempt(low) holds: the last line's start, then the ellipsis
      std::size_t mid = low + (high - low) / 2;
      while (mid > low && (static_cast<unsigned char>(whole[mid]) & 0xC0) == 0x80)
        --mid;  // whole characters only
      if (mid == low) break;
      if (attempt(mid))
        low = mid;
      else
        high = mid;
    }
    attempt(low);
  }

  PangoLayout* layout_;
  FontDescription fd_;
  std::string text_;
  bool cut_ = false;
};

// Draws text in rect as a label does: centred vertically (or from the top), never clipped, so no
// glyph is ever cut (a box lower than one line lets that line stand out of it).
double drawText(cairo_t* cr, PangoContext* pc, const BoundedText& text, const UIFont& font,
                const UIColor& color, const CGRect& rect, NSTextAlignment alignment, int lines,
                bool bold = false, bool centreVertically = true) {
  if (text.text.empty() || rect.size.width <= 0) return 0;
  pango_cairo_update_context(cr, pc);
  LaidOutText laid(pc, text, font, bold, rect.size, lines, alignment);
  const double h = laid.height();
  cairo_save(cr);
  const double y = centreVertically ? rect.origin.y + (rect.size.height - h) / 2 : rect.origin.y;
  cairo_move_to(cr, rect.origin.x, y);
  setColor(cr, color);
  pango_cairo_show_layout(cr, laid.layout());
  cairo_restore(cr);
  return h;
}

// The alert's card, laid out for a window: as wide as the platform's (270 points, less on a
// narrow screen), its title and message sharing what the screen's height leaves them, its
// buttons side by side when there are two, else stacked.
struct AlertGeometry {
  static constexpr double kWidth = 270, kInset = 16, kRow = 44, kMargin = 24, kPad = 20, kGap = 4;
  static constexpr double kTitleSize = 17, kMessageSize = 13, kButtonInset = 8;
  double width = 0, textWidth = 0, titleBox = 0, messageBox = 0;
  bool sideBySide = false;
  double buttons = 0;

  AlertGeometry(CGSize window, std::size_t actions) {
    width = std::max(0.0, std::min(kWidth, window.width - 32));
    textWidth = std::max(0.0, width - 2 * kInset);
    sideBySide = actions == 2;
    buttons = actions == 0 ? 0 : (sideBySide ? kRow : kRow * double(actions));
    const double room = window.height - 2 * kMargin - buttons - 2 * kPad;
    titleBox = std::max(0.0, room);
    messageBox = titleBox;
  }
  double buttonWidth() const {
    return std::max(0.0, (sideBySide ? width / 2 : width) - 2 * kButtonInset);
  }
};

void drawView(cairo_t* cr, PangoContext* pc, UIView& v, int depth) {
  if (v.isHidden() || v.alpha() < 0.01 || depth > 64) return;
  const CGRect f = v.frame();
  const CGRect bounds = v.bounds();
  cairo_save(cr);
  cairo_translate(cr, f.origin.x, f.origin.y);
  const bool translucent = v.alpha() < 1;
  if (translucent) cairo_push_group(cr);

  const double radius = v.layer().cornerRadius();
  if (auto* effect = dynamic_cast<UIVisualEffectView*>(&v); effect && effect->effect()) {
    roundedRect(cr, bounds, radius);
    setColor(cr, blurWashColor(effect->effect()->style));
    cairo_fill(cr);
  }
  if (const auto& bg = v.backgroundColor(); bg && bg->alpha > 0) {
    roundedRect(cr, bounds, radius);
    setColor(cr, *bg);
    cairo_fill(cr);
  }
  if (auto* label = dynamic_cast<UILabel*>(&v)) {
    drawText(cr, pc, label->displayedText(), label->font(), label->textColor(), bounds,
             label->textAlignment(), label->numberOfLines());
  } else if (auto* button = dynamic_cast<UIButton*>(&v)) {
    if (button->currentTitle()) {
      UIColor color = button->currentTitleColor();
      if (!button->isEnabled()) color.alpha *= 0.35;
      drawText(cr, pc, button->displayedTitle(), button->titleLabel()->font(), color,
               button->titleRect(), NSTextAlignmentCenter, button->titleLabel()->numberOfLines());
    }
  }
  if (v.clipsToBounds()) {
    roundedRect(cr, bounds, radius);
    cairo_clip(cr);
  }
  for (const auto& sub : v.subviews())
    drawView(cr, pc, *sub, depth + 1);

  if (translucent) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, v.alpha());
  }
  cairo_restore(cr);
}

// The alert's texts laid out in its card: the title first, the message in what is left.
struct AlertText {
  std::optional<LaidOutText> title, message;
  double titleHeight = 0, messageHeight = 0;
  AlertText(PangoContext* pc, const AlertGeometry& g, const std::string& titleText,
            const std::string& messageText) {
    const UIFont titleFont = UIFont::systemFontOfSize(AlertGeometry::kTitleSize);
    const UIFont messageFont = UIFont::systemFontOfSize(AlertGeometry::kMessageSize);
    double room = g.titleBox;
    if (!titleText.empty()) {
      const CGSize box{g.textWidth, room};
      title.emplace(pc, boundedText(titleText, titleFont, box), titleFont, true, box, 0,
                    NSTextAlignmentCenter);
      titleHeight = title->height();
      room = std::max(0.0, room - titleHeight - AlertGeometry::kGap);
    }
    if (!messageText.empty() && (room > 0 || titleText.empty())) {
      const CGSize box{g.textWidth, room};
      message.emplace(pc, boundedText(messageText, messageFont, box), messageFont, false, box, 0,
                      NSTextAlignmentCenter);
      messageHeight = message->height();
    }
  }
  double block() const {
    return 2 * AlertGeometry::kPad + titleHeight + messageHeight +
           (titleHeight > 0 && messageHeight > 0 ? AlertGeometry::kGap : 0);
  }
};

// A line one device pixel wide from (x0, y0) to (x1, y1), horizontal or vertical, set on the
// pixel grid so that it is one even line at any scale.
void hairline(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  auto centre = [](double d) { return std::floor(d) + 0.5; };
  if (y0 == y1) {
    y0 = y1 = centre(y0);
    x0 = std::round(x0);
    x1 = std::round(x1);
  } else {
    x0 = x1 = centre(x0);
    y0 = std::round(y0);
    y1 = std::round(y1);
  }
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void drawAlert(cairo_t* cr, PangoContext* pc, const UIAlertController& alert,
               const CGRect& window) {
  cairo_rectangle(cr, 0, 0, window.size.width, window.size.height);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
  cairo_fill(cr);

  const auto& actions = alert.actions();
  const AlertGeometry g(window.size, actions.size());
  pango_cairo_update_context(cr, pc);
  const AlertText texts(pc, g, alert.title().value_or(""), alert.message().value_or(""));
  const double textBlock = texts.block();
  const double height = textBlock + g.buttons;
  const CGRect card = CGRectMake((window.size.width - g.width) / 2,
                                 (window.size.height - height) / 2, g.width, height);

  roundedRect(cr, card, 14);
  cairo_set_source_rgba(cr, 0.97, 0.97, 0.97, 1);
  cairo_fill(cr);
  const UIColor black = UIColor::blackColor();
  const double x = card.origin.x + AlertGeometry::kInset;
  double y = card.origin.y + AlertGeometry::kPad;
  for (const auto* laid : {&texts.title, &texts.message}) {
    if (!*laid) continue;
    cairo_move_to(cr, x, y);
    setColor(cr, black);
    pango_cairo_show_layout(cr, (*laid)->layout());
    y += (*laid)->height() + AlertGeometry::kGap;
  }

  const UIColor tint = UIButton::systemTintColor();
  const UIColor red = UIColor::initWithRed(1, 0.23, 0.19, 1);
  // The cancel button goes last when stacked, first when side by side (as the platform lays
  // them out).
  std::vector<std::shared_ptr<UIAlertAction>> order(actions.begin(), actions.end());
  std::stable_partition(order.begin(), order.end(), [&](const auto& a) {
    return g.sideBySide == (a->style() == UIAlertActionStyleCancel);
  });
  const double top = card.origin.y + textBlock;
  cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
  if (!order.empty()) hairline(cr, card.origin.x, top, card.origin.x + g.width, top);
  if (g.sideBySide)
    hairline(cr, card.origin.x + g.width / 2, top, card.origin.x + g.width / 2, top + g.buttons);
  for (std::size_t i = 1; i < order.size() && !g.sideBySide; ++i) {
    const double at = top + double(i) * AlertGeometry::kRow;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
    hairline(cr, card.origin.x, at, card.origin.x + g.width, at);
  }
  const UIFont buttonFont = UIFont::systemFontOfSize(17);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& a = *order[i];
    const CGRect cell = g.sideBySide
                            ? CGRectMake(card.origin.x + double(i) * g.width / 2, top, g.width / 2,
                                         AlertGeometry::kRow)
                            : CGRectMake(card.origin.x, top + double(i) * AlertGeometry::kRow,
                                         g.width, AlertGeometry::kRow);
    const CGRect inside = CGRectMake(cell.origin.x + AlertGeometry::kButtonInset, cell.origin.y,
                                     g.buttonWidth(), cell.size.height);
    UIColor color = a.style() == UIAlertActionStyleDestructive ? red : tint;
    if (!a.isEnabled()) color.alpha *= 0.35;
    const std::string title = a.title().value_or("");
    drawText(cr, pc, boundedText(title, buttonFont, inside.size), buttonFont, color, inside,
             NSTextAlignmentCenter, 1, a.style() == UIAlertActionStyleCancel);
  }
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<std::string> renderScreenPNG(double scale, std::string* error) {
  const CGRect screen = UIScreen::mainScreen().bounds();
  const double w = std::ceil(screen.size.width * scale), h = std::ceil(screen.size.height * scale);
  if (!(scale > 0) || !(w >= 1) || !(h >= 1) || w > kMaxPixels || h > kMaxPixels) {
    if (error) *error = "screen size or scale out of range";
    return std::nullopt;
  }
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h)),
      cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()),
                                                             cairo_destroy);
  cairo_t* cr = context.get();
  TextContext text;
  PangoContext* pc = text.context.get();
  cairo_scale(cr, scale, scale);
  // What lies behind every window: the home screen's plain backdrop.
  cairo_set_source_rgb(cr, 0.90, 0.90, 0.92);
  cairo_paint(cr);

  for (const auto& window : UIApplication::sharedApplication().windows()) {
    window->layoutIfNeeded();
    const CGRect f = window->frame();
    cairo_save(cr);
    cairo_rectangle(cr, f.origin.x, f.origin.y, f.size.width, f.size.height);
    cairo_clip(cr);
    drawView(cr, pc, *window, 0);
    cairo_translate(cr, f.origin.x, f.origin.y);
    const auto& root = window->rootViewController();
    for (auto vc = root ? root->presentedViewController() : nullptr; vc;
         vc = vc->presentedViewController()) {
      if (auto* alert = dynamic_cast<UIAlertController*>(vc.get()))
        drawAlert(cr, pc, *alert, f);
      else
        drawView(cr, pc, *vc->view(), 0);
    }
    cairo_restore(cr);
  }

  std::string png;
  cairo_surface_flush(surface.get());
  if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png) != CAIRO_STATUS_SUCCESS) {
    if (error) *error = "PNG encoding failed";
    return std::nullopt;
  }
  return png;
}

namespace {

// The fit functions lay out through one context per thread, kept for the thread's life: a tool
// or a service asks about many texts, and a new font map loads its fonts again each time.
PangoContext* fitContext() {
  static thread_local TextContext text;
  return text.context.get();
}

}  // namespace

TextFit fitLabel(const UILabel& label) {
  LaidOutText laid(fitContext(), label.displayedText(), label.font(), false, label.bounds().size,
                   label.numberOfLines(), label.textAlignment());
  return {laid.lines(), laid.truncated()};
}

TextFit fitButtonTitle(const UIButton& button) {
  const auto& titleLabel = *button.titleLabel();
  LaidOutText laid(fitContext(), button.displayedTitle(), titleLabel.font(), false,
                   button.titleRect().size, titleLabel.numberOfLines(), NSTextAlignmentCenter);
  return {laid.lines(), laid.truncated()};
}

AlertFit fitAlert(const UIAlertController& alert, CGSize window) {
  PangoContext* pc = fitContext();
  const AlertGeometry g(window, alert.actions().size());
  const AlertText texts(pc, g, alert.title().value_or(""), alert.message().value_or(""));
  AlertFit fit;
  if (texts.title) fit.title = {texts.title->lines(), texts.title->truncated()};
  if (texts.message) fit.message = {texts.message->lines(), texts.message->truncated()};
  // A message with no room left at all is not shown.
  if (!texts.message && !alert.message().value_or("").empty()) fit.message = {0, true};
  const UIFont buttonFont = UIFont::systemFontOfSize(17);
  const CGSize inside{g.buttonWidth(), AlertGeometry::kRow};
  for (const auto& a : alert.actions()) {
    const std::string title = a->title().value_or("");
    LaidOutText laid(pc, boundedText(title, buttonFont, inside), buttonFont,
                     a->style() == UIAlertActionStyleCancel, inside, 1, NSTextAlignmentCenter);
    fit.actions.push_back({laid.lines(), laid.truncated()});
  }
  return fit;
}

bool renderScreenToPNG(const std::filesystem::path& path, double scale, std::string* error) {
  auto png = renderScreenPNG(scale, error);
  if (!png) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace platform
