#pragma once
// Token buckets per client address or per developer key, in this process's memory.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrova::server {

class RateLimiter {
 public:
  // perSecond 0: no limit.
  RateLimiter(double perSecond, double burst) : rate_(perSecond), burst_(burst) {}
  bool allow(const std::string& key, std::chrono::steady_clock::time_point now);
  bool allow(const std::string& key) { return allow(key, std::chrono::steady_clock::now()); }

 private:
  static constexpr std::size_t kShards = 16;
  static constexpr std::size_t kMaxBucketsPerShard = 1u << 16;
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Bucket> buckets;
  };
  double rate_, burst_;
  Shard shards_[kShards];
};

}  // namespace kestrova::server
