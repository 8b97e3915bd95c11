#pragma once
// The configuration a check-in answers with, as typed values: each field holds what the library
// reads, its default when the key is absent or of another kind. Plain, copyable values with no
// UI types: whoever draws resolves fonts and makes colours.
//
// Numbers and colours also keep the text they were read from, so that writing a configuration
// back gives the text it came with; equality compares only what is read.

#include <optional>
#include <string>

namespace kestrova::config {

// Numbers read from the same text are the same, NaN included.
inline bool sameNumber(double a, double b) {
  return a == b || (a != a && b != b);
}

// An RGBA colour, components from 0 to 1.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  std::string text;  // the text it was read from; empty for one made in code

  static Color white() { return {1, 1, 1, 1, {}}; }
  static Color black() { return {0, 0, 0, 1, {}}; }
  bool operator==(const Color& o) const {
    return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
  }
};

// A font by name and point size: read only when both "name" and "size" are text.
struct Font {
  std::string name;
  double size = 0;
  std::string sizeText;

  bool operator==(const Font& o) const { return name == o.name && sameNumber(size, o.size); }
};

// An area's look ("background", and the base of every label and button).
struct View {
  Color backgroundColor = Color::white();
  double alpha = 1;  // not clamped
  bool isBlurred = false;
  std::string alphaText;

  bool operator==(const View& o) const {
    return backgroundColor == o.backgroundColor && sameNumber(alpha, o.alpha) &&
           isBlurred == o.isBlurred;
  }
};

// A text. Its one "color" key sets both textColor and the inherited backgroundColor.
struct Label : View {
  std::string text;
  Color textColor = Color::black();
  std::optional<Font> font;  // absent: the system font of size 16

  bool operator==(const Label& o) const {
    return View::operator==(o) && text == o.text && textColor == o.textColor && font == o.font;
  }
};

struct Button : View {
  std::string target;
  double cornerRadius = 0;
  std::string radiusText;
  Label title;
  bool enabled = false;  // true for every button the configuration describes

  bool operator==(const Button& o) const {
    return View::operator==(o) && target == o.target && sameNumber(cornerRadius, o.cornerRadius) &&
           title == o.title && enabled == o.enabled;
  }
};

enum class UIType { unknown, view, popup };

// The "ui" dictionary. Its parts are read whatever the type; the library shows them only for a
// view or a popup.
struct UI {
  UIType type = UIType::unknown;
  View background;
  Label title, message;
  Button actionButton, cancelButton;

  bool operator==(const UI&) const = default;
};

// The whole check-in answer.
struct Configuration {
  bool frozen = false;
  std::optional<UI> ui;  // present when "ui" is a dictionary
  bool needsAvailableFonts = false;
  bool needsAppIcon = false;

  // What the library shows: the ui of a frozen configuration; nullptr for an active one.
  const UI* frozenUI() const { return frozen && ui ? &*ui : nullptr; }
  bool operator==(const Configuration&) const = default;
};

}  // namespace kestrova::config
