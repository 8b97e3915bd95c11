#pragma once
// NSDateFormatter with a fixed pattern ("HH:mm:ss"): formats a moment in the current locale,
// that locale's calendar and the current time zone, with ICU's date patterns.

#include <string>

#include "platform/foundation/Locale.hpp"
#include "platform/foundation/Value.hpp"

namespace platform {

// NSDate(): the current moment.
Date currentDate();

class DateFormatter {
 public:
  // Takes the current locale and time zone.
  DateFormatter();

  void setDateFormat(std::string format) { format_ = std::move(format); }
  const std::string& dateFormat() const { return format_; }
  void setLocale(Locale locale) { locale_ = std::move(locale); }
  const Locale& locale() const { return locale_; }
  void setTimeZone(TimeZone zone) { timeZone_ = std::move(zone); }
  const TimeZone& timeZone() const { return timeZone_; }

  // "" when the pattern cannot be used.
  std::string stringFromDate(const Date& date) const;

 private:
  std::string format_;
  Locale locale_;
  TimeZone timeZone_;
};

}  // namespace platform
