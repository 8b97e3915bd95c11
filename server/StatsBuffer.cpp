/*
 * Gathers check-in counts, last-seen times and refusals in three maps under one mutex until they
 * are taken as a batch. take empties the maps into a StatsBatch, and restore merges a batch back
 * by adding counts and keeping the later times, so what was gathered in between is not lost.
 */
#include "StatsBuffer.hpp"

#include <algorithm>

namespace kestrova::server {

void StatsBuffer::checkIn(std::int64_t appId, const std::string& version, const std::string& build,
                          const std::string& device, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Integer division gives a day number: 86399 seconds give 0, 86400 give 1.
  const std::int64_t day = now / 86400;
  // At kMaxEntries a new key is dropped, while a key already in the map goes on counting.
  if (checkIns_.size() < kMaxEntries)
    checkIns_[{appId, day, version, build}] += 1;
  else if (auto it = checkIns_.find({appId, day, version, build}); it != checkIns_.end())
    it->second += 1;
  if (device.empty()) return;
  auto key = std::make_tuple(appId, version, device);
  if (auto it = devices_.find(key); it != devices_.end())
    it->second = std::max(it->second, now);
  else if (devices_.size() < kMaxEntries)
    devices_.emplace(std::move(key), now);
}

void StatsBuffer::refusal(std::int64_t appId, const std::string& reason) {
  std::lock_guard lock(mutex_);
  refusals_[{appId, reason}] += 1;
}

StatsBatch StatsBuffer::take() {
  std::lock_guard lock(mutex_);
  StatsBatch b;
  for (auto& [k, n] : checkIns_)
    b.checkIns.push_back({std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k), n});
  for (auto& [k, at] : devices_)
    b.devices.push_back({std::get<0>(k), std::get<1>(k), std::get<2>(k), at});
  for (auto& [k, n] : refusals_)
    b.refusals.push_back({k.first, k.second, n});
  // Cleared under the same lock as the copying, so no check-in falls between two batches or lands
  // in both.
  checkIns_.clear();
  devices_.clear();
  refusals_.clear();
  return b;
}

void StatsBuffer::restore(const StatsBatch& batch) {
  std::lock_guard lock(mutex_);
  for (const auto& c : batch.checkIns) {
    auto key = std::make_tuple(c.appId, c.day, c.version, c.build);
    if (auto it = checkIns_.find(key); it != checkIns_.end())
      it->second += c.count;
    else if (checkIns_.size() < kMaxEntries)
      checkIns_.emplace(std::move(key), c.count);
  }
  for (const auto& d : batch.devices) {
    auto key = std::make_tuple(d.appId, d.version, d.device);
    if (auto it = devices_.find(key); it != devices_.end())
      it->second = std::max(it->second, d.at);
    else if (devices_.size() < kMaxEntries)
      devices_.emplace(std::move(key), d.at);
  }
  for (const auto& r : batch.refusals)
    refusals_[{r.appId, r.reason}] += r.count;
}

}  // namespace kestrova::server
