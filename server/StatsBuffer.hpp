#pragma once
// Check-in counts gathered in memory and handed to the storage in batches, so that a check-in
// costs no write transaction of its own. Bounded: past the limit, new devices of a batch are
// not tracked (their check-ins are still counted).

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "storage/Storage.hpp"

namespace kestrova::server {

class StatsBuffer {
 public:
  static constexpr std::size_t kMaxEntries = 200000;
  void checkIn(std::int64_t appId, const std::string& version, const std::string& build,
               const std::string& device, std::int64_t now);
  void refusal(std::int64_t appId, const std::string& reason);
  // Everything gathered since the last take.
  StatsBatch take();
  // Puts a batch back after a failed write.
  void restore(const StatsBatch& batch);

 private:
  std::mutex mutex_;
  std::map<std::tuple<std::int64_t, std::int64_t, std::string, std::string>, std::int64_t>
      checkIns_;
  std::map<std::tuple<std::int64_t, std::string, std::string>, std::int64_t> devices_;
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> refusals_;
};

}  // namespace kestrova::server
