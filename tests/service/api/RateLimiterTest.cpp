#include "api/RateLimiter.h"

#include <gtest/gtest.h>

using backend::RateLimiter;

TEST(RateLimiter, ABurstThenASteadyRatePerKey) {
    RateLimiter limiter({3, 3});  // 3 at once, then one a second
    const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.take("a", t0).allowed) << i;
    const auto refused = limiter.take("a", t0);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.retryAfter, std::chrono::seconds(1));
    // Another key has its own bucket.
    EXPECT_TRUE(limiter.take("b", t0).allowed);
    // A second later one more is allowed, and only one.
    EXPECT_TRUE(limiter.take("a", t0 + std::chrono::seconds(1)).allowed);
    EXPECT_FALSE(limiter.take("a", t0 + std::chrono::seconds(1)).allowed);
    // A quiet minute fills it up again (and may drop the bucket): never more than the burst.
    const auto later = t0 + std::chrono::minutes(2);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.take("a", later).allowed) << i;
    EXPECT_FALSE(limiter.take("a", later).allowed);
}

TEST(RateLimiter, NoLimitAllowsEverything) {
    RateLimiter limiter({});
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limiter.take("a").allowed);
}
