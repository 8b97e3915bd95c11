#include "platform/foundation/DateFormatter.hpp"

#include <unicode/calendar.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t kCacheLimit = 32;

// A pattern of numeric fields only (y, M, d, H, m, s, each at most 2 letters but the year) and
// ASCII punctuation, as "HH:mm:ss" and "yyyy-MM-dd" are. With the Gregorian calendar and ASCII
// digits, its text follows from the local day and time alone, which is what ICU computes too;
// formatting it here skips ICU's calendar copy and number formatting, most of a format's cost.
struct Piece {
  char letter = 0;  // 0: literal text
  int count = 0;
  std::string text;
};
using Plan = std::vector<Piece>;

std::optional<Plan> planFor(const std::string& pattern) {
  Plan plan;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) {
      // Quotes open literal text and anything outside ASCII may be a pattern character of its
      // own: both are left to ICU.
      if (c == '\'' || static_cast<unsigned char>(c) >= 0x80 ||
          static_cast<unsigned char>(c) < 0x20)
        return std::nullopt;
      if (plan.empty() || plan.back().letter != 0) plan.push_back({});
      plan.back().text.push_back(c);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < pattern.size() && pattern[end] == c)
      ++end;
    const int count = static_cast<int>(end - i);
    const bool known =
        c == 'y' || ((c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's') && count <= 2);
    if (!known || count > 10) return std::nullopt;
    plan.push_back({c, count, {}});
    i = end;
  }
  return plan;
}

// Days since 1970-01-01 to the proleptic Gregorian year, month (1-12) and day.
void civilFromDays(std::int64_t z, std::int64_t& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

void appendNumber(std::string& out, std::int64_t value, int minDigits) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < minDigits; ++i)
    out.push_back('0');
  while (n > 0)
    out.push_back(digits[--n]);
}

// The plan's text for a moment (milliseconds since 1970) in zone, or nullopt outside the years
// 1900 to 9999 (well after the Julian calendar's end, and four-digit years only).
std::optional<std::string> formatPlan(const Plan& plan, const icu::TimeZone& zone, double millis) {
  if (!std::isfinite(millis)) return std::nullopt;
  constexpr double kDay = 86400000.0;
  constexpr double kFirst = -2208988800000.0;  // 1900-01-01
  constexpr double kLast = 253402300799999.0;  // 9999-12-31 23:59:59.999
  if (millis < kFirst || millis > kLast) return std::nullopt;
  // As ICU's calendar does: the zone's offsets at the moment, then the local day and time.
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t raw = 0, dst = 0;
  zone.getOffset(millis, false, raw, dst, status);
  if (U_FAILURE(status)) return std::nullopt;
  const double local = millis + (raw + dst);
  const double days = std::floor(local / kDay);
  auto inDay = static_cast<std::int32_t>(local - days * kDay);
  std::int64_t year = 0;
  int month = 0, day = 0;
  civilFromDays(static_cast<std::int64_t>(days), year, month, day);
  if (year < 1900 || year > 9999) return std::nullopt;
  const int second = (inDay / 1000) % 60;
  const int minute = (inDay / 60000) % 60;
  const int hour = inDay / 3600000;

  std::string out;
  for (const Piece& p : plan) {
    switch (p.letter) {
      case 0:
        out += p.text;
        break;
      case 'y':
        appendNumber(out, p.count == 2 ? year % 100 : year, p.count);
        break;
      case 'M':
        appendNumber(out, month, p.count);
        break;
      case 'd':
        appendNumber(out, day, p.count);
        break;
      case 'H':
        appendNumber(out, hour, p.count);
        break;
      case 'm':
        appendNumber(out, minute, p.count);
        break;
      case 's':
        appendNumber(out, second, p.count);
        break;
    }
  }
  return out;
}

std::string icuFormat(const icu::SimpleDateFormat& formatter, double millis) {
  icu::UnicodeString text;
  formatter.format(millis, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

struct Formatter {
  std::unique_ptr<icu::SimpleDateFormat> icu;
  std::optional<Plan> plan;  // when the pattern can be formatted without ICU's help
};

// The plan, when the formatter's calendar is the Gregorian one, its numbers are written in ASCII
// digits, and it gives ICU's text for two moments (a summer time change with a fraction of a
// millisecond, the last one before 1970). At a process's first check-in each ICU format costs
// about as much as the rest of these checks, so there are no more.
std::optional<Plan> checkedPlan(const icu::SimpleDateFormat& formatter,
                                const std::string& pattern) {
  auto plan = planFor(pattern);
  if (!plan) return std::nullopt;
  if (std::string_view(formatter.getCalendar()->getType()) != "gregorian") return std::nullopt;
  const icu::NumberFormat* numbers = formatter.getNumberFormat();
  if (numbers == nullptr) return std::nullopt;
  icu::UnicodeString digits;
  numbers->format(static_cast<std::int32_t>(1234567890), digits);
  if (digits != icu::UnicodeString("1234567890", -1, US_INV)) return std::nullopt;
  for (double probe : {1711846800000.5, -1.0})
    if (formatPlan(*plan, formatter.getTimeZone(), probe) != icuFormat(formatter, probe))
      return std::nullopt;
  return plan;
}

// Making an ICU formatter costs far more than formatting with one, so each thread keeps those it
// made, one per locale (its calendar and numbering included), time zone and pattern.
const Formatter& formatterFor(const Locale& locale, const TimeZone& zone,
                              const std::string& pattern) {
  thread_local std::unordered_map<std::string, Formatter> cache;
  thread_local std::string key;  // its buffer is kept from one look-up to the next
  key = locale.identifier();
  key += '\n';
  key += zone.identifier();
  key += '\n';
  key += pattern;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() >= kCacheLimit) cache.clear();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale icuLocale(locale.identifier().c_str());
  Formatter made;
  made.icu = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                     icuLocale, status);
  if (U_FAILURE(status)) made.icu.reset();
  if (made.icu) {
    made.icu->setTimeZone(zone.icuZone());
    made.plan = checkedPlan(*made.icu, pattern);
  }
  return cache.emplace(key, std::move(made)).first->second;
}

}  // namespace

Date currentDate() {
  using namespace std::chrono;
  return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

DateFormatter::DateFormatter() : locale_(Locale::current()), timeZone_(TimeZone::current()) {}

std::string DateFormatter::stringFromDate(const Date& date) const {
  const Formatter& formatter = formatterFor(locale_, timeZone_, format_);
  if (!formatter.icu) return {};
  const double millis = date.secondsSince1970 * 1000.0;
  if (formatter.plan)
    if (auto text = formatPlan(*formatter.plan, formatter.icu->getTimeZone(), millis)) return *text;
  return icuFormat(*formatter.icu, millis);
}

}  // namespace platform
