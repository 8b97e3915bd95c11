#include "platform/foundation/Locale.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/tznames.h>

#include <cstdlib>
#include <unordered_map>

#include "platform/foundation/Device.hpp"

namespace platform {
namespace {

// Small per-thread caches: ICU objects are costly to make and cheap to keep.
constexpr std::size_t kCacheLimit = 32;

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The process locale as the C library names it; "C" when nothing is set.
std::string processLocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(var); v && *v) return v;
  return "C";
}

// An Olson identifier from TZ: ":Europe/Paris", "/usr/share/zoneinfo/Europe/Paris".
std::string olsonFromTZ(std::string tz) {
  if (!tz.empty() && tz.front() == ':') tz.erase(0, 1);
  const std::string marker = "zoneinfo/";
  if (auto at = tz.find(marker); tz.starts_with('/') && at != std::string::npos)
    tz.erase(0, at + marker.size());
  return tz;
}

}  // namespace

Locale::Locale(const std::string& identifier) {
  std::string base = identifier.substr(0, identifier.find_first_of(".@"));
  if (base == "C" || base == "POSIX") {
    identifier_ = "en_US_POSIX";  // what ICU formats the C locale as; it names no region
    return;
  }
  icu::Locale locale = icu::Locale::createCanonical(identifier.c_str());
  if (locale.isBogus()) locale = icu::Locale::getRoot();
  identifier_ = locale.getName();
  if (const char* country = locale.getCountry(); country && *country) regionCode_ = country;
}

Locale Locale::current() {
  std::string name = currentDevice().locale;
  if (name.empty()) name = processLocaleName();
  thread_local std::string lastName;
  thread_local std::optional<Locale> last;
  if (!last || name != lastName) {
    last = Locale(name);
    lastName = std::move(name);
  }
  return *last;
}

// The system's zone as ICU detected it (once per thread, under ICU's own lock: detecting it
// again would call tzset() beside ICU's own use of it).
const TimeZone& TimeZone::host() {
  thread_local const TimeZone zone{
      std::shared_ptr<const icu::TimeZone>(icu::TimeZone::createDefault())};
  return zone;
}

TimeZone::TimeZone(std::shared_ptr<const icu::TimeZone> zone) : zone_(std::move(zone)) {
  icu::UnicodeString id;
  zone_->getID(id);
  identifier_ = utf8(id);
}

std::optional<TimeZone> TimeZone::named(const std::string& identifier) {
  thread_local std::unordered_map<std::string, std::optional<TimeZone>> known;
  auto it = known.find(identifier);
  if (it == known.end()) {
    if (known.size() >= kCacheLimit) known.clear();
    std::shared_ptr<const icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
    std::optional<TimeZone> found;
    if (zone && *zone != icu::TimeZone::getUnknown()) found = TimeZone(std::move(zone));
    it = known.emplace(identifier, std::move(found)).first;
  }
  return it->second;
}

TimeZone TimeZone::current() {
  if (const std::string& profile = currentDevice().timeZone; !profile.empty())
    if (auto zone = named(profile)) return *zone;
  if (const char* tz = std::getenv("TZ"); tz && *tz)
    if (auto zone = named(olsonFromTZ(tz))) return *zone;
  // No TZ, or one ICU cannot name: ICU's own reading of the system's setting.
  return host();
}

std::optional<std::string> TimeZone::localizedName(NameStyle style, const Locale& locale) const {
  const bool daylight =
      style == NameStyle::daylightSaving || style == NameStyle::shortDaylightSaving;
  const bool shortName =
      style == NameStyle::shortStandard || style == NameStyle::shortDaylightSaving;
  // A zone's name comes from ICU's data for the zone and the locale, and from the zone's metazone
  // now (the only part that depends on the date): each thread keeps the names it was asked for
  // with that metazone, and asks ICU again once the metazone is another.
  struct Known {
    std::optional<std::string> name;
    std::unique_ptr<icu::TimeZoneNames> names;  // the locale's, to look up the metazone
    icu::UnicodeString canonicalID, metazone;
  };
  thread_local std::unordered_map<std::string, Known> known;
  thread_local std::string key;  // its buffer is kept from one look-up to the next
  key = identifier_;
  key += '\n';
  key += locale.identifier();
  key += '\n';
  key += static_cast<char>('0' + static_cast<int>(style));
  const UDate now = icu::Calendar::getNow();
  auto metazoneOf = [now](const Known& k) {
    icu::UnicodeString id;
    if (k.names && !k.canonicalID.isEmpty()) k.names->getMetaZoneID(k.canonicalID, now, id);
    return id;
  };
  auto it = known.find(key);
  if (it != known.end() && it->second.names && metazoneOf(it->second) == it->second.metazone)
    return it->second.name;

  const icu::Locale icuLocale(locale.identifier().c_str());
  Known k;
  UErrorCode status = U_ZERO_ERROR;
  k.names.reset(icu::TimeZoneNames::createInstance(icuLocale, status));
  if (U_FAILURE(status)) k.names.reset();
  icu::UnicodeString id;
  zone_->getID(id);
  UBool isSystem = false;
  status = U_ZERO_ERROR;
  icu::TimeZone::getCanonicalID(id, k.canonicalID, isSystem, status);
  if (U_FAILURE(status)) k.canonicalID.remove();
  k.metazone = metazoneOf(k);
  icu::UnicodeString name;
  zone_->getDisplayName(daylight, shortName ? icu::TimeZone::SHORT : icu::TimeZone::LONG, icuLocale,
                        name);
  if (!name.isBogus() && !name.isEmpty()) k.name = utf8(name);
  if (it != known.end()) {
    it->second = std::move(k);
  } else {
    if (known.size() >= kCacheLimit) known.clear();
    it = known.emplace(key, std::move(k)).first;
  }
  return it->second.name;
}

}  // namespace platform
