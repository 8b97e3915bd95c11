#include "platform/foundation/DateFormatter.hpp"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>
#include <unordered_map>

namespace platform {
namespace {

constexpr std::size_t kCacheLimit = 32;

// Making an ICU formatter costs far more than formatting with one, so each thread keeps those it
// made, one per locale (its calendar and numbering included), time zone and pattern.
icu::SimpleDateFormat* formatterFor(const Locale& locale, const TimeZone& zone,
                                    const std::string& pattern) {
  thread_local std::unordered_map<std::string, std::unique_ptr<icu::SimpleDateFormat>> cache;
  std::string key = locale.identifier();
  key += '\n';
  key += zone.identifier();
  key += '\n';
  key += pattern;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  if (cache.size() >= kCacheLimit) cache.clear();
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(
      icu::UnicodeString::fromUTF8(pattern), icu::Locale(locale.identifier().c_str()), status);
  if (U_FAILURE(status)) formatter.reset();
  if (formatter) formatter->setTimeZone(zone.icuZone());
  return cache.emplace(std::move(key), std::move(formatter)).first->second.get();
}

}  // namespace

Date currentDate() {
  using namespace std::chrono;
  return Date{duration<double>(system_clock::now().time_since_epoch()).count()};
}

DateFormatter::DateFormatter() : locale_(Locale::current()), timeZone_(TimeZone::current()) {}

std::string DateFormatter::stringFromDate(const Date& date) const {
  icu::SimpleDateFormat* formatter = formatterFor(locale_, timeZone_, format_);
  if (!formatter) return {};
  icu::UnicodeString text;
  formatter->format(date.secondsSince1970 * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace platform
