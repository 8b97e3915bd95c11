#pragma once
// How the configuration's texts are read as colours and numbers.

#include <optional>
#include <string>

#include "kestrova/config/Configuration.hpp"

namespace kestrova::config {

// "#RRGGBB" (white space around, any case, one optional "#") to an opaque colour; black when
// the text is not six characters long. The colour keeps the text.
Color colorFromHex(const std::string& text);

// The "alpha" reading: the whole text as one C-locale floating-point number, or nullopt.
std::optional<double> decimalNumber(const std::string& text);

// NSString floatValue: the leading number after leading white space, as a 32-bit float
// widened; 0 when the text does not begin with a number.
double floatValue(const std::string& text);

// "#RRGGBB" (with "AA" after it when withAlpha), each component rounded to a byte.
std::string hexText(const Color& color, bool withAlpha = false);

}  // namespace kestrova::config
