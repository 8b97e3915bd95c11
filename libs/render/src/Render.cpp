/*
 * Paints a set of windows, already laid out, into an in-memory cairo image and encodes it as PNG
 * bytes. The scale sits in the cairo matrix, so the drawing code works in unscaled screen units;
 * hairline steps out of it to reach whole device pixels. View trees are walked from back to front,
 * while line positions and alert boxes come from the layout, looked up by id. The painting helpers
 * share one cairo context, so a change of clip, matrix or colour outlasts a call unless it is
 * wrapped in save and restore.
 */
#include "kestrova/render/Render.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

namespace kestrova::render {

namespace {

using display::Color;
using display::Rect;
using display::View;

// Limit for each side in device pixels, after scaling. At four bytes a pixel, the largest picture
// takes 8192 * 8192 * 4 bytes, or 256 MiB.
constexpr double kMaxPixels = 8192;

void setColor(cairo_t* cr, const Color& c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

// Only adds the outline to the path; the caller fills it or clips to it. The radius is held to
// half the shorter side, so a 100 by 20 box asked for 30 gets 10 and has round ends.
void roundedRect(cairo_t* cr, const Rect& r, double radius) {
  const double x = r.x, y = r.y, w = r.width, h = r.height;
  radius = std::clamp(radius, 0.0, std::min(w, h) / 2);
  if (radius <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Drawing text can leave a current point behind, as cairo_save does not cover the path. Without
  // a new sub-path the first arc would be joined to that point by a stray line. The straight sides
  // come from cairo joining each arc to the next.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Glyphs are drawn through one Pango context per picture, made from a font map of its own that
// is released with it (the process-wide default map holds font caches forever). Metrics are
// not hinted, as the layout's are not.
struct TextContext {
  // Declared before the context, since members are initialised in order and the context is made
  // from this map.
  std::unique_ptr<PangoFontMap, decltype(&g_object_unref)> fonts{pango_cairo_font_map_new(),
                                                                 g_object_unref};
  std::unique_ptr<PangoContext, decltype(&g_object_unref)> context{
      pango_font_map_create_context(fonts.get()), g_object_unref};
  TextContext() {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context.get(), FALSE);
  }
};

// Owns the Pango description and frees it, hence no copying: two owners would free it twice.
struct FontDescription {
  PangoFontDescription* fd = pango_font_description_new();
  explicit FontDescription(const display::Font& font) {
    const std::string family =
        font.system || font.family.empty() ? std::string("Sans") : font.family;
    pango_font_description_set_family(fd, family.c_str());
    // A zero, negative, infinite or NaN size falls back to 17.
    const double size = font.size > 0 && std::isfinite(font.size) ? font.size : 17;
    // Absolute sizes are in Pango units and are not converted by a font resolution: 17 becomes 17
    // * 1024 = 17408.
    pango_font_description_set_absolute_size(fd, std::min(size, 1000.0) * PANGO_SCALE);
    if (font.bold) pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
    if (font.italic) pango_font_description_set_style(fd, PANGO_STYLE_ITALIC);
  }
  ~FontDescription() { pango_font_description_free(fd); }
  FontDescription(const FontDescription&) = delete;
  FontDescription& operator=(const FontDescription&) = delete;
};

// Draws the text's lines where the layout put them, each on its baseline. Never clipped, so no
// glyph is ever cut (a box lower than one line lets that line stand out of it).
void drawText(cairo_t* cr, PangoContext* pc, const Text& text, const Color& color) {
  if (text.frame.width <= 0) return;
  FontDescription fd(text.font);
  // One layout serves every line in turn. It gets no width, so Pango does not wrap again what the
  // layout already broke into lines.
  std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_layout_new(pc),
                                                                 g_object_unref);
  pango_layout_set_font_description(layout.get(), fd.fd);
  cairo_save(cr);
  setColor(cr, color);
  for (const auto& line : text.lines) {
    if (line.text.empty()) continue;
    pango_layout_set_text(layout.get(), line.text.c_str(), -1);
    // Pango draws from the layout's top edge, so the line is raised by Pango's own baseline. With
    // line.baseline 40 and a Pango baseline of 15.5, drawing starts at y 24.5.
    const double baseline = double(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
    cairo_move_to(cr, line.frame.x, line.baseline - baseline);
    pango_cairo_show_layout(cr, layout.get());
  }
  cairo_restore(cr);
}

struct Painter {
  cairo_t* cr;
  PangoContext* pc;
  const ScreenLayout& layout;

  // Paints a view, then its subviews over it. Nothing is translated between levels, so a subview's
  // frame is in the same coordinates as its parent's. A hidden or nearly transparent view takes
  // its whole subtree with it, and the depth limit bounds the recursion.
  void view(const View& v, int depth) {
    if (v.hidden || v.alpha < 0.01 || depth > 64) return;
    cairo_save(cr);
    const bool translucent = v.alpha < 1;
    // The subtree is painted opaque into a group and faded once as a whole. Fading each part by
    // itself would let a view show through the subviews that cover it.
    if (translucent) cairo_push_group(cr);
    if (v.wash) {
      roundedRect(cr, v.frame, v.cornerRadius);
      setColor(cr, *v.wash);
      cairo_fill(cr);
    }
    if (v.background && v.background->alpha > 0) {
      roundedRect(cr, v.frame, v.cornerRadius);
      setColor(cr, *v.background);
      cairo_fill(cr);
    }
    if (const Text* text = layout.text(v.id)) {
      Color color = v.textColor;
      if (v.kind == display::ViewKind::button && !v.enabled) color.alpha *= 0.35;
      drawText(cr, pc, *text, color);
    }
    // Clipping starts after the view's own fill and text, so it cuts the subviews only.
    if (v.clips) {
      roundedRect(cr, v.frame, v.cornerRadius);
      cairo_clip(cr);
    }
    for (const auto& sub : v.subviews)
      view(sub, depth + 1);
    if (translucent) {
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, v.alpha);
    }
    // Drops the clip as well, so the next sibling is not cut by it.
    cairo_restore(cr);
  }

  // A line one device pixel wide from (x0, y0) to (x1, y1), horizontal or vertical, set on the
  // pixel grid so that it is one even line at any scale.
  void hairline(double x0, double y0, double x1, double y1) {
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    // A stroke one pixel wide covers exactly one row when its centre lies on a half. At scale 2, y
    // 50.4 becomes 100.8 and then 100.5, which fills row 100.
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
    // The points are in device pixels by now, and the width of 1 must not be scaled either.
    cairo_identity_matrix(cr);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    cairo_restore(cr);
  }

  // Works in coordinates that start at the window's corner, so the caller translates first. The
  // dimming covers whatever that window has painted so far.
  void alert(const display::Alert& a, const AlertLayout& l, const Rect& window) {
    cairo_rectangle(cr, 0, 0, window.width, window.height);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
    cairo_fill(cr);
    roundedRect(cr, l.card, 14);
    cairo_set_source_rgba(cr, 0.97, 0.97, 0.97, 1);
    cairo_fill(cr);
    const Color black{0, 0, 0, 1};
    for (const auto* text : {&l.title, &l.message})
      if (*text) drawText(cr, pc, **text, black);

    const Rect& card = l.card;
    // Set once for all the separators: hairline saves and restores around its stroke, so the
    // colour stays.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
    if (!l.buttons.empty()) hairline(card.x, l.buttonsTop, card.x + card.width, l.buttonsTop);
    if (l.sideBySide && !l.buttons.empty())
      hairline(card.x + card.width / 2, l.buttonsTop, card.x + card.width / 2,
               l.buttonsTop + l.buttons.front().frame.height);
    // Stacked buttons get a line above each but the first, whose line at buttonsTop is already
    // drawn.
    for (std::size_t i = 1; i < l.buttons.size() && !l.sideBySide; ++i)
      hairline(card.x, l.buttons[i].frame.y, card.x + card.width, l.buttons[i].frame.y);
    const Color tint{0, 122 / 255.0, 1, 1};
    const Color red{1, 0.23, 0.19, 1};
    for (const auto& b : l.buttons) {
      // A layout button refers to its action by index; one that points past the alert's actions is
      // skipped.
      if (b.action >= a.actions.size()) continue;
      const auto& action = a.actions[b.action];
      Color color = action.style == display::ActionStyle::destructive ? red : tint;
      if (!action.enabled) color.alpha *= 0.35;
      if (!action.title.empty()) drawText(cr, pc, b.title, color);
    }
  }
};

// cairo hands over the PNG in pieces, so each is appended to the string behind closure.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<std::string> drawPNG(const std::vector<display::Window>& windows,
                                   const ScreenLayout& layout, const Rect& screen, double scale,
                                   std::string* error) {
  const double w = std::ceil(screen.width * scale), h = std::ceil(screen.height * scale);
  // Written as negated comparisons so that NaN is refused too. This must come before the casts to
  // int below.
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
  Painter paint{cr, text.context.get(), layout};
  cairo_scale(cr, scale, scale);
  // What lies behind every window: the home screen's plain backdrop.
  cairo_set_source_rgb(cr, 0.90, 0.90, 0.92);
  cairo_paint(cr);

  for (const auto& window : windows) {
    const Rect& f = window.frame;
    cairo_save(cr);
    // Keeps everything the window draws, presented views included, inside its frame.
    cairo_rectangle(cr, f.x, f.y, f.width, f.height);
    cairo_clip(cr);
    paint.view(window.view, 0);
    // The window's own view is painted before this shift, with frames in screen coordinates.
    // Presented views and the alert are placed from the window's corner.
    cairo_translate(cr, f.x, f.y);
    // The presented controllers bottom first, the alert where it lies among them.
    for (std::size_t i = 0; i <= window.presentedViews.size(); ++i) {
      if (window.alert && window.alertPosition == i)
        if (const AlertLayout* a = layout.alert(window.alert->id))
          paint.alert(*window.alert, *a, {0, 0, f.width, f.height});
      if (i < window.presentedViews.size()) paint.view(window.presentedViews[i], 0);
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

// The same list goes to layOut and to drawPNG, so the ids looked up while painting are those that
// were laid out.
std::optional<std::string> renderScreenPNG(double scale, std::string* error) {
  const auto windows = display::windows();
  return drawPNG(windows, layOut(windows), display::screenBounds(), scale, error);
}

bool renderScreenToPNG(const std::filesystem::path& path, double scale, std::string* error) {
  auto png = renderScreenPNG(scale, error);
  if (!png) return false;
  // Opened only once the PNG exists, so a failed rendering leaves an existing file as it was.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  // Closing flushes the buffer, so the check below also catches a write that fails only then.
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace kestrova::render
