#include <gtest/gtest.h>

#include <cstdint>

#include "vd/world/UseRateLimiter.h"

using vd::NetworkId;
using vd::UseRateLimiter;

namespace {

// Offers a use at the step; counts it when allowed.
bool offer(UseRateLimiter& limit, const NetworkId& peer, std::uint32_t step, std::int32_t time)
{
    if (!limit.allows(peer, step)) {
        return false;
    }
    limit.used(peer, step, time);
    return true;
}

}  // namespace

TEST(UseRateLimiterTest, AWindowHoldsUsesUpToItsBudgetAndFreesThemAsTheyLeaveIt)
{
    UseRateLimiter limit;
    const NetworkId peer(5);
    const std::uint32_t start = 1000;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(offer(limit, peer, start, 250)) << i;
    }
    EXPECT_FALSE(offer(limit, peer, start, 250));
    EXPECT_FALSE(limit.allows(peer, start + UseRateLimiter::WINDOW_STEPS - 1));
    EXPECT_TRUE(limit.allows(peer, start + UseRateLimiter::WINDOW_STEPS));
    // Another peer has its own window.
    EXPECT_TRUE(limit.allows(NetworkId(6), start));
}

TEST(UseRateLimiterTest, AFloodUsesNoMoreThanTheUseTimeAllowsOverASecond)
{
    UseRateLimiter limit;
    const NetworkId peer(5);
    // A hundred uses a second (67 steps), for three seconds, of a 150 ms tool.
    int allowed = 0;
    int inFirstSecond = 0;
    for (int use = 0; use < 300; ++use) {
        const auto step = static_cast<std::uint32_t>(use * 67 / 100);
        if (offer(limit, peer, step, 150)) {
            ++allowed;
            inFirstSecond += step < UseRateLimiter::WINDOW_STEPS ? 1 : 0;
        }
    }
    // 1000 / 150, rounded up: the last use may start before the second is over.
    EXPECT_EQ(inFirstSecond, 7);
    EXPECT_LE(allowed, 3 * 7);
}

TEST(UseRateLimiterTest, UsesAtAPersonsPaceArrivingUnevenlyAllLand)
{
    UseRateLimiter limit;
    const NetworkId peer(5);
    // One click per 400 ms (27 steps) of a 150 ms tool, some arriving late and bunched up
    // behind the next; and three quick clicks 90 ms (6 steps) apart.
    const std::uint32_t steps[] = {100, 127, 160, 161, 208, 235, 262, 268, 274, 289};
    for (std::uint32_t step : steps) {
        EXPECT_TRUE(offer(limit, peer, step, 150)) << step;
    }
}
