#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/python.hpp>

#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/world/BodyCopy.h"
#include "vd/world/BodyTrials.h"
#include "vd/world/ClockWindow.h"
#include "vd/world/EffortBudget.h"
#include "vd/world/PositionReconciler.h"
#include "world/PositionReconcilerFixture.h"

namespace {

class BodyCopyTest : public PositionReconcilerTest {
protected:
    // A guest joined at step 100 walking left, its keys turned right at 102 in frames the host
    // never heard; the copy stood at each host step up to `lastStood`, the realm stepping it
    // on to `arrives` (110) without it. Then the report of 104 tells of the turn, behind the
    // copy. The guest's own place at the start of each step from 100.
    std::vector<Vector> turnedBehind(std::uint32_t lastStood, std::uint32_t arrives = 110)
    {
        const auto keys = [](std::uint32_t g) { return g < 102 ? LEFT : RIGHT; };
        positions.forget(id);
        // The pools of earlier cases' host steps are forgotten.
        positions.poolLeft(0);
        rest(host, start);
        rest(own, start);
        std::vector<Vector> ran;
        const auto steer = steeringOf(own).steer;
        for (std::uint32_t g = 100; g < arrives + 20; ++g) {
            ran.push_back(own->getPosition());
            vd::body::advance(*own, steer, bp::object(keys(g)));
        }
        rest(own, standing(190));
        BodyState unused;
        EXPECT_EQ(judge(100, start, LEFT, 100, unused), Verdict::Taken);
        for (std::uint32_t h = 100; h < arrives; ++h) {
            if (h <= lastStood) {
                positions.stand(id, *host, h, steeringOf(host), h == 100);
            }
            step();
        }
        walk(*host, bp::object(RIGHT));
        EXPECT_EQ(judge(104, ran[4], RIGHT, arrives, unused), Verdict::Taken);
        return ran;
    }
};
class BodyCopyFollowTest : public PositionReconcilerFollowTest {};

// The sample's fall cap, in pixels a step.
constexpr float FALL_CAP = 6.0f;
// Host steps in which the copy must come back onto the guest's own places.
constexpr std::uint32_t SETTLING = 120;

}  // namespace

// A guest hops in place, jump held through each landing, on frames of eight steps; one early
// report came late, so the copy fell behind, and once enough reports came the late one no
// longer counts and the lead wanted rises. Whatever step of a hop the copy stands at then,
// with speeds or steered by the script, it catches up a step at a time: a copy that lands
// with the jump held is about to jump, and skipping its steps would leap.
TEST_F(BodyCopyFollowTest, AJumpHeldOnTheGroundIsNeverSkippedWhenTheLeadRises)
{
    constexpr std::uint32_t FRAME = 8;
    constexpr std::uint32_t LATE = 5;
    // A hop's steps: the rise and fall of the sample's jump and its landing.
    constexpr std::uint32_t HOP = 28;
    for (const bool byScript : {false, true}) {
        scripted = byScript;
        for (std::uint32_t from = 100; from < 100 + HOP; ++from) {
            SCOPED_TRACE(std::string(byScript ? "steered by the script" : "with speeds") + ", hopping from step " +
                         std::to_string(from));
            const Followed out = follow([&](std::uint32_t g) { return g < from ? 0 : JUMP; },
                                        [&](std::uint32_t g) {
                                            if (g % FRAME != 0) {
                                                return std::numeric_limits<std::uint32_t>::max();
                                            }
                                            return FIRST + BEHIND + g + 1 + (g == FRAME ? LATE : 0);
                                        },
                                        [](std::uint32_t) { return true; }, 320);
            EXPECT_EQ(out.corrected, 0u);
            EXPECT_LE(out.fastest, 2.0f * JUMP_SPEED);
        }
    }
    scripted = false;
}

// What judging leaves is what the rest of the host step sees until the copy stands (other
// guests' judging, the ground's changes): the body where it stood, not where the last trial
// left it, whether the report lies ahead of the copy or, keys turned in frames never heard,
// at or behind it. Standing on in host steps that bring no keys, the copy comes over to the
// report's run at its own pace and then keeps to the guest's own places.
TEST_F(BodyCopyTest, JudgingLeavesTheBodyWhereTheCopyStands)
{
    constexpr std::uint32_t JOIN = 100;
    struct Case {
        std::string name;
        std::function<int(std::uint32_t)> keys;
        std::uint32_t report;
        std::uint32_t arrives;
    };
    const Case cases[] = {
        {"ahead of the copy", [](std::uint32_t) { return RIGHT; }, 110, 105},
        {"at the copy's step, walking from a frame never heard", [](std::uint32_t g) { return g < 103 ? 0 : RIGHT; },
         108, 110},
        {"behind the copy, turned in a frame never heard", [](std::uint32_t g) { return g < 102 ? LEFT : RIGHT; }, 104,
         110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        positions.forget(id);
        rest(host, start);
        rest(own, start);
        // The guest's own body at the start of each step.
        std::vector<Vector> ran;
        const auto steer = steeringOf(own).steer;
        for (std::uint32_t g = JOIN; g < JOIN + 60; ++g) {
            ran.push_back(own->getPosition());
            vd::body::advance(*own, steer, bp::object(c.keys(g)));
        }
        const auto at = [&](std::uint32_t g) { return ran[g - JOIN]; };
        BodyState unused;
        ASSERT_EQ(judge(JOIN, start, c.keys(JOIN), JOIN, unused), Verdict::Taken);
        for (std::uint32_t h = JOIN; h < c.arrives; ++h) {
            positions.stand(id, *host, h, steeringOf(host), h == JOIN);
            step();
        }
        const Vector before = host->getPosition();
        walk(*host, bp::object(c.keys(c.report)));
        ASSERT_EQ(judge(c.report, at(c.report), c.keys(c.report), c.arrives, unused), Verdict::Taken);
        EXPECT_EQ(host->getPosition(), before);
        // Its own step and one more a host step at most, on the guest's places within 20.
        std::uint32_t off = 0;
        Vector was = before;
        for (std::uint32_t h = c.arrives; h < c.arrives + 30; ++h) {
            positions.stand(id, *host, h, steeringOf(host), false);
            step();
            EXPECT_LE(std::abs(host->getPosition().x - was.x), 2.0f * WALK);
            was = host->getPosition();
            off = host->getPosition() == at(*positions.bodyStep(id, h) + 1) ? off : h - c.arrives + 1;
        }
        EXPECT_LE(off, 20u);
    }
}

// A copy standing still long enough for the realm to let its body sleep comes to a state
// judged at a jump's top, where the body has no speed: it falls on from there.
TEST_F(BodyCopyTest, ACopyComingToAJumpsTopWhileItsBodySleptFallsOn)
{
    constexpr std::uint32_t OPEN = 1000;
    constexpr std::uint32_t TOP = OPEN + 30;
    // Its top 14 steps after the jump, at no speed.
    rest(own, start);
    const auto steer = steeringOf(own).steer;
    for (std::uint32_t g = OPEN; g < TOP; ++g) {
        vd::body::advance(*own, steer, bp::object(g == TOP - 14 ? JUMP : 0));
    }
    const BodyState top = vd::body::stateOf(*own);
    ASSERT_EQ(top.velocity, Vector());
    ASSERT_EQ(top.position, start - Vector(0.0f, APEX));
    rest(own, standing(190));

    const PositionReconciler::Steering steering = steeringOf(host);
    vd::BodyCopy copy;
    vd::ClockWindow window;
    window.start(OPEN, OPEN);
    vd::EffortBudget budget;
    vd::BodyCopy::Usage used;
    rest(host, start);
    copy.open(OPEN, 0, vd::body::stateOf(*host), bp::object(0));
    {
        vd::BodyTrials trials(*host, steering);
        copy.lay(*host, vd::body::stateOf(*host), vd::BodyCopy::Reached(top), trials.choiceOf(bp::object(0)), TOP,
                 OPEN, steering, trials);
    }
    bool slept = false;
    for (std::uint32_t h = OPEN; h < TOP + 30; ++h) {
        slept = slept || (h == TOP && of(host)->isSleeping());
        copy.stand(*host, h, steering, false, window, budget, id, used);
        step();
    }
    EXPECT_TRUE(slept);
    EXPECT_EQ(host->getPosition(), start);
}

// A copy the host has not stood since the last host step takes a state judged at its step at
// once: a body the realm let sleep, put at a jump's top where it has no speed, falls on from
// there.
TEST_F(BodyCopyTest, ASleepingBodyPutAtAJumpsTopFallsOn)
{
    constexpr std::uint32_t OPEN = 1000;
    rest(own, start);
    const auto steer = steeringOf(own).steer;
    // Its top 14 steps after the jump, at no speed.
    for (std::uint32_t g = 0; g < 14; ++g) {
        vd::body::advance(*own, steer, bp::object(g == 0 ? JUMP : 0));
    }
    const BodyState top = vd::body::stateOf(*own);
    ASSERT_EQ(top.velocity, Vector());
    rest(own, standing(190));

    const PositionReconciler::Steering steering = steeringOf(host);
    rest(host, start);
    step(vd::PhysicsHandler::REST_STEPS + 2);
    ASSERT_TRUE(of(host)->isSleeping());
    vd::BodyCopy copy;
    copy.open(OPEN, 0, vd::body::stateOf(*host), bp::object(0));
    vd::BodyTrials trials(*host, steering);
    copy.lay(*host, vd::body::stateOf(*host), vd::BodyCopy::Reached(top), trials.choiceOf(bp::object(0)), OPEN, OPEN,
             steering, trials);
    ASSERT_EQ(host->getPosition(), top.position);
    step(30);
    EXPECT_EQ(host->getPosition(), start);
}

// A wall placed where the guest's last judged run ends, before the guest has it: the host's
// body goes where the realm's own physics takes a body walking the same keys into it, held
// in front of it or pushed through, however deep the run's end lay in it.
TEST_F(BodyCopyTest, AWallOnTheLastRunsEndIsMetAsTheRealmMeetsIt)
{
    constexpr std::uint32_t JOIN = 100;
    constexpr int COLUMN = 54;
    const PositionReconciler::Steering steering = steeringOf(host);
    vd::PhysicsDefinition adventurer;
    adventurer.body = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
    // A body of the realm only, walking right from the start with the copy.
    const auto walker = body(start, adventurer);
    rest(own, start);
    std::vector<Vector> ran;
    const auto steer = steeringOf(own).steer;
    for (std::uint32_t g = JOIN; g < JOIN + 70; ++g) {
        ran.push_back(own->getPosition());
        vd::body::advance(*own, steer, bp::object(RIGHT));
    }
    rest(own, standing(190));
    // The run's end 6 to 20 px past the wall's face as it comes.
    for (std::uint32_t placed = JOIN + 28; placed < JOIN + 36; ++placed) {
        SCOPED_TRACE(placed - JOIN);
        positions.forget(id);
        rest(host, start);
        rest(walker, start);
        for (std::uint32_t h = JOIN; h < JOIN + 70; ++h) {
            // The guest walks on through where the wall is: it has not had it yet.
            walk(*host, bp::object(RIGHT));
            BodyState correction;
            EXPECT_NE(positions.judge(id, *host, PositionReconciler::Report{h, ran[h - JOIN], bp::object(RIGHT)},
                                      PositionReconciler::Arrival{h}, steering, correction),
                      Verdict::Corrected);
            positions.stand(id, *host, h, steering, true);
            walk(*walker, bp::object(RIGHT));
            step();
            if (h == placed) {
                ASSERT_FALSE(vd::body::isInside(*host, positions.judged(id)->state.position));
                for (int y = GROUND - 3; y < GROUND; ++y) {
                    put(COLUMN, y);
                }
                ASSERT_TRUE(vd::body::isInside(*host, positions.judged(id)->state.position));
            }
        }
        EXPECT_EQ(host->getPosition(), walker->getPosition());
        for (int y = GROUND - 3; y < GROUND; ++y) {
            put(COLUMN, y, 0);
        }
    }
}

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
        // The guest step at which ground changes beside the copy's path, leaving it as it was.
        std::optional<std::uint32_t> groundMet;
    };
    const auto walkTurnedBack = [](std::uint32_t g) { return g < 20 ? 0 : g < 100 ? RIGHT : g < 200 ? LEFT : 0; };
    const Case cases[] = {
        // One change, which the one-turn trial finds.
        {"a walk turned back", walkTurnedBack, 100, 130, std::nullopt},
        // A change met long before, while the copy ran on its path, leaves nothing behind.
        {"a walk turned back, ground met before", walkTurnedBack, 100, 130, 50},
        // A jump and then a turn back: only the search over every keys reaches it.
        {"a jump, then a turn back",
         [](std::uint32_t g) { return g < 20 ? 0 : g < 100 ? RIGHT : g < 104 ? RIGHT | JUMP : g < 200 ? LEFT : 0; },
         100, 118, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Followed out = follow(
            c.keys,
            [&](std::uint32_t g) {
                return g >= c.lostFrom && g < c.lostTo ? std::numeric_limits<std::uint32_t>::max()
                                                       : FIRST + BEHIND + g + 1;
            },
            [](std::uint32_t g) { return g > 20 && g < 200; }, 300,
            [&](std::uint32_t g) {
                if (g == c.groundMet) {
                    const vd::TileVector under(static_cast<int>(host->getPosition().x / 16.0f), GROUND);
                    EXPECT_TRUE(positions.groundChanged(id, *host, {under}, steeringOf(host), g + FIRST + BEHIND).from);
                }
            });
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

// A copy walled off from the guest's run chases it for APART_STEPS host steps, then takes it.
TEST_F(BodyCopyFollowTest, ACopyWalledOffFromTheGuestsRunTakesItAfterItsPatience)
{
    // Right, then back left in frames lost while the copy walks on right.
    const auto keys = [](std::uint32_t g) { return g < 20 ? 0 : g < 100 ? RIGHT : g < 240 ? LEFT : 0; };
    constexpr std::uint32_t LOST_FROM = 100;
    constexpr std::uint32_t LOST_TO = 150;
    // Guest steps and the copy's x at each, and the wall's left edge.
    std::map<std::uint32_t, float> seen;
    float wall = 0.0f;
    const Followed out = follow(
        keys,
        [&](std::uint32_t g) {
            return g >= LOST_FROM && g < LOST_TO ? std::numeric_limits<std::uint32_t>::max() : FIRST + BEHIND + g + 1;
        },
        [](std::uint32_t g) { return g > 20 && g < 240; }, 400,
        [&](std::uint32_t g) {
            seen[g] = host->getPosition().x;
            if (g == LOST_TO - 2) {
                // Two tiles behind the copy, past the guest's turn; higher than a jump.
                const int column = static_cast<int>(std::floor((host->getPosition().x + 2.0f) / 16.0f)) - 2;
                for (int row = GROUND - 4; row < GROUND; ++row) {
                    put(column, row);
                }
                wall = static_cast<float>(column) * 16.0f;
            }
        });
    EXPECT_EQ(out.corrected, 0u);
    // The report after the lost frames arrives, and parts the copy from the run, at the host
    // step of guest step LOST_TO + 1; what a host step did is seen at the next.
    const std::uint32_t parted = LOST_TO + 1;
    for (std::uint32_t g = parted + 1; g <= parted + 1 + vd::BodyCopy::APART_STEPS; ++g) {
        ASSERT_GE(seen[g] + 2.0f, wall + 16.0f) << "the copy went through the wall at guest step " << g;
    }
    EXPECT_LT(seen[parted + 2 + vd::BodyCopy::APART_STEPS] + 14.0f, wall) << "still walled off";
}

// A report that tells the copy it ran on under keys the guest had changed: a copy the host stood
// at the last host step stays where it stood and comes over at its pace; one the host did not
// stand for a host step or more (its clock jumped) takes the report's run at once.
TEST_F(BodyCopyTest, ACopyNotStoodAtTheLastHostStepTakesTheRunAtOnce)
{
    for (const std::uint32_t lastStood : {109u, 108u}) {
        SCOPED_TRACE(lastStood);
        const std::vector<Vector> ran = turnedBehind(lastStood);
        const Vector guests = ran[*positions.bodyStep(id, 110) - 100];
        if (lastStood == 109) {
            EXPECT_GT(std::abs(host->getPosition().x - guests.x), 2.0f * WALK);
        } else {
            EXPECT_EQ(host->getPosition(), guests);
        }
    }
}

// A copy coming over to the guest's run tries a step under each keys a player holds and the
// realm's next: 13 body steps with the sample's six keys, run only when the host step's pool
// pays all of them. Whatever the pool left, standing spends no more than that.
TEST_F(BodyCopyTest, ACopyComingOverToTheRunSpendsNoMoreThanThePoolLeft)
{
    const vd::NetworkId other(999);
    const std::size_t chase = 1 + 2 * choices.size();
    std::size_t chased = 0;
    for (std::size_t left = 0; left <= 3 * chase; ++left) {
        SCOPED_TRACE(left);
        turnedBehind(109);
        positions.poolLeft(0);
        positions.charge(other, 110, vd::EffortBudget::EFFORT_POOL - left);
        const std::uint64_t before = positions.usage(id).bodySteps;
        const Vector was = host->getPosition();
        positions.stand(id, *host, 110, steeringOf(host), true);
        const std::uint64_t ran = positions.usage(id).bodySteps - before;
        EXPECT_LE(ran, left);
        chased += host->getPosition() != was && ran >= chase ? 1 : 0;
    }
    // The larger pools paid for it.
    EXPECT_GE(chased, chase);
}

// A walking guest whose link was 30 steps slower for a stretch: the copy fell back, and once the
// late reports no longer count it catches up by a step every third host step, a walk's speed
// and a third: over any 30 host steps it covers at most 40 steps' walk, and at the catching
// up's full pace that much.
TEST_F(BodyCopyFollowTest, AWalkingCopyCatchesUpAStepEveryThirdHostStep)
{
    constexpr std::uint32_t LATE_FROM = 40;
    constexpr std::uint32_t LATE_TO = 200;
    constexpr std::uint32_t LATE = 30;
    constexpr std::uint32_t WINDOW = 30;
    std::vector<float> xs;
    const Followed out = follow([](std::uint32_t g) { return g < 10 ? 0 : RIGHT; },
                                [](std::uint32_t g) {
                                    return FIRST + BEHIND + g + 1 + (g >= LATE_FROM && g < LATE_TO ? LATE : 0);
                                },
                                [](std::uint32_t g) { return g >= 10; }, 440,
                                [&](std::uint32_t) { xs.push_back(host->getPosition().x); });
    EXPECT_EQ(out.corrected, 0u);
    float most = 0.0f;
    for (std::size_t i = 0; i + WINDOW < xs.size(); ++i) {
        most = std::max(most, xs[i + WINDOW] - xs[i]);
    }
    // Its own 30 steps and 10 caught up.
    EXPECT_LE(most, 40.0f * WALK + WALK);
    EXPECT_GE(most, 40.0f * WALK - WALK);
    // Caught up by the end.
    EXPECT_EQ(out.behind, 0);
}

// The state a copy is coming over to counts as near a ground change as much as its path and its
// body do: a tile beside that state alone, 50 steps' walk from both, is met; one five columns
// farther is not.
TEST_F(BodyCopyTest, TheStateACopyComesOverToIsNearAGroundChange)
{
    for (const int farther : {0, 5}) {
        SCOPED_TRACE(farther);
        const std::vector<Vector> ran = turnedBehind(149, 150);
        const Vector comingTo = ran[*positions.bodyStep(id, 150) - 100];
        ASSERT_GT(comingTo.x - host->getPosition().x, 150.0f);
        const vd::TileVector tile(static_cast<int>(comingTo.x / 16.0f) + 2 + farther, GROUND - 1);
        EXPECT_EQ(positions.groundChanged(id, *host, {tile}, steeringOf(host), 150).from.has_value(), farther == 0);
    }
}

// A judged state a tile buried gives way to the copy: to the state the body is coming over to
// while the host stood it toward that state the host step before, so the guest's next step runs
// on from there; two host steps on, to the body where it stands, at its own step, which the
// guest's report of the step before cannot move.
TEST_F(BodyCopyTest, ABuriedStateGivesWayToTheStateComingToOnlyAHostStepOn)
{
    for (const std::uint32_t skipped : {1u, 2u}) {
        SCOPED_TRACE(skipped);
        const std::vector<Vector> ran = turnedBehind(149, 150);
        const std::uint32_t comingTo = *positions.bodyStep(id, 150);
        // Not stood since: the host steps on without it.
        for (std::uint32_t h = 150; h < 150 + skipped; ++h) {
            step();
        }
        // Ground over the judged state, away from the body and the state it comes to.
        const int column = static_cast<int>(std::floor((positions.judged(id)->state.position.x + 8.0f) / 16.0f));
        wall(column, GROUND - 2);
        BodyState unused;
        const std::uint32_t next = comingTo + 1;
        EXPECT_EQ(judge(next, ran[next - 100], RIGHT, 150 + skipped, unused),
                  skipped == 1 ? Verdict::Taken : Verdict::Ignored);
        wall(column, GROUND - 2, false);
    }
}

namespace {

// A copy of a body walking right on the ground, opened at host step OPEN on the guest's step
// OPEN, stood a host step at a time against a window the test moves.
class BodyCopyLedgerTest : public BodyCopyTest {
protected:
   static constexpr std::uint32_t OPEN = 999;
   static constexpr std::int32_t LAG = vd::ClockWindow::LAG_STEPS;

   // A new copy of the body standing at column 20, its window on the host's clock.
   void begin()
   {
       rest(host, standing(20));
       copy = vd::BodyCopy();
       window = vd::ClockWindow();
       budget = vd::EffortBudget();
       window.start(OPEN, OPEN);
       copy.open(OPEN, 0, vd::body::stateOf(*host), bp::object(RIGHT));
       hostStep = OPEN;
       heard = 0;
   }

   // The copy's lead on the host's step.
   std::int32_t lead() const { return static_cast<std::int32_t>(copy.step(hostStep) - hostStep); }
   // Reports that much ahead come from now on: the lead wanted is LATE_MARGIN behind.
   void hearOnly(std::int32_t reports)
   {
       copy.forgetLeads();
       heard = reports;
   }
   // One host step: a report heard, the copy stood, the realm stepped. Whether the copy was
   // renumbered.
   bool stand()
   {
       ++hostStep;
       copy.hear(heard, hostStep);
       const bool renumbered =
           copy.stand(*host, hostStep, steeringOf(host), false, window, budget, id, used);
       step();
       return renumbered;
   }
   // The window's clock `lead` ahead of the host's step, as a window started there has it.
   void windowAt(std::int32_t lead) { window.start(hostStep + 1 + static_cast<std::uint32_t>(lead), hostStep + 1); }

   vd::BodyCopy copy;
   vd::ClockWindow window;
   vd::EffortBudget budget;
   vd::BodyCopy::Usage used;
   std::uint32_t hostStep = 0;
   std::int32_t heard = 0;
};

}  // namespace

// The copy's ledger: a walking copy whose reports fall LAG_STEPS behind pauses that many
// steps and, once they come on time again, runs them again a step every CATCH_UP_STEPS host
// steps; paused one more, below a window a step lower, it runs only LAG_STEPS of them again
// and stands a step behind the lead wanted.
TEST_F(BodyCopyLedgerTest, AWalkingCopyRunsAgainWhatItPausedUpToTheLag)
{
   for (const std::int32_t paused : {LAG, LAG + 1}) {
       SCOPED_TRACE(paused);
       begin();
       hearOnly(-LAG + vd::BodyCopy::LATE_MARGIN);
       for (int i = 0; i < LAG; ++i) {
           stand();
       }
       if (paused > LAG) {
           windowAt(-1);
           hearOnly(-paused + vd::BodyCopy::LATE_MARGIN);
           stand();
           windowAt(0);
       }
       EXPECT_EQ(lead(), -paused);
       EXPECT_EQ(copy.credit(), LAG);
       hearOnly(vd::BodyCopy::LATE_MARGIN);
       for (std::uint32_t i = 0; i < vd::BodyCopy::CATCH_UP_STEPS * (LAG + 2); ++i) {
           EXPECT_FALSE(stand());
       }
       EXPECT_EQ(lead(), LAG - paused);
       EXPECT_EQ(copy.credit(), 0);
   }
}

// A walking copy LAG_STEPS behind its window's clock, which started again ahead, stays where
// it is in its steps; a step further behind, its step number moves to the lag and the body
// stays where it stood, nothing run on, and the judge is to start again from there. What it
// paused pays such a jump instead, the judged states taken over, as far as it reaches.
TEST_F(BodyCopyLedgerTest, ACopyFallenBehindTheLagIsRenumberedPastWhatItPaused)
{
   struct Case {
       std::int32_t paused;
       std::int32_t ahead;
       bool renumbered;
   };
   for (const Case& c : {Case{0, LAG, false}, Case{0, LAG + 1, true}, Case{3, LAG, false}, Case{3, LAG + 1, true}}) {
       SCOPED_TRACE(std::to_string(c.paused) + " paused, the window " + std::to_string(c.ahead) + " ahead");
       begin();
       hearOnly(-c.paused + vd::BodyCopy::LATE_MARGIN);
       for (int i = 0; i < 10; ++i) {
           stand();
       }
       ASSERT_EQ(lead(), -c.paused);
       // Stood where no step is caught up.
       while ((hostStep + 1) % vd::BodyCopy::CATCH_UP_STEPS == 0) {
           stand();
       }
       windowAt(c.ahead);
       hearOnly(c.ahead + vd::BodyCopy::LATE_MARGIN);
       const Vector before = host->getPosition();
       ++hostStep;
       copy.hear(heard, hostStep);
       EXPECT_EQ(copy.stand(*host, hostStep, steeringOf(host), false, window, budget, id, used), c.renumbered);
       EXPECT_EQ(lead(), c.ahead - LAG);
       EXPECT_EQ(copy.credit(), 0);
       if (c.renumbered) {
           EXPECT_EQ(host->getPosition(), before);
       }
   }
}

// One step of credit comes every TRACK_STEPS host steps however the copy stands, so an honest
// clock drifting ahead is always followed; one host step short, none.
TEST_F(BodyCopyLedgerTest, ACreditStepComesEveryTrackSteps)
{
   for (const std::uint32_t after : {vd::ClockWindow::TRACK_STEPS - 1, vd::ClockWindow::TRACK_STEPS}) {
       SCOPED_TRACE(after);
       begin();
       hearOnly(vd::BodyCopy::LATE_MARGIN);
       hostStep = OPEN + after - 1;
       stand();
       EXPECT_EQ(copy.credit(), after == vd::ClockWindow::TRACK_STEPS ? 1 : 0);
   }
}

// A copy standing still skips to the lead wanted as far as the last state judged, no
// further: a report judged from there could walk the steps it skipped.
TEST_F(BodyCopyLedgerTest, AStillCopySkipsNoFurtherThanTheStatesJudged)
{
   const PositionReconciler::Steering steering = steeringOf(host);
   for (const std::uint32_t judged : {OPEN + 5, OPEN + 10}) {
       SCOPED_TRACE(judged - OPEN);
       begin();
       const BodyState still = vd::body::stateOf(*host);
       vd::BodyTrials trials(*host, steering);
       const vd::BodyTrials::Choice idle = trials.choiceOf(bp::object(0));
       copy.lay(*host, still, vd::BodyTrials::Reached(still), idle, OPEN, OPEN, steering, trials);
       copy.lay(*host, still, vd::BodyTrials::Reached(still), idle, judged, OPEN, steering, trials);
       windowAt(10);
       hearOnly(8 + vd::BodyCopy::LATE_MARGIN);
       stand();
       EXPECT_EQ(copy.step(hostStep), std::min(judged, hostStep + 8));
       EXPECT_EQ(host->getPosition(), still.position);
   }
}
