// Time, date, time zone name and country in the locale and zone of the environment or profile,
// checked against the C library's clock and ICU's own names.

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>

#include "context/Context.hpp"
#include "support/Support.hpp"

using kestrova::Context;

namespace {

// Builds the expected zone name straight from ICU. createTimeZone() hands ownership to the caller,
// hence the unique_ptr. The false argument asks for the standard name, so the expected text is the
// same in summer as in winter.
std::string icuStandardName(const std::string& zone, const std::string& locale) {
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(zone.c_str()));
  icu::UnicodeString name;
  tz->getDisplayName(false, icu::TimeZone::LONG, icu::Locale(locale.c_str()), name);
  std::string out;
  name.toUTF8String(out);
  return out;
}

// Every time or date the C library gives for the seconds from..to in zone (years shifted by
// yearOffset).
enum class Clock { time, date };
// Switches the process's TZ to the zone, formats the seconds one by one and puts TZ back before
// returning. A set is returned because a second may tick between the two bounds: from 23:59:59 to
// 00:00:00 it holds two times and two dates, while two seconds within one day give two times and
// one date.
std::set<std::string> wallClock(Clock clock, std::time_t from, std::time_t to,
                                const std::string& zone, int yearOffset = 0) {
  const char* saved = std::getenv("TZ");
  // The text is copied before setenv() runs, as changing the variable may invalidate the pointer
  // getenv() returned. The pointer itself is used later just to tell whether TZ was set.
  std::string keep = saved ? saved : "";
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
  std::set<std::string> out;
  for (std::time_t t = from; t <= to; ++t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // Moves the year alone, after the conversion, so month and day stay Gregorian. With an offset
    // of 543, the year 2024 is printed as 2567.
    tm.tm_year += yearOffset;
    char buf[64];
    std::size_t n = clock == Clock::time ? std::strftime(buf, sizeof buf, "%H:%M:%S", &tm)
                                         : std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    // strftime() returns the number of bytes written without the terminator, which is the length
    // the string needs.
    out.insert(std::string(buf, n));
  }
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // missing is removed again rather than set to "".
  if (saved)
    ::setenv("TZ", keep.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  return out;
}

// The clock the library reads (time() may lag it by a tick).
std::time_t nowSeconds() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// Clears the variables that would take precedence over LANG, so that LANG decides the locale even
// if the shell running the tests exports them. The values stay set for the process after the
// calling test ends, so a test that depends on the environment has to call this first.
void setEnvironment(const char* lang, const char* tz) {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
    ::unsetenv(var);
  ::setenv("LANG", lang, 1);
  ::setenv("TZ", tz, 1);
}

// One combination of environment and profile with the facts expected from it. The rows that leave
// both profile fields empty expect the environment's locale and zone.
struct FactsRow {
  const char* name;
  const char* lang;  // LANG
  const char* tz;    // TZ
  std::string profileLocale, profileZone;
  std::string country;          // expected
  // Spelled as ICU wants them, which can differ from the input: the profile's "es-MX" is expected
  // as "es_MX", and LANG "C" as "en_US_POSIX".
  std::string icuLocale, zone;  // what the names must come from
  int yearOffset;               // the locale's calendar against the Gregorian one
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure instead
// of its raw bytes.
void PrintTo(const FactsRow& row, std::ostream* os) {
  *os << row.name;
}

class LocaleFacts : public ::testing::TestWithParam<FactsRow> {};

// Sets the environment, starts a host with the row's profile, then builds one Context and compares
// its dictionary and its accessors with names from ICU and times from the C library.
TEST_P(LocaleFacts, FollowTheCurrentLocaleAndZone) {
  const FactsRow& row = GetParam();
  setEnvironment(row.lang, row.tz);
  testing_support::TempDir dir;
  kestrova::host::Device device;
  device.locale = row.profileLocale;
  device.timeZone = row.profileZone;
  testing_support::startHost(dir, testing_support::standardInfo(), device);

  // The clock is read on both sides of the construction, so the moment the Context recorded lies
  // within before..after even if a second ticks meanwhile. Comparing with a single reading would
  // fail now and then.
  const std::time_t before = nowSeconds();
  Context context;
  const std::time_t after = nowSeconds();
  auto text = [&](const char* key) { return *context.dic.at(key).string(); };

  EXPECT_EQ(text("country"), row.country);
  EXPECT_EQ(text("timezone"), icuStandardName(row.zone, row.icuLocale));
  // The set holds a value at most once, so a count of 1 means that the reported time is one of the
  // acceptable ones.
  EXPECT_EQ(wallClock(Clock::time, before, after, row.zone).count(text("system_time")), 1u)
      << text("system_time");
  EXPECT_EQ(
      wallClock(Clock::date, before, after, row.zone, row.yearOffset).count(text("system_date")),
      1u)
      << text("system_date");
  EXPECT_EQ(context.country(), row.country);
  EXPECT_EQ(context.timezone(), text("timezone"));
}

// Beyond plain names, the TZ values cover a leading colon and an absolute zoneinfo path, both of
// which must resolve to the bare zone ID. In the last row the profile's zone is unknown but its
// locale is good: the zone falls back to TZ while country and language still come from the
// profile.
INSTANTIATE_TEST_SUITE_P(
    Environment, LocaleFacts,
    ::testing::Values(FactsRow{"FrenchInParis", "fr_FR.UTF-8", "Europe/Paris", "", "", "FR",
                               "fr_FR", "Europe/Paris", 0},
                      FactsRow{"EnglishInNewYork", "en_US.UTF-8", "America/New_York", "", "", "US",
                               "en_US", "America/New_York", 0},
                      FactsRow{"CLocaleHasNoCountry", "C", ":Asia/Tokyo", "", "", "", "en_US_POSIX",
                               "Asia/Tokyo", 0},
                      FactsRow{"POSIXLocaleHasNoCountry", "POSIX",
                               "/usr/share/zoneinfo/Europe/Berlin", "", "", "", "en_US_POSIX",
                               "Europe/Berlin", 0},
                      FactsRow{"BuddhistCalendar", "th_TH.UTF-8", "Asia/Bangkok", "", "", "TH",
                               "th_TH", "Asia/Bangkok", 543},
                      FactsRow{"ProfileOverridesEnvironment", "fr_FR.UTF-8", "Europe/Paris",
                               "de_DE", "Australia/Sydney", "DE", "de_DE", "Australia/Sydney", 0},
                      FactsRow{"UnknownProfileZoneFallsBackToTZ", "fr_FR.UTF-8", "Europe/Paris",
                               "es-MX", "Mars/Olympus_Mons", "MX", "es_MX", "Europe/Paris", 0}),
    [](const auto& row) { return std::string(row.param.name); });

// LC_ALL has to be set after setEnvironment(), which removes it. French in LANG and Japanese in
// LC_ALL must then give "JP".
TEST(LocaleFacts, LCAllWinsOverLang) {
  setEnvironment("fr_FR.UTF-8", "UTC");
  ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
  testing_support::TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  EXPECT_EQ(Context().country(), "JP");
}

// Cached formatters and zones must not hide a change of the environment: first the zone alone,
// then the locale alone.
TEST(LocaleFacts, FollowChangesOfTheEnvironment) {
  setEnvironment("fr_FR.UTF-8", "Europe/Paris");
  testing_support::TempDir dir;
  testing_support::startHost(dir, testing_support::standardInfo());
  // Builds a new Context at each call, so a stale value can only come from state that outlives a
  // Context. The time is bracketed by two clock readings as in the table test.
  auto check = [](const std::string& country, const std::string& locale, const std::string& zone) {
    const std::time_t before = nowSeconds();
    Context context;
    const std::time_t after = nowSeconds();
    EXPECT_EQ(context.country(), country);
    EXPECT_EQ(*context.dic.at("timezone").string(), icuStandardName(zone, locale));
    EXPECT_EQ(
        wallClock(Clock::time, before, after, zone).count(*context.dic.at("system_time").string()),
        1u)
        << zone;
  };
  // This first call gives the caches their chance to fill with French and Paris, without which the
  // later steps would prove nothing.
  check("FR", "fr_FR", "Europe/Paris");
  ::setenv("TZ", "Asia/Kolkata", 1);
  // The locale is unchanged, so the name must now be the Kolkata zone's, still in French.
  check("FR", "fr_FR", "Asia/Kolkata");
  ::setenv("LANG", "en_GB.UTF-8", 1);
  // Now the zone is unchanged and the same zone must be named in English.
  check("GB", "en_GB", "Asia/Kolkata");
}

}  // namespace
