#include "kestrova/config/Text.hpp"

#include <locale.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kestrova::config {
namespace {

// The Unicode white-space-and-newline set: general category Z*, U+0009 to U+000D and U+0085.
bool isWhiteSpaceOrNewline(UChar32 c) {
  return (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0 || (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

// What the platform's number scanners also step over before a number: controls, the Latin-1
// gap, the general-punctuation spaces up to U+200B and the ideographic space.
bool isScannerSpace(UChar32 c) {
  return c < 0x21 || (c > 0x7E && c < 0xA1) || (c >= 0x2000 && c <= 0x200B) || c == 0x3000;
}

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD, as the platform's strings would show it.
std::u16string toUTF16(const std::string& text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2)) return {};
  const auto length = static_cast<int32_t>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8WithSub(nullptr, 0, &needed, text.data(), length, 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), needed, nullptr, text.data(), length, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  return out;
}

// Every character of the set is in the Basic Multilingual Plane, so code units suffice: a
// surrogate is never one of them.
std::u16string trimmed(const std::u16string& s) {
  std::size_t start = 0, end = s.size();
  while (start < end && isWhiteSpaceOrNewline(s[start]))
    ++start;
  while (end > start && isWhiteSpaceOrNewline(s[end - 1]))
    --end;
  return s.substr(start, end - start);
}

// Full Unicode upper-casing, independent of the process locale ("ß" becomes "SS").
std::u16string upperCased(const std::u16string& s) {
  const auto n = static_cast<int32_t>(s.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = u_strToUpper(nullptr, 0, s.data(), n, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return s;
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  u_strToUpper(out.data(), needed, s.data(), n, "", &status);
  return U_FAILURE(status) ? s : out;
}

// Characters as a reader counts them: extended grapheme clusters. In ASCII text every character
// is a cluster of its own but for CR LF, which is one; making ICU's break iterator for that (a
// colour's "#1E3A5F") took longer than everything else a model reads.
std::size_t characterCount(const std::u16string& s) {
  if (std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; })) {
    std::size_t count = s.size();
    for (std::size_t i = 1; i < s.size(); ++i)
      if (s[i - 1] == u'\r' && s[i] == u'\n') --count;
    return count;
  }
  const auto n = static_cast<int32_t>(s.size());
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", s.data(), n, &status);
  if (U_FAILURE(status) || it == nullptr) {
    if (it) ubrk_close(it);
    return static_cast<std::size_t>(u_countChar32(s.data(), n));
  }
  std::size_t count = 0;
  ubrk_first(it);
  while (ubrk_next(it) != UBRK_DONE)
    ++count;
  ubrk_close(it);
  return count;
}

int hexDigit(const std::u16string& s, std::size_t i) {
  if (i >= s.size()) return -1;
  const char16_t c = s[i];
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// NSScanner scanHexInt: steps over the scanner's skipped characters (white space and
// newlines) and the platform scanner's own spaces, takes an optional "0x"/"0X" when a digit
// follows it, then the longest run of hexadecimal digits; saturates at UINT32_MAX; 0 when
// there are no digits.
std::uint32_t scanHexInt(const std::u16string& s) {
  std::size_t i = 0;
  while (i < s.size() && isWhiteSpaceOrNewline(s[i]))
    ++i;
  while (i < s.size() && isScannerSpace(s[i]))
    ++i;
  if (i < s.size() && s[i] == u'0') {
    ++i;
    if (i < s.size() && (s[i] == u'x' || s[i] == u'X')) ++i;
  }
  std::uint32_t value = 0;
  for (int digit = hexDigit(s, i); digit >= 0; digit = hexDigit(s, ++i))
    value = value > (std::numeric_limits<std::uint32_t>::max() >> 4)
                ? std::numeric_limits<std::uint32_t>::max()
                : (value << 4) + static_cast<std::uint32_t>(digit);
  return value;
}

locale_t cLocale() {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return c;
}

// A double narrowed to a 32-bit float, with overflow going to infinity as IEEE rounding does.
double widenedFloat(double d) {
  constexpr double kHalfwayPastMax = 0x1.ffffffp127;  // between FLT_MAX and 2^128
  if (d >= kHalfwayPastMax) return std::numeric_limits<double>::infinity();
  if (d <= -kHalfwayPastMax) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(static_cast<float>(d));
}

// upperCased(trimmed(...)) of ASCII text, without ICU: in ASCII the set trimmed is the space
// and U+0009 to U+000D, and only a to z change case. A colour is nearly always ASCII.
std::optional<std::u16string> asciiTrimmedUpper(const std::string& text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t start = 0, end = text.size();
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  while (start < end && space(text[start]))
    ++start;
  while (end > start && space(text[end - 1]))
    --end;
  std::u16string out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) {
    const char c = text[i];
    out.push_back(static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  }
  return out;
}

}  // namespace

Color colorFromHex(const std::string& text) {
  std::u16string s;
  if (auto ascii = asciiTrimmedUpper(text))
    s = std::move(*ascii);
  else
    s = upperCased(trimmed(toUTF16(text)));
  if (!s.empty() && s.front() == u'#') s.erase(0, 1);
  if (characterCount(s) != 6) return {0, 0, 0, 1, text};
  const std::uint32_t value = scanHexInt(s);
  return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
          1.0, text};
}

// Accepted only as a whole: ASCII, no white space anywhere, one strtod number in the C locale
// (whatever the process locale), infinity and NaN spelled out included. A value that overflows,
// or a non-zero value so small that it reads as zero, is out of range; a value that is merely
// subnormal is kept.
std::optional<double> decimalNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (char ch : text)
    if (const auto c = static_cast<unsigned char>(ch);
        c >= 0x80 || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
      return std::nullopt;
  const locale_t locale = cLocale();
  if (locale == locale_t{}) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  const int savedErrno = errno;
  errno = 0;
  const double value = ::strtod_l(begin, &end, locale);
  const bool outOfRange = errno == ERANGE && (std::isinf(value) || value == 0.0);
  errno = savedErrno;
  if (end != begin + text.size() || outOfRange) return std::nullopt;
  return value;
}

// As the platform reads it: its scanner's spaces skipped, then the longest run of the
// characters a decimal number is made of ("0-9", "+", "-", ".", "e", "E"), read by strtod in
// the C locale as far as it forms a number. No hexadecimal, no words for infinity or NaN.
double floatValue(const std::string& text) {
  const std::u16string s = toUTF16(text);
  std::size_t i = 0;
  while (i < s.size() && isScannerSpace(s[i]))
    ++i;
  std::string number;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      break;
    number.push_back(static_cast<char>(c));
  }
  const locale_t locale = cLocale();
  if (number.empty() || locale == locale_t{}) return 0;
  char* end = nullptr;
  const int savedErrno = errno;
  const double value = ::strtod_l(number.c_str(), &end, locale);
  errno = savedErrno;
  if (end == number.c_str()) return 0;
  return widenedFloat(value);
}

std::string hexText(const Color& c, bool withAlpha) {
  auto byte = [](double x) {
    const double clamped = x < 0 ? 0 : (x > 1 ? 1 : x);
    return static_cast<unsigned>(std::lround(clamped * 255));
  };
  char buf[10];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", byte(c.red), byte(c.green), byte(c.blue),
                byte(c.alpha));
  return std::string(buf, withAlpha ? 9 : 7);
}

}  // namespace kestrova::config
