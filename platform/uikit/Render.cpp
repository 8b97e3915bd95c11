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

// Text wrapped in width, aligned, vertically centred in rect (as a label draws it).
// Text is laid out through one Pango context per picture, made from a font map of its own
// that is released with it (the process-wide default map holds font caches forever).
PangoLayout* newLayout(cairo_t* cr, PangoContext* pc) {
  pango_cairo_update_context(cr, pc);
  return pango_layout_new(pc);
}

double drawText(cairo_t* cr, PangoContext* pc, const std::string& text, const UIFont& font,
                const UIColor& color, const CGRect& rect, NSTextAlignment alignment, int lines,
                bool bold = false, bool centreVertically = true) {
  if (text.empty() || rect.size.width <= 0) return 0;
  PangoLayout* layout = newLayout(cr, pc);
  pango_layout_set_text(layout, text.c_str(), -1);
  FontDescription fd(font, bold);
  pango_layout_set_font_description(layout, fd.fd);
  pango_layout_set_width(layout, static_cast<int>(rect.size.width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, alignment == NSTextAlignmentCenter  ? PANGO_ALIGN_CENTER
                                     : alignment == NSTextAlignmentRight ? PANGO_ALIGN_RIGHT
                                                                         : PANGO_ALIGN_LEFT);
  if (lines > 0) {
    pango_layout_set_height(layout, -lines);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  cairo_save(cr);
  cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_clip(cr);
  const double y = centreVertically ? rect.origin.y + (rect.size.height - h) / 2 : rect.origin.y;
  cairo_move_to(cr, rect.origin.x, y);
  setColor(cr, color);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  return h;
}

double textHeight(cairo_t* cr, PangoContext* pc, const std::string& text, const UIFont& font,
                  double width, bool bold) {
  if (text.empty()) return 0;
  PangoLayout* layout = newLayout(cr, pc);
  pango_layout_set_text(layout, text.c_str(), -1);
  FontDescription fd(font, bold);
  pango_layout_set_font_description(layout, fd.fd);
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return h;
}

UIColor washOf(UIBlurEffectStyle style) {
  switch (style) {
    case UIBlurEffectStyleExtraLight:
      return {0.97, 0.97, 0.97, 0.85};
    case UIBlurEffectStyleDark:
      return {0.11, 0.11, 0.12, 0.72};
    case UIBlurEffectStyleRegular:
      return {0.95, 0.95, 0.96, 0.6};
    case UIBlurEffectStyleProminent:
      return {0.98, 0.98, 0.98, 0.75};
    case UIBlurEffectStyleLight:
      break;
  }
  return {1, 1, 1, 0.7};
}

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
    setColor(cr, washOf(effect->effect()->style));
    cairo_fill(cr);
  }
  if (const auto& bg = v.backgroundColor(); bg && bg->alpha > 0) {
    roundedRect(cr, bounds, radius);
    setColor(cr, *bg);
    cairo_fill(cr);
  }
  if (auto* label = dynamic_cast<UILabel*>(&v)) {
    drawText(cr, pc, label->text(), label->font(), label->textColor(), bounds,
             label->textAlignment(), label->numberOfLines());
  } else if (auto* button = dynamic_cast<UIButton*>(&v)) {
    if (auto title = button->currentTitle()) {
      UIColor color = button->currentTitleColor();
      if (!button->isEnabled()) color.alpha *= 0.35;
      drawText(cr, pc, *title, button->titleLabel()->font(), color, bounds, NSTextAlignmentCenter,
               1);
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

void drawAlert(cairo_t* cr, PangoContext* pc, const UIAlertController& alert,
               const CGRect& window) {
  cairo_rectangle(cr, 0, 0, window.size.width, window.size.height);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
  cairo_fill(cr);

  const double width = std::min(270.0, window.size.width - 32), inset = 16, row = 44;
  const UIFont titleFont = UIFont::systemFontOfSize(17), messageFont = UIFont::systemFontOfSize(13);
  const std::string title = alert.title().value_or(""), message = alert.message().value_or("");
  const double th = textHeight(cr, pc, title, titleFont, width - 2 * inset, true);
  const double mh = textHeight(cr, pc, message, messageFont, width - 2 * inset, false);
  const double textBlock = 20 + th + (th > 0 && mh > 0 ? 4 : 0) + mh + 20;
  const auto& actions = alert.actions();
  const bool sideBySide = actions.size() == 2;
  const double buttons = actions.empty() ? 0 : (sideBySide ? row : row * double(actions.size()));
  const double height = textBlock + buttons;
  const CGRect card =
      CGRectMake((window.size.width - width) / 2, (window.size.height - height) / 2, width, height);

  roundedRect(cr, card, 14);
  cairo_set_source_rgba(cr, 0.97, 0.97, 0.97, 0.96);
  cairo_fill(cr);
  const UIColor black = UIColor::blackColor();
  double y = card.origin.y + 20;
  drawText(cr, pc, title, titleFont, black,
           CGRectMake(card.origin.x + inset, y, width - 2 * inset, th), NSTextAlignmentCenter, 0,
           true, false);
  y += th + (th > 0 && mh > 0 ? 4 : 0);
  drawText(cr, pc, message, messageFont, black,
           CGRectMake(card.origin.x + inset, y, width - 2 * inset, mh), NSTextAlignmentCenter, 0,
           false, false);

  cairo_set_line_width(cr, 0.5);
  const UIColor tint = UIButton::systemTintColor();
  const UIColor red = UIColor::initWithRed(1, 0.23, 0.19, 1);
  // The cancel button goes last when stacked, first when side by side (as the platform lays
  // them out).
  std::vector<std::shared_ptr<UIAlertAction>> order(actions.begin(), actions.end());
  std::stable_partition(order.begin(), order.end(), [&](const auto& a) {
    return sideBySide == (a->style() == UIAlertActionStyleCancel);
  });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& a = *order[i];
    CGRect cell = sideBySide ? CGRectMake(card.origin.x + double(i) * width / 2,
                                          card.origin.y + textBlock, width / 2, row)
                             : CGRectMake(card.origin.x,
                                          card.origin.y + textBlock + double(i) * row, width, row);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
    cairo_move_to(cr, cell.origin.x, cell.origin.y);
    cairo_line_to(cr, cell.origin.x + (sideBySide && i == 1 ? 0 : cell.size.width),
                  cell.origin.y + (sideBySide && i == 1 ? row : 0));
    if (sideBySide && i == 1) {
      cairo_move_to(cr, cell.origin.x - width / 2, cell.origin.y);
      cairo_line_to(cr, cell.origin.x + width / 2, cell.origin.y);
    }
    cairo_stroke(cr);
    UIColor color = a.style() == UIAlertActionStyleDestructive ? red : tint;
    if (!a.isEnabled()) color.alpha *= 0.35;
    drawText(cr, pc, a.title().value_or(""), UIFont::systemFontOfSize(17), color, cell,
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
  std::unique_ptr<PangoFontMap, decltype(&g_object_unref)> fonts(pango_cairo_font_map_new(),
                                                                 g_object_unref);
  std::unique_ptr<PangoContext, decltype(&g_object_unref)> text(
      pango_font_map_create_context(fonts.get()), g_object_unref);
  PangoContext* pc = text.get();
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
