#pragma once
// The one layout of the screen's texts that every display backend shows: for each label,
// button title and alert text of a description, the lines shown (the text bounded as
// kestrova/render/Bounds.hpp bounds it, wrapped to its box, only the whole lines that fit,
// the last one ending in an ellipsis when the text is cut), and the alert's card. Computed in
// points with unhinted metrics: the lines do not depend on the pixel scale a backend draws at.
// Needs Pango and fontconfig, not cairo. Any thread; each thread lays out with fonts of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrova/display.hpp"

namespace kestrova::render {

struct Line {
  std::string text;     // what the line shows, without the white space it breaks at
  display::Rect frame;  // its logical box (as wide as its text)
  double baseline = 0;  // y of its baseline
};

// A text laid out in its box. Coordinates are those of the box's.
struct Text {
  std::vector<Line> lines;
  bool truncated = false;  // it ends with an ellipsis: not all of the text is shown
  display::Rect frame;     // the block of lines (centred in the box, or at its top)
  display::Font font;      // the face it was laid out in (bold when drawn bold)
  // The lines, a line feed between them.
  std::string joined() const;
};

// A text in a box, as a label shows it: wrapped to the box's width, as many whole lines as its
// height holds (at most maxLines when that is above 0, at least one). Only the bounded prefix
// of text is laid out. centred: the block centred vertically in the box, else at its top.
Text layOutText(std::string_view text, const display::Font& font, const display::Rect& box,
                int maxLines, display::Alignment alignment, bool centred = true);

struct AlertButton {
  std::size_t action = 0;  // its index in the alert's actions
  display::Rect frame;     // its cell
  Text title;
};

// The alert's card on a window: as wide as the platform's (270 points, less on a narrow
// window), its title and message sharing what the window's height leaves them, its buttons side
// by side when there are two, else stacked (the cancel button first side by side, else last).
struct AlertLayout {
  display::Rect card;
  std::optional<Text> title, message;  // nullopt: none, or no room left for it
  double buttonsTop = 0;
  bool sideBySide = false;
  std::vector<AlertButton> buttons;  // in the order shown
};

// The alert laid out on a window with those bounds (coordinates are the window's).
AlertLayout layOutAlert(const display::Alert& alert, const display::Rect& window);

// Every text of a description. Views hidden (or inside a hidden view) are left out.
struct ScreenLayout {
  std::unordered_map<std::uintptr_t, Text> texts;          // labels and titled buttons, by id
  std::unordered_map<std::uintptr_t, AlertLayout> alerts;  // by alert id
  const Text* text(std::uintptr_t viewId) const;
  const AlertLayout* alert(std::uintptr_t alertId) const;
};

// A label's text in its frame, or a button's title in its title frame; nullopt for other
// views and buttons without a title.
std::optional<Text> layOutView(const display::View& view);
ScreenLayout layOut(const std::vector<display::Window>& windows);

}  // namespace kestrova::render
