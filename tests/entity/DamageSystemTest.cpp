/*
 * Runs DamageSystem through short scenarios of hits and passing time, checking for each hit
 * whether the damage gathered under its key has reached the life given with it. A scenario is a
 * list of steps played in order on a fresh system, so its later steps depend on the earlier ones.
 * A separate test looks at the stored records themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vd/entity/DamageSystem.h"

namespace {

using vd::DamageSystem;

// One step of a damage scenario: a hit (returning `reached`) or an update of `frame` ms.
struct Step {
    bool hit;
    std::string key;
    std::int32_t amount;
    std::uint32_t life;
    std::uint32_t time;
    bool reached;
    std::uint32_t frame;
};

Step hit(const std::string& key, std::int32_t amount, std::uint32_t life, std::uint32_t time, bool reached)
{
    // A hit leaves `frame` at 0 and a frame leaves the hit fields empty; the `hit` flag decides
    // which ones the test reads.
    return {true, key, amount, life, time, reached, 0};
}

Step frame(std::uint32_t ms)
{
    return {false, "", 0, 0, 0, false, ms};
}

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

class DamageScenario : public testing::TestWithParam<Scenario> {};

TEST_P(DamageScenario, HitsReachTheirLifeOrExpire)
{
    DamageSystem damage;
    // Counts hits and frames alike, so a failure names the position in the scenario's list.
    int index = 0;
    for (const Step& step : GetParam().steps) {
        if (step.hit) {
            EXPECT_EQ(damage.__call__(step.key, step.amount, step.life, step.time), step.reached) << "step " << index;
        } else {
            damage.update(step.frame);
        }
        ++index;
    }
}

// FirstHitAtLife shows that reaching the life drops the record: the 9 that follows would make 19
// otherwise. ExpiresFromFirstHit passes 600 + 400 = 1000, so its last 4 starts anew instead of
// making 12, and the 5000 of the middle hit changes nothing. LowerLifeComparesRunningTotal has 6 +
// 1 = 7 measured against the latest hit's life of 7, not the earlier 100. NegativeAmountHeals runs
// 6, 3, 9, 10.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamageScenario,
    testing::Values(
        Scenario{"FirstHitAtLife", {hit("rock", 10, 10, 1000, true), hit("rock", 9, 10, 1000, false)}},
        Scenario{"Accumulates", {hit("rock", 4, 10, 1000, false), hit("rock", 5, 10, 1000, false),
                                 hit("rock", 1, 10, 1000, true)}},
        // Hits in between neither renew the time nor keep the record past it.
        Scenario{"ExpiresFromFirstHit", {hit("rock", 4, 10, 1000, false), frame(600), hit("rock", 4, 10, 5000, false),
                                         frame(400), hit("rock", 4, 10, 1000, false)}},
        Scenario{"StaysJustBeforeItsTime", {hit("rock", 4, 10, 1000, false), frame(999),
                                            hit("rock", 6, 10, 1000, true)}},
        Scenario{"TimeZeroGoneAfterNextUpdate", {hit("rock", 4, 10, 0, false), frame(0),
                                                 hit("rock", 6, 10, 0, false)}},
        Scenario{"KeysCountedSeparately", {hit("a", 6, 10, 1000, false), hit("b", 6, 10, 1000, false),
                                           hit("a", 4, 10, 1000, true), hit("b", 3, 10, 1000, false)}},
        Scenario{"LowerLifeComparesRunningTotal", {hit("rock", 6, 100, 1000, false), hit("rock", 1, 7, 1000, true)}},
        // A negative amount lowers the total modulo 2^32: below zero it wraps far above any life.
        Scenario{"NegativeAmountHeals", {hit("rock", 6, 10, 1000, false), hit("rock", -3, 10, 1000, false),
                                         hit("rock", 6, 10, 1000, false), hit("rock", 1, 10, 1000, true)}},
        Scenario{"NegativeTotalWraps", {hit("rock", -1, 10, 1000, true)}}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(DamageSystem, ClearKeepsRecordsAndNothingIsMadeForEntities)
{
    DamageSystem damage;
    EXPECT_FALSE(damage.__call__("rock", 5, 10, 1000));
    damage.clear();
    damage.create({}, "damage", {});
    // The record made by the hit is still the only one: clear() did not drop it and create() added
    // none.
    ASSERT_EQ(damage.getTrackers().size(), 1u);
    const vd::DamageTracker& tracker = damage.getTrackers().get("rock");
    EXPECT_EQ(tracker.amount, 5u);
    EXPECT_EQ(tracker.lifetime, 1000u);
    // 5 + 5 reaches 10 only because the first hit's record outlived clear(); reaching it then
    // removes the record.
    EXPECT_TRUE(damage.__call__("rock", 5, 10, 1000));
    EXPECT_TRUE(damage.getTrackers().empty());
}

}  // namespace
