// Times and dates in numeric patterns are written without ICU's number formatting where the
// calendar is the Gregorian one and the digits are ASCII: the text must be, byte for byte, what
// ICU writes, for every locale, zone and moment, and ICU's own where it is not that case.

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/DateFormatter.hpp"

using platform::DateFormatter;

namespace {

// ICU's own formatter for a pattern, locale and zone.
class Reference {
 public:
  Reference(const std::string& pattern, const std::string& locale, const std::string& zone) {
    UErrorCode status = U_ZERO_ERROR;
    formatter_ = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                         icu::Locale(locale.c_str()), status);
    EXPECT_TRUE(U_SUCCESS(status)) << pattern << " " << locale;
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(zone.c_str()));
    formatter_->setTimeZone(*tz);
  }
  std::string text(double millis) const {
    icu::UnicodeString text;
    formatter_->format(millis, text);
    std::string out;
    text.toUTF8String(out);
    return out;
  }

 private:
  std::unique_ptr<icu::SimpleDateFormat> formatter_;
};

// Edges (the epoch, leap days, the ends of the years the short path takes, summer time changes
// in Europe and North America, fractions of a millisecond) and moments spread over 1900-2200.
std::vector<double> moments() {
  std::vector<double> out = {0,
                             -1,
                             -0.25,
                             999.999,
                             951782400000,     // 2000-02-29
                             951868799999.5,   // its last moment
                             1709164800000,    // 2024-02-29
                             1711846799999,    // 2024-03-31 00:59:59.999 UTC
                             1711846800000,    // Europe springs forward
                             1730001600000,    // 2024-10-27 04:00 UTC
                             1710054000000,    // 2024-03-10 07:00 UTC: New York springs forward
                             1704067199999,    // 2023-12-31 23:59:59.999 UTC
                             -2208988800000,   // 1900-01-01 UTC
                             -2208988800001,   // just before: ICU's own
                             -2208945600000,   // 1900-01-01 12:00 UTC
                             253402300799999,  // 9999-12-31 23:59:59.999 UTC
                             253402300800000,  // 10000-01-01: ICU's own
                             -62135596800000,  // year 1
                             4102444800000};   // 2100-01-01
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
  for (int i = 0; i < 40; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const double span = 9.6e12;  // about 300 years
    out.push_back(-2.2e12 + static_cast<double>(seed >> 11) / 9007199254740992.0 * span);
  }
  return out;
}

std::string written(const std::string& pattern, const platform::Locale& locale,
                    const platform::TimeZone& zone, double millis) {
  DateFormatter formatter;
  formatter.setDateFormat(pattern);
  formatter.setLocale(locale);
  formatter.setTimeZone(zone);
  return formatter.stringFromDate(platform::Date{millis / 1000.0});
}

TEST(DateText, IsICUsForEveryLocale) {
  const auto zone = platform::TimeZone::named("Europe/Paris");
  ASSERT_TRUE(zone);
  int count = 0;
  const icu::Locale* available = icu::Locale::getAvailableLocales(count);
  std::vector<std::string> locales;
  for (int i = 0; i < count; ++i)
    locales.push_back(available[i].getName());
  // Other calendars and digits, which keep ICU's formatting.
  for (const char* other : {"ja_JP@calendar=japanese", "th_TH", "ar_EG", "fa_IR",
                            "en_US@numbers=arab", "zh@calendar=chinese", "en_US_POSIX"})
    locales.push_back(other);
  const double few[] = {0, 951868799999.5, 1711846800000, 1730001600000.25, -2208988800001};
  for (const std::string& name : locales) {
    const platform::Locale locale(name);
    for (const char* pattern : {"HH:mm:ss", "yyyy-MM-dd"}) {
      const Reference icu(pattern, locale.identifier(), "Europe/Paris");
      for (double millis : few)
        ASSERT_EQ(written(pattern, locale, *zone, millis), icu.text(millis))
            << name << " " << pattern << " " << millis;
    }
  }
}

TEST(DateText, IsICUsForEveryZonePatternAndMoment) {
  const char* zones[] = {"UTC",           "Europe/Paris",       "America/New_York",
                         "Asia/Kolkata",  "America/St_Johns",   "Australia/Lord_Howe",
                         "Pacific/Apia",  "Pacific/Kiritimati", "Pacific/Pago_Pago",
                         "Europe/London", "America/Sao_Paulo",  "Asia/Kathmandu"};
  const char* patterns[] = {"HH:mm:ss",       "yyyy-MM-dd",  "y-M-d H:m:s",
                            "yy/MM/dd HH.mm", "yyyyy.MM.dd", "d-M-yyy"};
  const auto all = moments();
  for (const char* name : {"en_US", "fr_FR", "de_CH", "hi_IN", "ja_JP"}) {
    const platform::Locale locale(name);
    for (const char* zoneName : zones) {
      const auto zone = platform::TimeZone::named(zoneName);
      ASSERT_TRUE(zone) << zoneName;
      for (const char* pattern : patterns) {
        const Reference icu(pattern, locale.identifier(), zoneName);
        for (double millis : all)
          ASSERT_EQ(written(pattern, locale, *zone, millis), icu.text(millis))
              << name << " " << zoneName << " " << pattern << " " << millis;
      }
    }
  }
}

// Patterns with text fields, quotes or letters of their own keep ICU's formatting.
TEST(DateText, OtherPatternsAreICUs) {
  const platform::Locale locale("fr_FR");
  const auto zone = platform::TimeZone::named("America/New_York");
  ASSERT_TRUE(zone);
  for (const char* pattern : {"EEEE d MMMM y", "MMM", "hh:mm a", "HH'h'mm", "HH:mm:ss.SSS",
                              "yyyy-MM-dd'T'HH:mm:ssZ", "kk:mm", "", "HH\xc2\xb7mm"})
    for (double millis : {1711846800000.0, 0.0})
      EXPECT_EQ(written(pattern, locale, *zone, millis),
                Reference(pattern, locale.identifier(), "America/New_York").text(millis))
          << pattern;
}

}  // namespace
