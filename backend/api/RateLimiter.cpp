#include "RateLimiter.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace backend {

RateLimiter::Verdict RateLimiter::take(std::string_view key, Clock::time_point now) {
    if (!limit_.enabled()) return {};
    const double perSecond = limit_.requests / limit_.perSeconds;
    Shard& shard = shards_[std::hash<std::string_view>{}(key) % kShards];
    std::lock_guard lock(shard.mutex);
    // A bucket that has filled up again is the same as none: dropping such
    // buckets now and then keeps the map to the clients of the last while.
    if (now - shard.lastSweep > std::chrono::seconds(60)) {
        std::erase_if(shard.buckets, [&](const auto& entry) {
            const double seconds = std::chrono::duration<double>(now - entry.second.at).count();
            return entry.second.tokens + seconds * perSecond >= limit_.requests;
        });
        shard.lastSweep = now;
    }
    auto [it, fresh] = shard.buckets.try_emplace(std::string(key), Bucket{limit_.requests, now});
    Bucket& bucket = it->second;
    if (!fresh) {
        const double seconds = std::chrono::duration<double>(now - bucket.at).count();
        bucket.tokens = std::min(limit_.requests, bucket.tokens + std::max(0.0, seconds) * perSecond);
        bucket.at = now;
    }
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return {};
    }
    const double wait = (1 - bucket.tokens) / perSecond;
    return {false, std::chrono::seconds(std::max<long long>(1, static_cast<long long>(std::ceil(wait))))};
}

} // namespace backend
