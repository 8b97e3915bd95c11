/*
 * Keeps a constant table of the dotted paths a configuration can hold, each with the kind of value
 * expected there, and finds an entry by its path. Two macros spell out the keys of a label and of
 * a button under a prefix, so both labels and both buttons list the same keys.
 */
#include "kestrova/config/Fields.hpp"

#include <algorithm>
#include <array>

namespace kestrova::config {
namespace {

using K = FieldKind;

// A label's keys under its prefix: text, colour, font; its opacity and blur are read but drawn
// by nothing.
#define KESTROVA_LABEL(p)                                                      \
  {p ".text", K::text}, {p ".color", K::color}, {p ".font.name", K::fontName}, \
      {p ".font.size", K::number}, {p ".alpha", K::number, false}, {           \
    p ".blur", K::flag, false                                                  \
  }

// The prefix must be a string literal, since it is joined to the key at compile time. The bare
// prefix has an entry of its own because a button's being there already means something.
#define KESTROVA_BUTTON(p)                                                                        \
  {p, K::presence}, KESTROVA_LABEL(p ".title"), {p ".color", K::color}, {p ".radius", K::number}, \
      {p ".target", K::text}, {p ".alpha", K::number, false}, {                                   \
    p ".blur", K::flag, false                                                                     \
  }

constexpr Field kFields[] = {
    {"frozen", K::flag},
    {"needs_available_fonts", K::flag},
    {"needs_app_icon", K::flag},
    {"ui.type", K::type},
    {"ui.background.color", K::color},
    {"ui.background.alpha", K::number},
    {"ui.background.blur", K::flag},
    KESTROVA_LABEL("ui.title"),
    KESTROVA_LABEL("ui.message"),
    KESTROVA_BUTTON("ui.action_button"),
    KESTROVA_BUTTON("ui.cancel_button"),
};

#undef KESTROVA_BUTTON
#undef KESTROVA_LABEL

}  // namespace

std::span<const Field> fields() {
  return kFields;
}

// Matches the whole path exactly, case included; null when there is none.
const Field* findField(std::string_view path) {
  const auto it = std::find_if(std::begin(kFields), std::end(kFields),
                               [&](const Field& f) { return f.path == path; });
  return it == std::end(kFields) ? nullptr : &*it;
}

}  // namespace kestrova::config
