#include "kestrova/render/Layout.hpp"

#include <pango/pango.h>
#include <pango/pangoft2.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "kestrova/render/Bounds.hpp"

namespace kestrova::render {

namespace {

using display::Alignment;
using display::Font;
using display::Rect;

constexpr double kUnit = PANGO_SCALE;

// One font map and context per thread, kept for its life: a backend or a tool lays out many
// texts, and a new font map loads its fonts again each time. Glyph positions are not rounded to
// whole units: the lines are the same at any scale they are drawn at.
struct TextContext {
  std::unique_ptr<PangoFontMap, decltype(&g_object_unref)> fonts{pango_ft2_font_map_new(),
                                                                 g_object_unref};
  std::unique_ptr<PangoContext, decltype(&g_object_unref)> context{
      pango_font_map_create_context(fonts.get()), g_object_unref};
  TextContext() { pango_context_set_round_glyph_positions(context.get(), FALSE); }
};

PangoContext* textContext() {
  static thread_local TextContext text;
  return text.context.get();
}

struct FontDescription {
  PangoFontDescription* fd = pango_font_description_new();
  explicit FontDescription(const Font& font) {
    const std::string family =
        font.system || font.family.empty() ? std::string("Sans") : font.family;
    pango_font_description_set_family(fd, family.c_str());
    pango_font_description_set_absolute_size(fd, displayFontSize(font.size) * kUnit);
    if (font.bold) pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
    if (font.italic) pango_font_description_set_style(fd, PANGO_STYLE_ITALIC);
  }
  ~FontDescription() { pango_font_description_free(fd); }
  FontDescription(const FontDescription&) = delete;
  FontDescription& operator=(const FontDescription&) = delete;
};

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// A text laid out as a label shows it: wrapped to the box's width, as many whole lines as the
// box's height holds (at most maxLines when that is above 0, at least one), and an ellipsis at
// the end of the last line when the text goes on beyond it.
class Laid {
 public:
  Laid(PangoContext* pc, const BoundedText& bounded, const Font& font, double width, double height,
       int maxLines, Alignment alignment)
      : layout_(pango_layout_new(pc)), fd_(font) {
    pango_layout_set_font_description(layout_, fd_.fd);
    pango_layout_set_width(layout_, static_cast<int>(std::clamp(width, 0.0, 1e6) * kUnit));
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout_, alignment == Alignment::center  ? PANGO_ALIGN_CENTER
                                        : alignment == Alignment::right ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT);
    const double boxHeight = std::isfinite(height) ? std::clamp(height, 0.0, 1e6) : 0;
    // The lines the box holds, from the font's line height; Pango then keeps each paragraph to
    // that many and ellipsizes the last.
    int lines = std::max(1, static_cast<int>(std::floor(boxHeight / lineHeight() + 1e-6)));
    if (maxLines > 0) lines = std::min(lines, maxLines);
    cut_ = bounded.cut;
    setText(textToLayOut(bounded), lines);
    // Several paragraphs (or lines taller than the font's, from a fallback font) can still make
    // more than fits: keep the whole lines that do, and end the last with an ellipsis.
    int keep = std::min(count(), lines);
    while (keep > 1 && bottomOf(keep - 1) > boxHeight * kUnit + kUnit / 2)
      --keep;
    if (keep < count() || keepsRest(keep)) endWithEllipsis(keep);
  }
  ~Laid() { g_object_unref(layout_); }
  Laid(const Laid&) = delete;
  Laid& operator=(const Laid&) = delete;

  bool truncated() const { return cut_ || pango_layout_is_ellipsized(layout_); }
  double height() const {
    int w = 0, h = 0;
    pango_layout_get_size(layout_, &w, &h);
    return double(h) / kUnit;
  }
  // The lines as shown, at (x, y) for the layout's top left corner.
  std::vector<Line> lines(double x, double y) const {
    std::vector<Line> out;
    const char* text = pango_layout_get_text(layout_);
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      Line l;
      l.text = shown(text, line);
      while (!l.text.empty() && isSpace(l.text.back()))
        l.text.pop_back();
      l.frame = {x + logical.x / kUnit, y + logical.y / kUnit, logical.width / kUnit,
                 logical.height / kUnit};
      l.baseline = y + pango_layout_iter_get_baseline(it) / kUnit;
      out.push_back(std::move(l));
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return out;
  }

 private:
  // What a line shows, in logical order: its runs' text, an ellipsized run as the ellipsis.
  static std::string shown(const char* text, PangoLayoutLine* line) {
    std::vector<const PangoItem*> items;
    for (GSList* r = line->runs; r; r = r->next)
      items.push_back(static_cast<PangoGlyphItem*>(r->data)->item);
    std::sort(items.begin(), items.end(),
              [](const PangoItem* a, const PangoItem* b) { return a->offset < b->offset; });
    std::string out;
    for (const PangoItem* item : items)
      if (item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS)
        out += "\u2026";
      else
        out.append(text + item->offset, static_cast<std::size_t>(item->length));
    return out;
  }
  double lineHeight() const {
    PangoLayout* probe = pango_layout_copy(layout_);
    pango_layout_set_text(probe, "Ag", -1);
    int w = 0, h = 0;
    pango_layout_get_size(probe, &w, &h);
    g_object_unref(probe);
    return h > 0 ? double(h) / kUnit : 1;
  }
  void setText(const std::string& text, int lines) {
    pango_layout_set_height(layout_, -lines);
    PangoAttrList* attributes = longRunPieces(text);
    if (!attributes) attributes = pango_attr_list_new();
    // A word broken between lines shows no hyphen Pango would add: a line's text is what it
    // shows, for every backend.
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout_, attributes);
    pango_attr_list_unref(attributes);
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
      if (isSpace(c)) {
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
      if (!isSpace(text[i])) return true;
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
  bool cut_ = false;
};

// The card's measures, in points.
constexpr double kCardWidth = 270, kInset = 16, kRow = 44, kMargin = 24, kPad = 20, kGap = 4;
constexpr double kTitleSize = 17, kMessageSize = 13, kButtonSize = 17, kButtonInset = 8;

Font systemFont(double size, bool bold) {
  Font f;
  f.system = true;
  f.size = f.pointSize = size;
  f.bold = bold;
  return f;
}

Text layOutIn(const BoundedText& bounded, const Font& font, const Rect& box, int maxLines,
              Alignment alignment, bool centred) {
  Laid laid(textContext(), bounded, font, box.width, box.height, maxLines, alignment);
  Text out;
  out.font = font;
  out.truncated = laid.truncated();
  const double h = laid.height();
  const double y = centred ? box.y + (box.height - h) / 2 : box.y;
  out.frame = {box.x, y, std::max(box.width, 0.0), h};
  out.lines = laid.lines(box.x, y);
  return out;
}

void collect(const display::View& v, ScreenLayout& out, int depth) {
  if (v.hidden || depth > 64) return;
  if (auto text = layOutView(v)) out.texts.emplace(v.id, std::move(*text));
  for (const auto& sub : v.subviews)
    collect(sub, out, depth + 1);
}

}  // namespace

std::string Text::joined() const {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i].text;
  }
  return out;
}

Text layOutText(std::string_view text, const Font& font, const Rect& box, int maxLines,
                Alignment alignment, bool centred) {
  const BoundedText bounded = boundedText(text, font.size, box.width, box.height);
  return layOutIn(bounded, font, box, maxLines, alignment, centred);
}

std::optional<Text> layOutView(const display::View& v) {
  switch (v.kind) {
    case display::ViewKind::label:
      return layOutText(v.source.value_or(v.text), v.font, v.frame, v.lines, v.alignment);
    case display::ViewKind::button:
      if (!v.source) return std::nullopt;
      return layOutText(*v.source, v.font, v.titleFrame, v.lines, Alignment::center);
    case display::ViewKind::view:
    case display::ViewKind::blur:
      break;
  }
  return std::nullopt;
}

AlertLayout layOutAlert(const display::Alert& alert, const Rect& window) {
  AlertLayout out;
  const std::size_t actions = alert.actions.size();
  const double width = std::max(0.0, std::min(kCardWidth, window.width - 32));
  const double textWidth = std::max(0.0, width - 2 * kInset);
  out.sideBySide = actions == 2;
  const double buttons = actions == 0 ? 0 : (out.sideBySide ? kRow : kRow * double(actions));
  double room = std::max(0.0, window.height - 2 * kMargin - buttons - 2 * kPad);

  // The title first, the message in what is left.
  const std::string title = alert.sourceTitle.value_or(alert.title.value_or(""));
  const std::string message = alert.sourceMessage.value_or(alert.message.value_or(""));
  double block = 2 * kPad;
  if (!title.empty()) {
    out.title = layOutText(title, systemFont(kTitleSize, true), {0, 0, textWidth, room}, 0,
                           Alignment::center, false);
    block += out.title->frame.height;
    room = std::max(0.0, room - out.title->frame.height - kGap);
  }
  if (!message.empty() && (room > 0 || title.empty())) {
    out.message = layOutText(message, systemFont(kMessageSize, false), {0, 0, textWidth, room}, 0,
                             Alignment::center, false);
    block += out.message->frame.height + (out.title ? kGap : 0);
  }
  const double height = block + buttons;
  out.card = {window.x + (window.width - width) / 2, window.y + (window.height - height) / 2, width,
              height};
  // The texts' blocks were laid out at (0, 0): move them into the card.
  double y = out.card.y + kPad;
  for (auto* text : {&out.title, &out.message}) {
    if (!*text) continue;
    const double dx = out.card.x + kInset, dy = y;
    (*text)->frame.x += dx;
    (*text)->frame.y += dy;
    for (auto& line : (*text)->lines) {
      line.frame.x += dx;
      line.frame.y += dy;
      line.baseline += dy;
    }
    y += (*text)->frame.height + kGap;
  }

  out.buttonsTop = out.card.y + block;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < actions; ++i)
    order.push_back(i);
  std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
    return out.sideBySide == (alert.actions[i].style == display::ActionStyle::cancel);
  });
  const double buttonWidth = std::max(0.0, (out.sideBySide ? width / 2 : width) - 2 * kButtonInset);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& a = alert.actions[order[i]];
    AlertButton b;
    b.action = order[i];
    b.frame = out.sideBySide
                  ? Rect{out.card.x + double(i) * width / 2, out.buttonsTop, width / 2, kRow}
                  : Rect{out.card.x, out.buttonsTop + double(i) * kRow, width, kRow};
    const Rect inside{b.frame.x + kButtonInset, b.frame.y, buttonWidth, kRow};
    b.title = layOutText(a.source.value_or(a.title),
                         systemFont(kButtonSize, a.style == display::ActionStyle::cancel), inside,
                         1, Alignment::center);
    out.buttons.push_back(std::move(b));
  }
  return out;
}

const Text* ScreenLayout::text(std::uintptr_t viewId) const {
  auto it = texts.find(viewId);
  return it == texts.end() ? nullptr : &it->second;
}

const AlertLayout* ScreenLayout::alert(std::uintptr_t alertId) const {
  auto it = alerts.find(alertId);
  return it == alerts.end() ? nullptr : &it->second;
}

ScreenLayout layOut(const std::vector<display::Window>& windows) {
  ScreenLayout out;
  for (const auto& w : windows) {
    collect(w.view, out, 0);
    for (const auto& v : w.presentedViews)
      collect(v, out, 0);
    if (w.alert)
      out.alerts.emplace(w.alert->id, layOutAlert(*w.alert, {0, 0, w.frame.width, w.frame.height}));
  }
  return out;
}

}  // namespace kestrova::render
