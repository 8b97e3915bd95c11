#pragma once
// Locale and TimeZone: the device's current locale and time zone, as ICU knows them.

#include <unicode/uversion.h>
#include <memory>
#include <optional>
#include <string>

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace platform {

class Locale {
 public:
  // Locale.current: the device profile's locale; else the process locale (the first of LC_ALL,
  // LC_MESSAGES, LANG that is set; none means the C locale). The C and POSIX locales format as
  // "en_US_POSIX" and have no region.
  static Locale current();
  // An ICU or BCP 47 identifier ("fr_FR", "fr-FR", "ja_JP@calendar=japanese"), or a POSIX
  // locale name ("fr_FR.UTF-8", "C").
  explicit Locale(const std::string& identifier);

  // The canonical ICU identifier, keywords (calendar, numbers) included.
  const std::string& identifier() const { return identifier_; }
  // Locale.regionCode ("FR"); nullopt when the locale names no region.
  const std::optional<std::string>& regionCode() const { return regionCode_; }

 private:
  std::string identifier_;
  std::optional<std::string> regionCode_;
};

class TimeZone {
 public:
  enum class NameStyle { standard, shortStandard, daylightSaving, shortDaylightSaving };

  // TimeZone.current: the device profile's zone when it is a known one; else TZ (an Olson name,
  // with or without a leading ':' or a zoneinfo path); else the system's zone, as ICU read it
  // when it was first asked.
  static TimeZone current();
  // A known Olson identifier; nullopt for anything else.
  static std::optional<TimeZone> named(const std::string& identifier);

  const std::string& identifier() const { return identifier_; }
  // The zone's name in the given style for locale (whatever the season); nullopt when ICU has
  // none.
  std::optional<std::string> localizedName(NameStyle style, const Locale& locale) const;

  // The ICU zone (shared, immutable).
  const icu::TimeZone& icuZone() const { return *zone_; }

 private:
  explicit TimeZone(std::shared_ptr<const icu::TimeZone> zone);
  static const TimeZone& host();
  std::shared_ptr<const icu::TimeZone> zone_;
  std::string identifier_;
};

}  // namespace platform
