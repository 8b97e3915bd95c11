/*
 * Grants or refuses a call from a token bucket kept per key, locking only the shard the key hashes
 * to and refilling a bucket from the elapsed time when it is touched, so no timer is needed.
 */
#include "RateLimiter.hpp"

#include <algorithm>
#include <functional>

namespace kestrova::server {

bool RateLimiter::allow(const std::string& key, std::chrono::steady_clock::time_point now) {
  if (rate_ <= 0) return true;
  Shard& shard = shards_[std::hash<std::string>{}(key) % kShards];
  std::lock_guard lock(shard.mutex);
  auto refill = [&](Bucket& b) {
    const double elapsed = std::chrono::duration<double>(now - b.last).count();
    // At rate 2 and burst 5, a bucket holding 1 token has 2 after half a second, and a long pause
    // stops at 5.
    b.tokens = std::min(burst_, b.tokens + elapsed * rate_);
    b.last = now;
  };
  if (shard.buckets.size() >= kMaxBucketsPerShard) {
    // Buckets that have filled up again carry no information: drop them.
    for (auto it = shard.buckets.begin(); it != shard.buckets.end();) {
      refill(it->second);
      it = it->second.tokens >= burst_ ? shard.buckets.erase(it) : std::next(it);
    }
    if (shard.buckets.size() >= kMaxBucketsPerShard) return false;
  }
  auto [it, added] = shard.buckets.try_emplace(key, Bucket{burst_, now});
  if (!added) refill(it->second);
  if (it->second.tokens < 1) return false;
  it->second.tokens -= 1;
  return true;
}

}  // namespace kestrova::server
