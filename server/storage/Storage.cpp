#include "storage/Storage.hpp"

#include <chrono>

#include "kestrova/base/JSON.hpp"
#include "storage/Audit.hpp"
#include "storage/SQLiteStorage.hpp"
#ifdef KESTROVA_SERVER_POSTGRES
#include "storage/PostgresStorage.hpp"
#endif

namespace kestrova::server {

// Wall-clock time with the fraction cut off, so 12.9 s gives 12; it can step backwards when the
// system clock is set.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string auditDetail(std::initializer_list<std::pair<const char*, std::string>> members) {
  base::Dictionary d;
  for (const auto& [k, v] : members)
    d[k] = v;
  return base::JSONSerialization::write(d, nullptr).value_or("{}");
}

std::string ruleDetail(const Rule& rule) {
  base::Dictionary d{{"rule", rule.id},
                     {"position", rule.position},
                     {"versions", rule.versions},
                     {"builds", rule.builds},
                     {"frozen", rule.frozen},
                     {"needs_available_fonts", rule.askFonts},
                     {"needs_app_icon", rule.askIcon}};
  if (rule.startsAt) d["starts_at"] = *rule.startsAt;
  if (!rule.ui.empty())
    if (auto ui = base::JSONSerialization::read(rule.ui, nullptr)) d["ui"] = std::move(*ui);
  return base::JSONSerialization::write(d, nullptr).value_or("{}");
}

std::unique_ptr<Storage> openStorage(const std::string& database, bool create) {
  if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0) {
#ifdef KESTROVA_SERVER_POSTGRES
    return openPostgresStorage(database);
#else
    throw StorageUnavailable("this kestrova-service was built without PostgreSQL");
#endif
  }
  return openSQLiteStorage(database, create);
}

}  // namespace kestrova::server
