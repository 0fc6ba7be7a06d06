#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "world/ReconcilerPlay.h"

namespace {

// The sample's fall cap, in pixels a step.
constexpr float FALL_CAP = 6.0f;
// Host steps in which the copy must come back onto the guest's own places.
constexpr std::uint32_t SETTLING = 120;

}  // namespace

using BodyCopyFollowTest = PositionReconcilerFollowTest;

// The guest's keys changed in frames the host never heard, and the copy ran on under the old
// ones past the change: once a report tells of it, the copy moves over to the guest's run no
// faster than its own step and one more a host step, the sideways bound met exactly, and
// stands on the guest's own places again within two seconds.
TEST_F(BodyCopyFollowTest, ACopyPastKeysChangedInLostFramesMovesOverToTheGuestsRunAtItsPace)
{
    struct Case {
        std::string name;
        std::function<int(std::uint32_t)> keys;
        // The guest steps whose reports are lost.
        std::uint32_t lostFrom;
        std::uint32_t lostTo;
    };
    const Case cases[] = {
        // One change, which the one-turn trial finds.
        {"a walk turned back", [](std::uint32_t g) { return g < 20 ? 0 : g < 100 ? RIGHT : g < 200 ? LEFT : 0; },
         100, 130},
        // A jump and then a turn back: only the search over every keys reaches it.
        {"a jump, then a turn back",
         [](std::uint32_t g) { return g < 20 ? 0 : g < 100 ? RIGHT : g < 104 ? RIGHT | JUMP : g < 200 ? LEFT : 0; },
         100, 118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Followed out = follow(
            c.keys,
            [&](std::uint32_t g) {
                return g >= c.lostFrom && g < c.lostTo ? std::numeric_limits<std::uint32_t>::max()
                                                       : FIRST + BEHIND + g + 1;
            },
            [](std::uint32_t g) { return g > 20 && g < 200; }, 300);
        EXPECT_EQ(out.corrected, 0u);
        EXPECT_EQ(out.farthest.x, 2.0f * WALK);
        EXPECT_LE(out.farthest.y, 2.0f * std::max(JUMP_SPEED, FALL_CAP));
        // Off the guest's run only from the change it could not hear to a while after the
        // report that told it.
        EXPECT_GT(out.lastOff, c.lostFrom);
        EXPECT_LE(out.lastOff, c.lostTo + SETTLING);
        EXPECT_EQ(host->getPosition(), ran);
    }
}
