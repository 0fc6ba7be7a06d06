#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "world/PositionReconcilerFixture.h"

namespace {

using GuestCatchUpTest = PositionReconcilerFollowTest;

}  // namespace

// A guest whose clock fell behind the host's moves it forward a step more each step while its
// body stands still: the host's judge runs the steps its reports claim and lands where the
// guest stands, by a few steps or past the host's lag, when its window starts again there.
// Walking on after, the copy walks with it: none of it is corrected.
TEST_F(GuestCatchUpTest, AnHonestGuestMovingItsClockForwardStandingStillIsNeverCorrected)
{
    constexpr std::uint32_t FROM = 100;
    constexpr std::uint32_t AFTER = 400;
    for (const std::uint32_t ahead : {40u, 2u * PositionReconciler::LAG_STEPS}) {
        SCOPED_TRACE(std::to_string(ahead) + " steps forward");
        // The guest's steps FROM to FROM + 2 * ahead come two a host step.
        const auto arrival = [=](std::uint32_t g) {
            const std::uint32_t sent = g < FROM ? g : g < FROM + 2 * ahead ? FROM + (g - FROM) / 2 : g - ahead;
            return FIRST + BEHIND + sent + 1;
        };
        const std::uint32_t steps = FROM + 2 * ahead + AFTER;
        const Followed out = follow([=](std::uint32_t g) { return g < FROM + 2 * ahead + 20 ? 0 : RIGHT; }, arrival,
                                    [=](std::uint32_t g) { return g > FROM + 2 * ahead + 22; }, steps);
        EXPECT_EQ(out.corrected, 0u);
        EXPECT_LE(out.apart, 0.5f);
    }
}
