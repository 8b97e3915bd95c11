#pragma once
// Every key of a check-in answer the library reads, by its path from the answer's root
// ("ui.title.font.size"), with the kind of value it takes: the one list of the configuration's
// fields that editors and forms are built from. A key added to the reader is added here.

#include <span>
#include <string_view>

namespace kestrova::config {

enum class FieldKind {
  flag,      // a number read for its truth value (a JSON true or false)
  type,      // "view" or "popup"
  presence,  // a dictionary whose presence is what counts (a button is shown)
  text,      // text read as it is
  color,     // a hexadecimal colour text ("#RRGGBB")
  number,    // a decimal number written as text ("0.5", "24")
  fontName,  // a font's name; read together with the size beside it
};

struct Field {
  std::string_view path;
  FieldKind kind;
  bool drawn = true;  // false: read by the library, drawn by neither the screen nor the alert
};

// In the grammar's order: the top-level keys, then "ui" part by part.
std::span<const Field> fields();
// The field at path, or nullptr.
const Field* findField(std::string_view path);

}  // namespace kestrova::config
