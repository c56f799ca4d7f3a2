#pragma once
// Token buckets by key (an installation, an address): a steady rate with a
// burst of the same size. Kept in memory per instance: behind a load balancer
// each instance limits what it sees, which bounds a client at N times the rate
// for N instances, enough to stop a runaway phone.

#include "BackendSettings.h"

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace backend {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(RateLimit limit) : limit_(limit) {}

    // Takes one request's token for `key`; when there is none, how long until
    // there is (at least one second, as Retry-After counts).
    struct Verdict {
        bool allowed = true;
        std::chrono::seconds retryAfter{0};
    };
    Verdict take(std::string_view key, Clock::time_point now = Clock::now());
    bool enabled() const { return limit_.enabled(); }

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point at;
    };
    // Shards, so that 64 clients do not queue on one lock.
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Bucket> buckets;
        Clock::time_point lastSweep;
    };
    static constexpr size_t kShards = 16;

    RateLimit limit_;
    std::array<Shard, kShards> shards_;
};

} // namespace backend
