#pragma once
// Readable test output for the platform's colours and fonts.

#include <cstdio>
#include <ostream>
#include <string>

#include "platform/uikit/UIColor.hpp"
#include "platform/uikit/UIFont.hpp"

namespace testing_support {

// Text in quotes, bytes outside printable ASCII as \xNN, so that test names stay plain.
inline std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace testing_support

namespace platform {

inline void PrintTo(const UIColor& c, std::ostream* os) {
  *os << "rgba(" << c.red * 255 << ", " << c.green * 255 << ", " << c.blue * 255 << ", " << c.alpha
      << ")";
}

inline void PrintTo(const UIFont& f, std::ostream* os) {
  *os << f.fontName << " (" << f.familyName << ") " << f.pointSize
      << (f.isSystemFont ? " system" : "");
}

}  // namespace platform
