/*
 * Checks bytes for well-formed UTF-8, the validator stepping by the length the sequence check
 * returns.
 */
#include "kestrova/base/UTF8.hpp"

namespace kestrova::base {

std::size_t utf8SequenceLength(const unsigned char* s, std::size_t n) {
  if (n == 0) return 0;
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Testing the length first keeps s[1] within n. E0 80 80 fails here, as 80 is below A0.
  if (n < len || s[1] < lo || s[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (s[k] < 0x80 || s[k] > 0xBF) return 0;
  return len;
}

bool isValidUTF8(const unsigned char* s, std::size_t n) {
  // Empty input is valid; passing n - i makes a sequence cut off at the end fail.
  for (std::size_t i = 0; i < n;) {
    std::size_t len = utf8SequenceLength(s + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace kestrova::base
