#pragma once
// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.

#include <cstddef>

namespace kestrova::base {

// The length (1 to 4) of the well-formed sequence that starts bytes, or 0 when none does.
std::size_t utf8SequenceLength(const unsigned char* bytes, std::size_t size);
bool isValidUTF8(const unsigned char* bytes, std::size_t size);

}  // namespace kestrova::base
