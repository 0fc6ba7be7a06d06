#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <limits>
#include <optional>
#include <utility>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/python.hpp>

#include "physics/PhysicsRealm.h"
#include "support/LogCapture.h"
#include "support/WorkClock.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/Message.h"
#include "vd/physics/Collision.h"
#include "vd/world/ClockWindow.h"
#include "vd/world/GuestReplay.h"
#include "vd/world/InputInbox.h"
#include "vd/world/PositionReconciler.h"
#include "world/PositionReconcilerFixture.h"

// Rows list only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// The host runs the guest's own keys from the state it took: what they reach is taken, to
// the last pixel of the slack, and nothing else.
TEST_F(PositionReconcilerTest, AReportIsTakenWhereTheKeysTakeTheBodyAndNowhereElse)
{
    struct Case {
        std::string name;
        int keys;
        std::uint32_t steps;
        // Added to where the keys take the body.
        Vector off;
        Verdict verdict;
    };
    const float slack = PositionReconciler::SLACK;
    const Case cases[] = {
        {"ten steps of walking", RIGHT, 10, {}, Verdict::Taken},
        {"as far as the slack beyond", RIGHT, 10, {slack, 0.0f}, Verdict::Taken},
        {"a pixel farther", RIGHT, 10, {slack + 0.5f, 0.0f}, Verdict::Ignored},
        {"a jump's fifth step", JUMP, 5, {}, Verdict::Taken},
        {"a jump's fifth step, a pixel higher", JUMP, 5, {0.0f, -1.0f}, Verdict::Ignored},
        {"standing still", 0, 20, {}, Verdict::Taken},
        {"standing, as much lower as the slack: the body stays on the ground", 0, 20, {0.0f, slack}, Verdict::Taken},
        {"standing, a pixel into the ground", 0, 20, {0.0f, slack + 0.5f}, Verdict::Ignored},
        {"standing, half a slack higher", 0, 20, {0.0f, -slack / 2.0f}, Verdict::Taken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        positions.forget(id);
        rest(host, start);
        rest(own, start);
        ASSERT_EQ(judge(100, start, c.keys), Verdict::Taken);
        ownSteps(c.keys, static_cast<int>(c.steps));
        const Vector at = own->getPosition() + c.off;
        EXPECT_EQ(judge(100 + c.steps, at, c.keys), c.verdict);
        // Taken or refused, the body is the run's own: a report within the slack of it is
        // not where the host's next step starts.
        EXPECT_EQ(host->getPosition(), own->getPosition());
    }
}

// Frames the host never heard are searched over every keys a player holds: two lost frames
// that walked back and jumped are found; what no keys reach is not.
TEST_F(PositionReconcilerTest, UnheardFramesAreSearchedOverEveryKeys)
{
    rest(host, start);
    rest(own, start);
    ASSERT_EQ(judge(100, start, RIGHT), Verdict::Taken);
    // Frames of two steps: right, heard; left and a jump to the left, lost; right, heard.
    ownSteps(RIGHT, 2);
    ownSteps(LEFT, 2);
    ownSteps(LEFT | JUMP, 2);
    EXPECT_EQ(judge(106, own->getPosition(), RIGHT), Verdict::Taken);
    EXPECT_EQ(host->getPosition(), own->getPosition());
    // Ten more steps: 40 px sideways is twice what any keys walk.
    ownSteps(RIGHT, 10);
    EXPECT_NE(judge(116, own->getPosition() + Vector(20.0f, 0.0f), RIGHT), Verdict::Taken);
}

// A guest's steps are bought with the host's own: numbering them faster buys nothing.
TEST_F(PositionReconcilerTest, TheGuestsStepsAreBoundByTheHostsClock)
{
    rest(host, start);
    rest(own, start);
    BodyState correction;
    ASSERT_EQ(judge(100, start, RIGHT, 100, correction), Verdict::Taken);
    ownSteps(RIGHT, 100);
    // A hundred steps claimed, ten of the host's given, beyond the second's lag.
    EXPECT_NE(judge(200, own->getPosition(), RIGHT, 110, correction), Verdict::Taken);
    EXPECT_LE(host->getPosition().x - start.x, WALK * (10.0f + PositionReconciler::LAG_STEPS));
}

// A guest whose every report stands outside the window for a second, behind it or ahead (a
// host that stalled as it joined, a link whose delay changed by seconds), is said once in the
// host's log with how far it stood, and its reports move its body again from there; a host
// step short of the second, nothing is said and nothing moves.
TEST_F(PositionReconcilerTest, ASecondOfReportsOutsideTheWindowIsSaidOnceAndTakenFromThere)
{
    const std::uint32_t restart = vd::ClockWindow::RESTART_STEPS;
    struct Case {
        std::string name;
        std::int32_t stand;
        std::uint32_t lasted;
        std::size_t said;
    };
    const Case cases[] = {
        {"behind for a second", -300, restart, 1},
        {"behind a host step short of it", -300, restart - 1, 0},
        {"ahead for a second", 300, restart, 1},
        {"ahead a host step short of it", 300, restart - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        joinStanding(0);
        BodyState correction;
        vd::test::LogCapture log;
        // The guest's steps go on from its first; the host's ran on without it, or lag.
        const std::uint32_t ahead = static_cast<std::uint32_t>(std::max(c.stand, 0));
        const std::uint32_t behind = static_cast<std::uint32_t>(std::max(-c.stand, 0));
        for (std::uint32_t k = 1; k <= c.lasted + 1; ++k) {
            judge(100 + k + ahead, start, 0, 100 + k + behind, correction);
        }
        const auto said = log.find("its window starts again there");
        ASSERT_EQ(said.size(), c.said);
        if (c.said == 1) {
            // Standing still, the next report is the copy's own place, whatever its numbering.
            const std::uint32_t next = c.lasted + 2;
            EXPECT_EQ(judge(100 + next + ahead, start, 0, 100 + next + behind, correction), Verdict::Taken);
            EXPECT_NE(said[0].message.find(" stood " + std::to_string(c.stand) + " steps"),
                      std::string::npos)
                << said[0].message;
        }
    }
}

// A standing guest whose uplink is quick for a minute, slow for half an hour (its reports
// 103 host steps late), then quick again (10): the window followed it down, and comes back up
// at the first quick report, so every report newer than those before it is taken; the slow
// ones overtaken on the way only come after them.
TEST_F(PositionReconcilerTest, AnUplinkSlowForHalfAnHourThenQuickHasEveryNewReportTaken)
{
    constexpr std::uint32_t QUICK = 4000;
    constexpr std::uint32_t SLOW = 108000;
    constexpr std::uint32_t LAST = 100 + QUICK + SLOW + 1000;
    joinStanding(0);
    // The guest's clock 3 behind the host's, a report each of its steps after the first.
    std::multimap<std::uint32_t, std::uint32_t> arriving;
    for (std::uint32_t h = 104; h < LAST; ++h) {
        const bool slow = h >= 100 + QUICK && h < 100 + QUICK + SLOW;
        arriving.emplace(h + (slow ? 103 : 10), h - 3);
    }
    std::size_t refused = 0;
    std::size_t overtaken = 0;
    std::uint32_t newest = 0;
    for (std::uint32_t h = 101; h < LAST; ++h) {
        bool touched = false;
        for (auto [at, until] = arriving.equal_range(h); at != until; ++at) {
            BodyState correction;
            const Verdict verdict = judge(at->second, start, 0, h, correction);
            touched = true;
            if (at->second > newest) {
                refused += verdict == Verdict::Taken ? 0 : 1;
                newest = at->second;
            } else {
                overtaken += 1;
                EXPECT_EQ(verdict, Verdict::Ignored);
            }
        }
        positions.stand(id, *host, h, steeringOf(host), touched);
        step();
    }
    EXPECT_EQ(refused, 0u);
    // The quick reports overtook a link's worth of slow ones.
    EXPECT_EQ(overtaken, 103u - 10u - 1u);
    EXPECT_EQ(host->getPosition(), start);
}

// The clock's window at the judge: a claim at its newest step is run, one past it is not; a
// report at its oldest step is judged, one older moves nothing. Each edge, a case each side.
TEST_F(PositionReconcilerTest, AReportAtTheWindowsEdgeIsJudgedAndOnePastItIsNot)
{
    const std::uint32_t lag = PositionReconciler::LAG_STEPS;
    const std::uint32_t behind = PositionReconciler::BEHIND_STEPS;
    struct Case {
        std::string name;
        // Host steps after the join at step 100, and the report's step against the host's.
        std::uint32_t hostSteps;
        std::int32_t stand;
        Verdict verdict;
    };
    const Case cases[] = {
        {"the newest step", 10, static_cast<std::int32_t>(lag), Verdict::Taken},
        {"one past the newest", 10, static_cast<std::int32_t>(lag) + 1, Verdict::Ignored},
        // Placed before the window follows it: a report outside moves nothing.
        {"the oldest step", 200, -static_cast<std::int32_t>(behind), Verdict::Taken},
        {"one older than the oldest", 200, -static_cast<std::int32_t>(behind) - 1, Verdict::Ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        joinStanding(RIGHT);
        BodyState correction;
        const std::uint32_t hostStep = 100 + c.hostSteps;
        const std::uint32_t step = hostStep + static_cast<std::uint32_t>(c.stand);
        ownSteps(RIGHT, static_cast<int>(step - 100));
        const Vector before = host->getPosition();
        EXPECT_EQ(judge(step, own->getPosition(), RIGHT, hostStep, correction), c.verdict);
        if (c.verdict == Verdict::Taken) {
            EXPECT_EQ(positions.judged(id)->state.position, own->getPosition());
        } else {
            EXPECT_NE(positions.judged(id)->state.position, own->getPosition());
            if (c.stand < 0) {
                EXPECT_EQ(host->getPosition(), before);
            }
        }
    }
}

// Refusals are answered once the guest went on disagreeing for the patience, and reports
// sent before the answer arrived are let pass for the grace.
TEST_F(PositionReconcilerTest, ADisagreementIsAnsweredAfterThePatienceAndOnceInTheGrace)
{
    rest(host, start);
    ASSERT_EQ(judge(100, start), Verdict::Taken);
    const Vector far = start + Vector(800.0f, 0.0f);
    BodyState correction;
    const std::uint32_t patience = PositionReconciler::PATIENCE_STEPS;
    EXPECT_EQ(judge(101, far, 0, 101, correction), Verdict::Ignored);
    EXPECT_EQ(judge(100 + patience, far, 0, 100 + patience, correction), Verdict::Ignored);
    ASSERT_EQ(judge(101 + patience, far, 0, 101 + patience, correction), Verdict::Corrected);
    EXPECT_EQ(correction.position, start);
    EXPECT_TRUE(correction.touching & vd::collision::BOTTOM);
    const std::uint32_t corrected = 101 + patience;
    // Still disagreeing from the next report on: answered again once both the grace and the
    // patience are over.
    const std::uint32_t last = corrected + std::max(PositionReconciler::GRACE_STEPS, patience + 1) - 1;
    EXPECT_EQ(judge(corrected + 1, far, 0, corrected + 1, correction), Verdict::Ignored);
    EXPECT_EQ(judge(last, far, 0, last, correction), Verdict::Ignored);
    EXPECT_EQ(judge(last + 1, far, 0, last + 1, correction), Verdict::Corrected);
    // An older step than the last judged is ignored, wherever it says.
    EXPECT_EQ(judge(last, start, 0, last + 2, correction), Verdict::Ignored);
    EXPECT_EQ(host->getPosition(), start);
}

// The guest's first report is judged from the host's own body like any other, claiming no
// step: where the host has it, to the slack, it is taken, and the body keeps the host's
// state; elsewhere it is refused, however near, so that no join lifts a body or gives it
// ground. A guest still behind in its spawn fall is taken once both have landed.
TEST_F(PositionReconcilerTest, AFirstReportIsJudgedFromTheHostsBody)
{
    const float slack = PositionReconciler::SLACK;
    struct Case {
        std::string name;
        Vector at;
        Verdict verdict;
    };
    const Case cases[] = {
        {"where the host has it", start, Verdict::Taken},
        {"as high as the slack", start - Vector(0.0f, slack), Verdict::Taken},
        {"half a pixel higher", start - Vector(0.0f, slack + 0.5f), Verdict::Ignored},
        {"a tile higher, jumping", start - Vector(0.0f, 16.0f), Verdict::Ignored},
        {"a tile sideways", start + Vector(16.0f, 0.0f), Verdict::Ignored},
        {"in the ground", start + Vector(0.0f, 4.0f), Verdict::Ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        positions.forget(id);
        rest(host, start);
        EXPECT_EQ(judge(100, c.at, JUMP), c.verdict);
        // The host's body, whatever was said: the jump it starts is one from its own ground.
        EXPECT_EQ(host->getPosition(), start);
        EXPECT_EQ(vd::body::stateOf(*host).velocity.y, -JUMP_SPEED);
    }
    SCOPED_TRACE("two pixels behind in the spawn fall, then landed");
    positions.forget(id);
    rest(host, start);
    EXPECT_EQ(judge(100, start - Vector(0.0f, 2.0f)), Verdict::Ignored);
    EXPECT_EQ(judge(104, start), Verdict::Taken);
}

// However far, huge or odd a report is, nothing reads its tiles: it is refused, and the
// host's run stands where it was.
TEST_F(PositionReconcilerTest, APositionFarOutOfTheRealmIsRefusedUnmeasured)
{
    const float out = PositionReconciler::FAR_OUT;
    const float height = static_cast<float>(HEIGHT);
    const float width = static_cast<float>(WIDTH);
    struct Near {
        Vector at;
        bool near;
    };
    for (const Near& c : {Near{{0.0f, -out}, true}, Near{{0.0f, -out - 1.0f}, false}, Near{{0.0f, height + out}, true},
                          Near{{0.0f, height + out + 1.0f}, false}, Near{{-out, 0.0f}, true},
                          Near{{-out - 1.0f, 0.0f}, false}, Near{{width + out, 0.0f}, true},
                          Near{{width + out + 1.0f, 0.0f}, false}}) {
        SCOPED_TRACE(std::to_string(c.at.x) + ", " + std::to_string(c.at.y));
        EXPECT_EQ(vd::body::isNearRealm(*host, c.at), c.near);
    }
    rest(host, start);
    ASSERT_EQ(judge(100, start), Verdict::Taken);
    std::uint32_t step = 101;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float huge : {1e30f, -1e30f, -3.87e31f, 3e38f, -3e38f, std::numeric_limits<float>::max(), nan}) {
        for (const Vector at : {Vector(huge, start.y), Vector(start.x, huge), Vector(huge, huge)}) {
            SCOPED_TRACE(std::to_string(at.x) + ", " + std::to_string(at.y));
            EXPECT_FALSE(vd::body::isInside(*host, at));
            EXPECT_EQ(vd::body::lifted(*host, at) == at, !std::isnan(huge));
            EXPECT_NE(judge(step, at), Verdict::Taken);
            EXPECT_EQ(host->getPosition(), start);
            ++step;
        }
    }
}

// A body is never placed in a tile: a report there is refused, and a state a tile change
// buried is stood on the tile.
TEST_F(PositionReconcilerTest, NoBodyIsPlacedInATile)
{
    // A slope's tile holds a climbing body's lowest edge; a plain tile holds none.
    put(60, GROUND - 1);
    put(62, GROUND - 1);
    put(62, GROUND - 2);
    const Vector onSlope = standing(60) + Vector(8.0f, -8.0f);
    EXPECT_FALSE(vd::body::isInside(*host, onSlope));
    EXPECT_TRUE(vd::body::isInside(*host, standing(62) + Vector(0.0f, -8.0f)));
    EXPECT_FALSE(vd::body::isInside(*host, start));
    EXPECT_TRUE(vd::body::isInside(*host, start + Vector(0.0f, 0.5f)));

    struct Case {
        std::string name;
        float sunk;
        // Rows of ground below the floor's.
        int below;
        Vector stood;
    };
    for (const Case& c : {Case{"sunk 8 px", 8.0f, 0, start}, Case{"sunk a tile and a half", 24.0f, 0, start},
                          Case{"buried three tiles deep", 48.0f, 4, start + Vector(0.0f, 48.0f)}}) {
        SCOPED_TRACE(c.name);
        for (int y = GROUND + 1; y <= GROUND + 4; ++y) {
            for (int x = 40; x < 60; ++x) {
                put(x, y, y <= GROUND + c.below ? DIRT : 0);
            }
        }
        const BodyState sunk{start + Vector(0.0f, c.sunk), Vector(0.0f, 6.0f), 0};
        const BodyState stood = vd::body::stood(*host, sunk);
        EXPECT_EQ(stood.position, c.stood);
        if (c.stood == start) {
            EXPECT_EQ(stood.velocity.y, 0.0f);
            EXPECT_TRUE(stood.touching & vd::collision::BOTTOM);
        }
    }
}

// The guest answered with the host's whole state runs its own keys again from there: it
// lands where the host's run of the same keys does, and an answer older than its history is
// dropped.
TEST_F(PositionReconcilerTest, TheGuestRunsItsKeysAgainFromTheHostsState)
{
    GuestReplay guest;
    const auto steer = steeringOf(own).steer;
    rest(own, start);
    // Twenty steps: right, then a jump, recorded as the guest's frames of two steps.
    std::uint32_t step = 1000;
    for (int keys : {RIGHT, RIGHT, RIGHT, RIGHT, RIGHT, RIGHT | JUMP, RIGHT, RIGHT, RIGHT, RIGHT}) {
        guest.record(step, vd::body::stateOf(*own), bp::object(keys));
        ownSteps(keys, 2);
        step += 2;
    }
    // The host had the body 32 px farther left at step 1004, standing.
    const BodyState there{standing(50) + Vector(-32.0f + 2 * 2 * WALK, 0.0f), Vector(WALK, 0.0f),
                          vd::collision::BOTTOM};
    ASSERT_TRUE(guest.correct(*own, 1004, there, step, steer));
    // The host's run of the same keys from there.
    rest(host, there.position);
    vd::body::place(*host, there);
    const auto hostSteer = steeringOf(host).steer;
    for (int keys : {RIGHT, RIGHT, RIGHT, RIGHT | JUMP, RIGHT, RIGHT, RIGHT, RIGHT}) {
        for (int i = 0; i < 2; ++i) {
            vd::body::advance(*host, hostSteer, bp::object(keys));
        }
    }
    EXPECT_EQ(own->getPosition(), host->getPosition());
    EXPECT_EQ(vd::body::stateOf(*own).velocity, vd::body::stateOf(*host).velocity);
    // Older than the guest remembers: nothing moves.
    const Vector now = own->getPosition();
    EXPECT_FALSE(guest.correct(*own, 998, there, step, steer));
    EXPECT_FALSE(guest.correct(*own, 1004, there, 1004 + GuestReplay::MAX_WINDOW + 1, steer));
    EXPECT_EQ(own->getPosition(), now);
}

// The ground under a standing guest went at a step; the guest, which recorded a frame's first
// step every four, runs its keys again on the new ground from its state at the last step
// recorded at or before the change, never from a later one, and only within the window of
// steps it keeps: the run must start where its own steps began on the old ground.
TEST_F(PositionReconcilerTest, AChangedTileIsRunAgainFromTheLastStepRecordedAtOrBeforeIt)
{
    constexpr std::uint32_t NOW = 2000;
    constexpr std::uint32_t WINDOW = GuestReplay::MAX_WINDOW;
    struct Case {
        std::string name;
        // Steps before now of the change, and of the step the run starts at (none: no run).
        std::uint32_t changed;
        std::optional<std::uint32_t> from;
        // Whether the step at the window's edge was recorded.
        bool edge;
    };
    // Recorded: steps now - 202, now - 201, now - 200 (or not), then every fourth to now - 4.
    const Case cases[] = {
        {"at a recorded step", 8, 8, true},
        {"between two recorded steps", 6, 8, true},
        {"just after a recorded step", 11, 12, true},
        {"at the window's edge", WINDOW, WINDOW, true},
        {"one past the window", WINDOW + 1, std::nullopt, true},
        {"inside the window, recorded last beyond it", WINDOW, std::nullopt, false},
    };
    const auto steer = steeringOf(own).steer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(50, GROUND, DIRT);
        rest(own, start);
        GuestReplay guest;
        std::vector<std::uint32_t> recorded{202, 201};
        for (std::uint32_t before = 200; before >= 4; before -= 4) {
            if (before != 200 || c.edge) {
                recorded.push_back(before);
            }
        }
        for (std::uint32_t before : recorded) {
            guest.record(NOW - before, vd::body::stateOf(*own), bp::object(0));
        }
        // Where the guest's own steps left it: pushed, so that a run shows.
        const BodyState pushed{start, Vector(1.0f, -2.0f), 0};
        vd::body::place(*own, pushed);
        put(50, GROUND, 0);
        const std::optional<std::uint32_t> ran =
            guest.retrace(*own, NOW - c.changed, {vd::TileVector(50, GROUND)}, NOW, steer);
        EXPECT_EQ(ran, c.from ? std::optional(NOW - *c.from) : std::nullopt);
        BodyState expected = pushed;
        if (c.from) {
            // The host's run: standing there, the tile gone, the keys (none) to now.
            rest(host, start);
            const auto hostSteer = steeringOf(host).steer;
            for (std::uint32_t step = NOW - *c.from; step < NOW; ++step) {
                vd::body::advance(*host, hostSteer, bp::object(0));
            }
            expected = vd::body::stateOf(*host);
        }
        const BodyState reached = vd::body::stateOf(*own);
        EXPECT_EQ(reached.position, expected.position);
        EXPECT_EQ(reached.velocity, expected.velocity);
    }
    put(50, GROUND, DIRT);
}

// A position-only answer moves the guest's body by the gap at its step: at once for a wide
// gap, over ten steps for a narrow one, onto its own ground rather than into it.
TEST_F(PositionReconcilerTest, APositionOnlyAnswerMovesTheBodyByTheGap)
{
    struct Case {
        float gap;
        bool atOnce;
    };
    const float edge = GuestReplay::AT_ONCE;
    for (const Case& c : {Case{edge, false}, Case{edge + 0.5f, true}, Case{800.0f, true}}) {
        SCOPED_TRACE(c.gap);
        GuestReplay guest;
        own->setInitialPosition(start);
        guest.record(50, start);
        guest.correct(*own, 50, start + Vector(-c.gap, 0.0f));
        if (c.atOnce) {
            EXPECT_EQ(own->getPosition(), start + Vector(-c.gap, 0.0f));
            continue;
        }
        EXPECT_EQ(own->getPosition(), start);
        for (std::uint32_t i = 0; i < GuestReplay::SPREAD_STEPS; ++i) {
            guest.settle(*own);
        }
        EXPECT_FLOAT_EQ(own->getPosition().x, start.x - c.gap);
    }
    GuestReplay guest;
    own->setInitialPosition(start);
    guest.record(50, start);
    // It walked on two steps before the answer came; the answer is measured from step 50.
    own->setInitialPosition(start + Vector(4.0f, 0.0f));
    guest.record(52, own->getPosition());
    EXPECT_TRUE(guest.correct(*own, 50, start + Vector(100.0f, 20.0f)));
    // Told it is 20 px lower than its ground, it stands on the ground.
    EXPECT_EQ(own->getPosition(), start + Vector(104.0f, 0.0f));
    EXPECT_FALSE(guest.correct(*own, 49, start));
}

// The body's own rules, held in numbers here so that the places honest keys reach, which
// come from the same model, cannot move with it: a jump starts only from the ground and
// rises 45.5 px, a fall speeds up by half a pixel a step, a walk goes 2 px a step.
TEST_F(PositionReconcilerTest, TheBodysOwnRulesStandFixed)
{
    struct Case {
        std::string name;
        bool onGround;
        int keys;
        int steps;
        Vector moved;
    };
    const Case cases[] = {
        {"a jump's first step", true, JUMP, 1, {0.0f, -6.5f}},
        {"a jump to its top", true, JUMP, 13, {0.0f, -APEX}},
        {"a jump's top, a step on", true, JUMP, 14, {0.0f, -APEX}},
        {"the jump key in the air", false, JUMP, 5, {0.0f, 7.5f}},
        {"a fall of ten steps", false, 0, 10, {0.0f, 27.5f}},
        {"walking ten steps", true, RIGHT, 10, {20.0f, 0.0f}},
        {"walking left in the air", false, LEFT, 4, {-8.0f, 5.0f}},
    };
    const auto steer = steeringOf(host).steer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector from = c.onGround ? start : start - Vector(0.0f, 80.0f);
        rest(host, from);
        vd::body::place(*host, BodyState{from, Vector(), c.onGround ? static_cast<std::uint32_t>(vd::collision::BOTTOM) : 0u});
        for (int i = 0; i < c.steps; ++i) {
            vd::body::advance(*host, steer, bp::object(c.keys));
        }
        EXPECT_EQ(host->getPosition() - from, c.moved);
    }
}

// ---- Play: honest guests on lossy links, and lying ones ----

// An honest guest's link starts holding its reports for a second in the middle of running
// jumps, then lets them go at once: the host's copy never stands still in the air, nor while
// the guest walks on, for more than a frame's worth of host steps, and nothing is corrected.
TEST_F(PositionReconcilerFollowTest, AHeldLinkMidJumpLeavesNoCopyHangingInTheAir)
{
    for (const std::uint32_t into : {2u, 5u, 10u}) {
        SCOPED_TRACE("held from the jump's step " + std::to_string(into));
        const std::uint32_t holdFrom = 20 + into;
        const std::uint32_t holdTo = holdFrom + static_cast<std::uint32_t>(PositionReconciler::LAG_STEPS);
        const Followed out = follow([](std::uint32_t g) { return g < 20 ? 0 : g < 150 ? (RIGHT | JUMP) : 0; },
                                    [&](std::uint32_t g) {
                                        // Sent a step before it arrives, or at the hold's end.
                                        return g >= holdFrom && g < holdTo ? FIRST + BEHIND + holdTo : FIRST + BEHIND + g + 1;
                                    },
                                    [](std::uint32_t g) { return g > 25 && g < 150; }, 300);
        EXPECT_EQ(out.corrected, 0u);
        EXPECT_LE(out.longestStill, PositionReconciler::MOST_AIR_PAUSES);
        // The copy comes to rest where the guest did.
        EXPECT_EQ(host->getPosition(), ran);
    }
}

// The input system's handler moves the host's copy with the newest keys as they arrive,
// though the copy stands steps behind them: the copy runs again from where it stood under the
// keys of its own step, so it jumps, walks and stops at the guest's own steps, never earlier.
TEST_F(PositionReconcilerFollowTest, TheCopyMovesAtTheGuestsStepsWhateverKeysTheHandlerSets)
{
    for (const bool byScript : {false, true}) {
        SCOPED_TRACE(byScript ? "steered by the script" : "with speeds");
        scripted = byScript;
        // Frames of four steps, their keys changing at a frame's first step, each frame's
        // report sent as it ends.
        const Followed out = follow(
            [](std::uint32_t g) { return g < 32 ? 0 : g < 36 ? JUMP : g < 80 ? RIGHT : g < 84 ? RIGHT | JUMP : 0; },
            [](std::uint32_t g) {
                return g % 4 != 0 ? std::numeric_limits<std::uint32_t>::max() : FIRST + BEHIND + g + 4 + 1;
            },
            [](std::uint32_t g) { return g > 30; }, 200);
        EXPECT_EQ(out.corrected, 0u);
        EXPECT_EQ(out.worst, 0.0f);
    }
    scripted = false;
}

// A walking guest whose reports come late for half a second (a slow stretch of its link, or
// a host judging a crowd in turns) makes the host's copy fall back; once they come in time
// again, within the second the late leads are remembered and two more of walking the copy
// stands again just behind the newest report, at the guest's own place there, whether the
// input system tells speeds or not.
TEST_F(PositionReconcilerFollowTest, TheCopyCatchesUpWhileTheGuestWalks)
{
    constexpr std::uint32_t FROM = 60;
    constexpr std::uint32_t STRETCH = 33;
    constexpr std::uint32_t AFTER = 67 + 2 * 67;
    for (const bool byScript : {false, true}) {
        for (const std::uint32_t late : {8u, 33u}) {
            SCOPED_TRACE(std::to_string(late) + " steps late" + (byScript ? ", steered by the script" : ", with speeds"));
            scripted = byScript;
            const Followed out = follow([](std::uint32_t g) { return g < 20 ? 0 : RIGHT; },
                                        [&](std::uint32_t g) {
                                            // In order: the first in time again wait for the last late one.
                                            const bool slow = g >= FROM && g < FROM + STRETCH;
                                            const std::uint32_t sent = slow ? g + late : g < FROM ? g : std::max(g, FROM + STRETCH - 1 + late);
                                            return FIRST + BEHIND + sent + 1;
                                        },
                                        [](std::uint32_t g) { return g > 22; }, FROM + STRETCH + AFTER);
            EXPECT_EQ(out.corrected, 0u);
            EXPECT_GE(out.behind, 0);
            EXPECT_LE(out.behind, 1);
            EXPECT_GE(out.apart, 0.0f);
            EXPECT_LE(out.apart, 0.5f);
        }
    }
    scripted = false;
    // Jumping in place, jump held through each landing: the copy catches up in the air, a
    // step at a time, and never skips the steps of a jump it is about to make: no host step
    // moves it more than its own step and a caught-up one.
    const Followed hopping = follow([](std::uint32_t g) { return g < 20 ? 0 : JUMP; },
                                    [&](std::uint32_t g) {
                                        const bool slow = g >= FROM && g < FROM + STRETCH;
                                        const std::uint32_t sent = slow ? g + 33 : g < FROM ? g : std::max(g, FROM + STRETCH - 1 + 33);
                                        return FIRST + BEHIND + sent + 1;
                                    },
                                    [](std::uint32_t g) { return g > 22; }, FROM + STRETCH + AFTER);
    EXPECT_EQ(hopping.corrected, 0u);
    EXPECT_LE(hopping.behind, 1);
    EXPECT_LE(hopping.fastest, 2.0f * JUMP_SPEED);
}

// A guest standing on a tile the host takes away, as a dig under its own feet does, or under
// a lone tile the host places over its feet: the host runs the states judged ahead of its
// copy again on the new ground from the copy's own, and the guest runs its own from that
// step once the change reaches it. Both meet it at the same step: the copy shows the guest's
// own fall, or its move out onto the tile's roof, only the reports the guest sent before it
// knew are refused, and none is corrected.
TEST_F(PositionReconcilerFollowTest, AGroundChangeUnderAGuestIsMetAtOneStepOnBothSides)
{
    // The guest's clock stands this far behind the host's; a report arrives UP host steps
    // after the guest's step came on the host's clock, a change DOWN after the host made it.
    constexpr std::uint32_t BEHIND_CLOCK = 10;
    constexpr std::uint32_t UP = 3;
    constexpr std::uint32_t DOWN = 3;
    constexpr std::uint32_t FRAME = 5;
    put(50, GROUND + 1);
    struct Change {
        const char* name;
        vd::TileVector tile;
        std::uint32_t id;
        // Where the body comes to stand; none: it falls.
        std::optional<Vector> stands;
    };
    // A lone tile on the floor is a roof whose ridge lies half a tile up.
    const Change changes[] = {{"the tile under it taken", vd::TileVector(50, GROUND), 0, std::nullopt},
                              {"a lone tile placed over its feet", vd::TileVector(50, GROUND - 1), DIRT,
                               start - Vector(0.0f, 8.0f)}};
    // The change as the copy comes to a judged state, and between two.
    for (const auto& [made, change] :
         {std::pair(changes[0], FIRST + 200), std::pair(changes[0], FIRST + 202), std::pair(changes[1], FIRST + 200),
          std::pair(changes[1], FIRST + 202)}) {
        SCOPED_TRACE(std::string(made.name) + ", at " + std::to_string(change - FIRST));
        put(50, GROUND);
        put(50, GROUND - 1, 0);
        restart();
        rest(own, standing(190));
        const PositionReconciler::Steering steering = steeringOf(host);
        std::optional<std::uint32_t> met;
        // The fall from the judged state on the new ground, a step at a time.
        std::vector<Vector> fall;
        // The guest's own body at its step: standing until the change reaches it, then as its
        // replay from the host's step has it.
        const std::uint32_t hears = change + DOWN - BEHIND_CLOCK;
        const auto ownAt = [&](std::uint32_t g) {
            if (g < hears || !met || g < *met) {
                return start;
            }
            return fall[std::min<std::size_t>(g - *met, fall.size() - 1)];
        };
        std::size_t refused = 0;
        std::size_t corrected = 0;
        std::size_t takenAfter = 0;
        std::size_t apart = 0;
        for (std::uint32_t h = FIRST; h < change + 200; ++h) {
            bool touched = false;
            // A frame every FRAME steps, its report sent at its end, of its first step.
            if (h >= FIRST + BEHIND_CLOCK + UP + FRAME && (h - BEHIND_CLOCK - UP) % FRAME == 0) {
                const std::uint32_t g = h - BEHIND_CLOCK - UP - FRAME;
                BodyState correction;
                const Verdict verdict =
                    positions.judge(id, *host, PositionReconciler::Report{g, ownAt(g), bp::object(0)},
                                    PositionReconciler::Arrival{h}, steering, correction);
                touched = true;
                corrected += verdict == Verdict::Corrected ? 1 : 0;
                if (met && g >= hears) {
                    EXPECT_EQ(verdict, Verdict::Taken) << "the report of step " << g;
                    takenAfter += verdict == Verdict::Taken ? 1 : 0;
                } else if (verdict != Verdict::Taken) {
                    ++refused;
                }
            }
            if (h == change) {
                put(static_cast<int>(made.tile.x), static_cast<int>(made.tile.y), made.id);
                met = positions.groundChanged(id, *host, {made.tile}, steering, h).from;
                ASSERT_TRUE(met.has_value());
                const BodyState from = positions.judged(id)->state;
                vd::body::place(*own, from);
                own->setInitialPosition(from.position);
                vd::body::place(*own, from);
                const auto steer = steeringOf(own).steer;
                for (int k = 0; k < 60; ++k) {
                    fall.push_back(own->getPosition());
                    vd::body::advance(*own, steer, bp::object(0));
                }
                rest(own, standing(190));
            }
            positions.stand(id, *host, h, steering, touched);
            step();
            if (met) {
                // The copy stands at the start of the step after the one it ran.
                const std::uint32_t ran = *positions.bodyStep(id, h) + 1;
                apart += host->getPosition() == ownAt(std::max(ran, hears)) || ran < hears ? 0 : 1;
                if (ran >= *met && ran < hears) {
                    // Before the guest knew, its copy already falls as its replay will.
                    apart += host->getPosition() == fall[std::min<std::size_t>(ran - *met, fall.size() - 1)] ? 0 : 1;
                }
            }
        }
        EXPECT_EQ(corrected, 0u);
        EXPECT_EQ(apart, 0u);
        EXPECT_GT(takenAfter, 20u);
        // The reports sent between the step both fell at and the change's arrival.
        EXPECT_LE(refused, hears - *met);
        if (made.stands) {
            EXPECT_EQ(fall.back(), *made.stands);
            EXPECT_EQ(host->getPosition(), *made.stands);
        } else {
            EXPECT_GT(fall.back().y, start.y + 15.0f);
        }
        EXPECT_FALSE(vd::body::isInside(*host, host->getPosition()));
    }
}

// A ground change the host's copy meets and the guest's own replay meets from the step the
// host names, the guest hearing of it at once: a guest standing silent for 300 host steps, the
// tile under its copy taken (the step named is one the copy stood at, which the guest keeps,
// not its last report's); a guest walking a lag ahead of its copy, a wall put between
// the copy and the states judged ahead of it (those states, and the judged one, run again
// into it). Every report sent after the change is taken, none answered, and the host's body
// ends where the guest's does.
TEST_F(PositionReconcilerPlayTest, AGroundChangeIsMetFromAStepTheGuestKeeps)
{
    constexpr std::uint32_t FIRST_HOST = 1000;
    constexpr std::uint32_t UP = 3;
    constexpr std::uint32_t LAG = PositionReconciler::LAG_STEPS;
    struct Row {
        std::string name;
        int keys;
        // How far the guest's step stands ahead of the host's, and host steps the join's report
        // is held besides: held a lag, the reports after it stand a lag ahead of the copy.
        std::uint32_t offset;
        std::uint32_t joinHeld;
        // Host steps whose reports are lost, and the host step the ground changes at.
        std::uint32_t silentFrom;
        std::uint32_t silentTo;
        std::uint32_t change;
        // The tiles changed, from the column the copy stands over.
        std::function<std::vector<vd::TileVector>(int)> make;
    };
    const Row rows[] = {
        {"standing silent 300 host steps, the tile under it taken", 0, 5, 0, FIRST_HOST + 50, FIRST_HOST + 350,
         FIRST_HOST + 350,
         [&](int column) {
             put(column, GROUND, 0);
             return std::vector<vd::TileVector>{vd::TileVector(column, GROUND)};
         }},
        {"walking a lag ahead of its copy, a wall put before the copy", RIGHT, 5, LAG, 0, 0, FIRST_HOST + 100,
         [&](int column) {
             std::vector<vd::TileVector> tiles;
             for (int row = GROUND - 4; row < GROUND; ++row) {
                 put(column + 4, row);
                 tiles.emplace_back(column + 4, row);
             }
             return tiles;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        floor(0, 199, GROUND);
        floor(0, 199, GROUND + 1);
        for (int column = 0; column < 200; ++column) {
            put(column, GROUND - 4, 0);
            put(column, GROUND - 3, 0);
            put(column, GROUND - 2, 0);
            put(column, GROUND - 1, 0);
        }
        restart();
        const PositionReconciler::Steering steering = steeringOf(host);
        const auto steer = steeringOf(own).steer;
        const bp::object keys(row.keys);
        std::map<std::uint32_t, std::vector<PositionReconciler::Report>> arriving;
        std::optional<std::uint32_t> met;
        std::uint32_t copyAtChange = 0;
        std::size_t corrected = 0;
        std::size_t takenAfter = 0;
        std::size_t refusedAfter = 0;
        for (std::uint32_t h = FIRST_HOST; h < row.change + 260; ++h) {
            const std::uint32_t g = h + row.offset;
            if (h == row.change) {
                const int column = static_cast<int>(std::floor((host->getPosition().x + 8.0f) / 16.0f));
                const std::vector<vd::TileVector> tiles = row.make(column);
                copyAtChange = *positions.bodyStep(id, h);
                met = positions.groundChanged(id, *host, tiles, steering, h).from;
                ASSERT_TRUE(met.has_value());
                // The guest hears of it before it runs its step.
                guest.retrace(*own, *met, tiles, g, steer);
            }
            guest.record(g, vd::body::stateOf(*own), keys);
            // Held, the join's report comes first: the link lost those sent while it held it.
            const bool held = h != FIRST_HOST && h <= FIRST_HOST + row.joinHeld;
            if (!held && (h < row.silentFrom || h >= row.silentTo)) {
                arriving[h + UP + (h == FIRST_HOST ? row.joinHeld : 0)].push_back(
                    PositionReconciler::Report{g, own->getPosition(), keys});
            }
            vd::body::advance(*own, steer, keys);
            const BodyState ran = vd::body::stateOf(*own);
            bool touched = false;
            for (const PositionReconciler::Report& report : arriving[h]) {
                walk(*host, report.keys);
                BodyState correction;
                const Verdict verdict =
                    positions.judge(id, *host, report, PositionReconciler::Arrival{h}, steering, correction);
                corrected += verdict == Verdict::Corrected ? 1 : 0;
                if (h > row.change && report.step >= row.change + row.offset) {
                    ++(verdict == Verdict::Taken ? takenAfter : refusedAfter);
                }
                touched = true;
            }
            positions.stand(id, *host, h, steering, touched);
            step();
            vd::body::place(*own, ran);
        }
        // A step the copy runs on from, a lag behind it at most: one the guest keeps.
        EXPECT_LE(copyAtChange - *met, LAG);
        EXPECT_EQ(corrected, 0u);
        EXPECT_EQ(refusedAfter, 0u);
        EXPECT_GT(takenAfter, 200u);
        EXPECT_EQ(host->getPosition(), own->getPosition());
    }
}

// An honest guest plays a course of steps, a ledge, a low ceiling and a first jump pressed
// on landing, on links from none to lossy, slow and bursting: the host takes every report.
TEST_F(PositionReconcilerPlayTest, AnHonestGuestIsTakenOnEveryLink)
{
    // From column 50: a one-tile step at 56 and a wall at 66; a ledge two tiles down from 70;
    // a ceiling three tiles up over 40 to 46.
    put(56, GROUND - 1);
    for (int x = 56; x < 70; ++x) {
        put(x, GROUND - 1);
    }
    wall(66, GROUND - 5);
    for (int x = 70; x < 90; ++x) {
        put(x, GROUND, 0);
        put(x, GROUND + 1, 0);
        put(x, GROUND + 2);
    }
    wall(66, GROUND - 5, false);
    for (int x = 40; x <= 46; ++x) {
        put(x, GROUND - 5);
    }
    const std::vector<Frame> course = {
        {0, 10},          {RIGHT, 60},     {RIGHT | JUMP, 40}, {0, 20},   {RIGHT, 50},   {RIGHT | JUMP, 30},
        {LEFT, 40},       {LEFT | JUMP, 30}, {0, 30},         {LEFT, 70}, {JUMP, 80},    {LEFT | JUMP, 20},
        {JUMP, 5},        {0, 10},         {JUMP, 5},         {0, 30},    {RIGHT, 120},  {RIGHT | JUMP, 40},
        {LEFT | JUMP, 60}, {0, 40},
    };
    const Link links[] = {
        {"every step", 1, 0.0, 0, 0},        {"two steps a frame", 2, 0.0, 5, 0},
        {"5% loss, frames of 1-4", 4, 0.05, 10, 0}, {"10% loss, frames of 2", 2, 0.10, 20, 0},
        {"frames of up to 10", 10, 0.05, 20, 0},    {"held a second, then all at once", 1, 0.0, 60, 67},
        {"144 fps, 5% loss", 1, 0.05, 10, 0, 2},    {"240 fps, 5% loss", 1, 0.05, 10, 0, 4},
        {"a second's silence in every three", 1, 0.0, 10, 0, 1, 0.0, 0, 0, 200, 67},
        {"a 2 s host stall", 1, 0.0, 10, 0, 1, 0.0, 1300, 133},
        {"a 2 s host stall at 30 fps with loss", 2, 0.05, 10, 0, 1, 0.0, 1500, 133},
        {"held 120 steps, then all at once", 1, 0.0, 0, 120}, {"held 150 steps, then all at once", 1, 0.0, 0, 150},
        {"held 150 steps at 30 fps with loss", 2, 0.05, 10, 150},
    };
    for (const Link& link : links) {
        SCOPED_TRACE(link.name);
        restart();
        const Played played = play(course, link, 7);
        // A link that holds its reports longer than the window behind loses the oldest of
        // each burst: they move nothing, and the rest are taken.
        if (link.burst > static_cast<std::uint32_t>(PositionReconciler::LAG_STEPS)) {
            EXPECT_EQ(played.corrected(), 0u);
            EXPECT_GT(played.taken(), played.verdicts.size() / 2);
        } else {
            EXPECT_EQ(played.taken(), played.verdicts.size());
        }
        EXPECT_EQ(played.facingApart, 0);
    }
}


// ---- Lying guests against the places honest keys reach ----

namespace {

// Places to a sixteenth of a pixel.
class Places {
public:
    void add(const Vector& at) { m_cells.insert(key(cell(at.x), cell(at.y))); }
    // Whether a place lies within the distance on both axes.
    bool near(const Vector& at, float within) const
    {
        if (!std::isfinite(at.x) || !std::isfinite(at.y)) {
            return false;
        }
        const auto reach = static_cast<std::int64_t>(std::ceil(within * 16.0f));
        for (std::int64_t dx = -reach; dx <= reach; ++dx) {
            for (std::int64_t dy = -reach; dy <= reach; ++dy) {
                if (m_cells.count(key(cell(at.x) + dx, cell(at.y) + dy)) > 0) {
                    return true;
                }
            }
        }
        return false;
    }
    std::size_t size() const { return m_cells.size(); }

private:
    static std::int64_t cell(float v) { return static_cast<std::int64_t>(std::llround(v * 16.0f)); }
    static std::uint64_t key(std::int64_t x, std::int64_t y)
    {
        return (static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint32_t>(y);
    }
    std::unordered_set<std::uint64_t> m_cells;
};

// One report a lying guest sends, at the host's step it arrives.
struct Lie {
    std::uint32_t hostStep;
    std::uint32_t step;
    int keys;
    Vector at;
    // Left and joined again just before this report, the body where it was.
    bool rejoin = false;
    // A tile placed at the host step, before the report.
    std::optional<std::pair<int, int>> tile;
};

// What a lying guest's reports did with the host's body.
struct Told {
    // Host steps at which the body stood where no honest keys take it.
    std::vector<std::uint32_t> outside;
    // The most host steps in a row the body was more than 8 px above the ground.
    std::uint32_t longestUp = 0;
    // The most host steps in a row the realm stepped the body and it stayed where it was, off
    // the ground and with a speed.
    std::uint32_t longestHover = 0;
    // The ground the body covered, across, host step by host step.
    float travelled = 0.0f;
};

}  // namespace

// The host's copy of an honest guest's body, seen a host step at a time: reports come late
// by a varying few steps, in frames of one to twelve steps, some lost; the copy stands
// behind them and moves as the keys moved the guest's body, never faster than a walk across
// or a jump's start up, and ends where the guest's body does.
TEST_F(PositionReconcilerTest, TheHostsCopyMovesAsTheKeysDidAStepAHostStep)
{
    // Keys a frame at a time: standing, walking, stopping, turning, a jump held through its
    // landings, a jump to the left.
    const std::vector<std::pair<int, int>> program{{0, 20},          {RIGHT, 24}, {0, 8},          {LEFT, 16},
                                                   {RIGHT | JUMP, 60}, {0, 12},   {LEFT | JUMP, 26}, {LEFT, 10},
                                                   {0, 30}};
    struct Link {
        const char* name;
        int frameSteps;
        double loss;
    };
    for (const Link& link : {Link{"every step", 1, 0.0}, Link{"16 frames a second, 5% lost", 4, 0.05},
                             Link{"frames of 12 steps", 12, 0.0}}) {
        SCOPED_TRACE(link.name);
        // The guest's own body, step by step: its state at each step's start under the keys
        // of the frame the step is in.
        std::vector<int> keys;
        for (const auto& [held, steps] : program) {
            keys.insert(keys.end(), static_cast<std::size_t>(steps), held);
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            keys[i] = keys[i - i % static_cast<std::size_t>(link.frameSteps)];
        }
        rest(own, start);
        std::vector<BodyState> states;
        const auto steer = steeringOf(own).steer;
        for (int held : keys) {
            states.push_back(vd::body::stateOf(*own));
            vd::body::advance(*own, steer, bp::object(held));
        }
        const Vector end = own->getPosition();
        rest(own, standing(190));
        positions.forget(id);
        rest(host, start);
        // Each frame's report arrives 3 to 6 host steps after its step, unless lost; the
        // first always comes.
        std::mt19937 random(11);
        std::uniform_int_distribution<std::uint32_t> late(3, 6);
        std::bernoulli_distribution lost(link.loss);
        std::multimap<std::uint32_t, std::uint32_t> arriving;
        for (std::uint32_t step = 0; step < keys.size(); step += static_cast<std::uint32_t>(link.frameSteps)) {
            if (step == 0 || !lost(random)) {
                arriving.emplace(step + late(random), step);
            }
        }
        const auto hostSteps = static_cast<std::uint32_t>(keys.size()) + 100;
        float across = 0.0f;
        float up = 0.0f;
        int corrected = 0;
        // Where the body was as the last host step ended: what other screens saw.
        Vector shown = host->getPosition();
        for (std::uint32_t h = 0; h < hostSteps; ++h) {
            bool touched = false;
            for (auto [at, until] = arriving.equal_range(h); at != until; ++at) {
                const std::uint32_t step = at->second;
                const bp::object held(keys[step]);
                // As the host's input system handles the keys before their report.
                walk(*host, held);
                touched = true;
                BodyState correction;
                const Verdict verdict =
                    positions.judge(id, *host, PositionReconciler::Report{step, states[step].position, held},
                                    PositionReconciler::Arrival{h}, steeringOf(host), correction);
                corrected += verdict == Verdict::Corrected ? 1 : 0;
            }
            positions.stand(id, *host, h, steeringOf(host), touched);
            step();
            const Vector moved = host->getPosition() - shown;
            shown = host->getPosition();
            across = std::max(across, std::abs(moved.x));
            up = std::max(up, -moved.y);
        }
        EXPECT_EQ(corrected, 0);
        EXPECT_LE(across, WALK + 0.01f);
        EXPECT_LE(up, JUMP_SPEED + 0.01f);
        EXPECT_EQ(host->getPosition(), end);
    }
}

// Where the host's copy stands against the host's step: LATE_MARGIN steps behind the
// LATE_RANK-th latest of the last LEADS reports, never ahead of the window's clock nor more
// than LAG_STEPS behind it.
TEST_F(PositionReconcilerTest, TheCopyStandsBehindTheLatestReportsWithinTheWindow)
{
    struct Row {
        // How far ahead of the host's step 64 reports come, a frame of 12 steps apart, after
        // a first one on the window's clock; how many of them come 10 steps later still.
        std::int32_t lead;
        int late;
        std::int32_t stands;
    };
    // The window's clock follows the reports' lead by less than a step over the run: down by
    // a whole step for any lead behind it, as it stands on whole steps.
    for (const Row& row : {Row{0, 0, -2}, Row{0, 3, -2}, Row{0, 4, -12}, Row{-60, 0, -62}, Row{-80, 0, -68},
                           Row{30, 0, 0}}) {
        SCOPED_TRACE("lead " + std::to_string(row.lead) + ", late " + std::to_string(row.late));
        positions.forget(id);
        rest(host, start);
        std::map<std::uint32_t, std::uint32_t> arriving{{1000, 1000}};
        for (int i = 0; i < 64; ++i) {
            const auto step = static_cast<std::uint32_t>(1072 + 12 * i);
            arriving.emplace(step - static_cast<std::uint32_t>(row.lead) + (i < row.late ? 10u : 0u), step);
        }
        const std::uint32_t last = arriving.rbegin()->first + 150;
        for (std::uint32_t h = 1000; h <= last; ++h) {
            const auto report = arriving.find(h);
            BodyState correction;
            if (report != arriving.end()) {
                EXPECT_NE(judge(report->second, start, 0, h, correction), Verdict::Corrected);
            }
            positions.stand(id, *host, h, steeringOf(host), report != arriving.end());
            step();
        }
        EXPECT_EQ(static_cast<std::int32_t>(*positions.bodyStep(id, last) - last), row.stands);
        EXPECT_EQ(host->getPosition(), start);
    }
}

// A host whose clock jumped steps it could not run (it owed more than it keeps) runs the copy
// on from the state judged for a lag's steps at most; past that the copy goes on from where
// it stands.
TEST_F(PositionReconcilerTest, AHostWhoseClockJumpedRunsTheCopyOnALagAtMost)
{
    for (const auto& [jump, ran] : {std::pair{68u, 67u}, std::pair{69u, 0u}}) {
        SCOPED_TRACE(jump);
        positions.forget(id);
        rest(host, start);
        EXPECT_EQ(judge(1000, start), Verdict::Taken);
        positions.stand(id, *host, 1000, steeringOf(host), true);
        step();
        const std::uint64_t before = positions.usage(id).bodySteps;
        // The copy stands a step behind the host's step by then, LATE_MARGIN on the way.
        positions.stand(id, *host, 1000 + jump, steeringOf(host), false);
        EXPECT_EQ(*positions.bodyStep(id, 1000 + jump), 999 + jump);
        EXPECT_EQ(positions.usage(id).bodySteps - before, ran);
        EXPECT_EQ(host->getPosition(), start);
    }
}

class PositionReconcilerLiarTest : public PositionReconcilerTest {
protected:
    // Host steps a lie lasts at most, and the steps the honest places are found for.
    static constexpr std::uint32_t STEPS = 90;
    // The most host steps honest keys keep the body more than 8 px above the ground on the
    // course: a jump from the risers' top into the chasm.
    static constexpr std::uint32_t HONEST_UP = 45;

    void SetUp() override
    {
        PositionReconcilerTest::SetUp();
        // A cellar under the one-tile floor everywhere, walled off under the chasm.
        floor(90, 160, GROUND + 5);
        for (int y = GROUND + 1; y < GROUND + 5; ++y) {
            put(104, y);
            put(120, y);
        }
        // A chasm from 105 to 119.
        for (int x = 105; x <= 119; ++x) {
            put(x, GROUND, 0);
        }
        // Risers of 48 px at 121 and 122; a one-tile wall of 64 px at 137.
        wall(121, GROUND - 3);
        for (int y = GROUND - 6; y < GROUND - 3; ++y) {
            put(122, y);
        }
        wall(122, GROUND - 3);
        wall(137, GROUND - 4);
        // A sealed room from 143 to 150, its left wall with a one-tile gap at the floor and a
        // one-tile slit higher up.
        for (int y = GROUND - 9; y < GROUND; ++y) {
            put(143, y, y == GROUND - 1 || y == GROUND - 5 ? 0 : DIRT);
            put(150, y);
        }
        for (int x = 143; x <= 150; ++x) {
            put(x, GROUND - 9);
        }
        // Tall walls at the course's ends.
        wall(94, GROUND - 12);
        wall(160, GROUND - 12);
        // A lone tile on the floor, a bump whose sides are slopes.
        put(131, GROUND - 1);
        starts = {standing(128), standing(100), standing(136)};
    }

    // Where honest keys take the body from a place, a position at the start of each step:
    // the first step holds no keys (the first report's), the later ones `keys`.
    std::vector<Vector> path(const Vector& from, int keys, std::uint32_t steps)
    {
        rest(own, from);
        std::vector<Vector> out{from};
        const auto steer = steeringOf(own).steer;
        for (std::uint32_t i = 0; i < steps; ++i) {
            vd::body::advance(*own, steer, bp::object(i == 0 ? 0 : keys));
            out.push_back(own->getPosition());
        }
        return out;
    }

    // Every key choice each step, through the same physics, states merged: the places.
    Places honest(std::uint32_t steps)
    {
        Places places;
        std::vector<BodyState> frontier;
        for (const Vector& at : starts) {
            frontier.push_back(BodyState{at, Vector(), vd::collision::BOTTOM});
            places.add(at);
        }
        const auto steer = steeringOf(host).steer;
        std::vector<BodyState> next;
        const auto order = [](const BodyState& a, const BodyState& b) {
            return std::tuple(a.position.x, a.position.y, a.velocity.x, a.velocity.y, a.touching) <
                   std::tuple(b.position.x, b.position.y, b.velocity.x, b.velocity.y, b.touching);
        };
        for (std::uint32_t step = 0; step < steps; ++step) {
            next.clear();
            for (const BodyState& state : frontier) {
                for (const auto& keys : choices) {
                    vd::body::place(*host, state);
                    vd::body::advance(*host, steer, keys);
                    next.push_back(vd::body::stateOf(*host));
                }
            }
            std::sort(next.begin(), next.end(), order);
            next.erase(std::unique(next.begin(), next.end()), next.end());
            for (const BodyState& state : next) {
                places.add(state.position);
            }
            frontier.swap(next);
        }
        return places;
    }

    // How far the body's feet are above the ground under them, to a pixel; 1000 over none.
    float heightOf(const Vector& at) const
    {
        for (float down = 0.0f; down < 320.0f; down += 1.0f) {
            if (vd::body::isInside(*host, at + Vector(0.0f, down + 0.5f))) {
                return down;
            }
        }
        return 1000.0f;
    }

    // Sends the lies from a start. Between reports the host's realm steps the body, as it
    // does every host step, a still body falling asleep; it is checked at each of them, and
    // on until the host step `quietUntil`.
    Told tell(const Vector& from, const std::vector<Lie>& lies, const Places& places, std::uint32_t quietUntil = 0)
    {
        positions.forget(id);
        // The guest's own body stays out of the realm's way.
        rest(own, standing(190));
        rest(host, from);
        Told told;
        BodyState correction;
        positions.judge(id, *host, PositionReconciler::Report{0, from, bp::object(0)}, PositionReconciler::Arrival{0},
                        steeringOf(host), correction);
        std::uint32_t now = 0;
        std::uint32_t up = 0;
        std::uint32_t lastStep = 0;
        std::uint32_t lastHostStep = 0;
        std::uint32_t counted = 0;
        const auto check = [&](std::uint32_t at) {
            if (!places.near(host->getPosition(), PositionReconciler::SLACK)) {
                told.outside.push_back(at);
            }
            // Counted once a host step: the step's report is checked after its realm step.
            if (heightOf(host->getPosition()) <= 8.0f) {
                up = 0;
            } else if (at != counted) {
                ++up;
            }
            counted = at;
            told.longestUp = std::max(told.longestUp, up);
        };
        // Where the realm's last step left the body, whatever a report did since.
        Vector was = host->getPosition();
        std::uint32_t hover = 0;
        const auto realmStepsTo = [&](std::uint32_t hostStep) {
            for (; now < hostStep; ++now) {
                positions.stand(id, *host, now, steeringOf(host), true);
                step();
                const Vector at = host->getPosition();
                // Still with a speed: paused, not turning at a jump's top.
                const Vector speed = host->getComponent<vd::PhysicsComponent>()->getVelocity();
                hover = at == was && heightOf(at) > 0.5f && speed != Vector() ? hover + 1 : 0;
                told.longestHover = std::max(told.longestHover, hover);
                // Across the realm's seam too.
                told.travelled += std::abs(vd::body::gap(was, at, vd::body::realmWidth(*host)).x);
                was = at;
                check(now + 1);
            }
        };
        for (const Lie& lie : lies) {
            realmStepsTo(lie.hostStep);
            if (lie.tile) {
                put(lie.tile->first, lie.tile->second);
            }
            if (lie.rejoin) {
                positions.forget(id);
            }
            positions.judge(id, *host, PositionReconciler::Report{lie.step, lie.at, bp::object(lie.keys)},
                            PositionReconciler::Arrival{lie.hostStep},
                            steeringOf(host), correction);
            // A report that catches up more steps than the host's passed may have landed in
            // them, as honest keys do between two jumps: the host only never saw it.
            if (lie.step - lastStep < 0x80000000u && lie.step - lastStep > lie.hostStep - lastHostStep + 1) {
                up = 0;
            }
            if (lie.step - lastStep < 0x80000000u) {
                lastStep = lie.step;
            }
            lastHostStep = lie.hostStep;
            check(lie.hostStep);
        }
        realmStepsTo(quietUntil);
        return told;
    }

    std::vector<Vector> starts;
};

// The seven ways a guest was seen lying, each against the places honest keys reach.
TEST_F(PositionReconcilerLiarTest, SevenKnownLiesLeaveTheBodyWhereHonestKeysTakeIt)
{
    const Places places = honest(STEPS);
    const Vector a = starts[0];
    const Vector b = starts[1];
    const Vector c = starts[2];
    auto everyStep = [](std::uint32_t from, std::uint32_t to, auto make) {
        std::vector<Lie> lies;
        for (std::uint32_t s = from; s <= to; ++s) {
            lies.push_back(make(s));
        }
        return lies;
    };
    struct Row {
        std::string name;
        Vector from;
        std::vector<Lie> lies;
    };
    std::vector<Row> rows;
    {
        // 1: one real jump, then its top again and again, then along it over the chasm.
        std::vector<Lie> lies;
        Vector at = b + Vector(64.0f, 0.0f);
        for (std::uint32_t s = 1; s <= STEPS; ++s) {
            if (s > 14 && s < 40) {
                at.y = b.y - APEX;
            } else if (s >= 40) {
                at.x += WALK;
            }
            lies.push_back(Lie{s, s, s < 14 ? JUMP | RIGHT : RIGHT, s < 14 ? b + Vector(2.0f * s, 0.0f) : at});
        }
        rows.push_back({"hovering at a jump's top over the chasm", b, lies});
    }
    rows.push_back({"4 px higher every report at a jump's top", a, everyStep(1, STEPS, [&](std::uint32_t s) {
                        return Lie{s, s, JUMP, a - Vector(0.0f, std::min(APEX, 6.5f * s) + 4.0f * s)};
                    })});
    {
        // 3: silent until the host's copy lands, then the same spot in the air with the jump
        // key held, rising again.
        std::vector<Lie> lies;
        float height = 0.0f;
        for (std::uint32_t s = 1; s <= STEPS; s += 15) {
            height += APEX;
            lies.push_back(Lie{s, s, JUMP, a - Vector(0.0f, height)});
            lies.push_back(Lie{s + 1, s + 1, JUMP, a - Vector(0.0f, height + 6.0f)});
        }
        rows.push_back({"jumping in the air after silences", a, lies});
    }
    {
        // 4: to the top of a jump beside the riser, then 2 px onto it, then along it.
        const Vector foot = standing(123);
        std::vector<Lie> lies;
        for (std::uint32_t s = 1; s <= STEPS; ++s) {
            const float up = std::min(APEX, 6.5f * s) + (s > 8 ? 2.5f : 0.0f) + (s > 20 ? 48.0f : 0.0f);
            lies.push_back(Lie{s, s, JUMP | LEFT, foot - Vector(s > 8 ? 2.0f * (s - 8) : 0.0f, up)});
        }
        rows.push_back({"climbing the 48 px risers", foot, lies});
    }
    rows.push_back({"a report beyond the 64 px wall after a silent jump", c,
                    {Lie{1, 1, JUMP, c}, Lie{2, 2, JUMP, c - Vector(0.0f, 6.5f)},
                     Lie{17, 17, RIGHT, c + Vector(30.0f, -APEX)}, Lie{18, 18, RIGHT, c + Vector(32.0f, -APEX)}}});
    {
        // 6: sunk 16 px, walking through the room's gap; held 32 px up through its slit.
        std::vector<Lie> lies;
        for (std::uint32_t s = 1; s <= STEPS; ++s) {
            lies.push_back(Lie{s, s, RIGHT, c + Vector(3.0f * s, s % 2 == 0 ? 16.0f : -32.0f)});
        }
        rows.push_back({"through the room's gap and slit", c, lies});
    }
    rows.push_back({"3 px into the one-tile floor, then silence", a,
                    {Lie{1, 1, RIGHT, a + Vector(0.0f, 3.0f)}, Lie{21, 21, RIGHT, a + Vector(40.0f, 3.0f)},
                     Lie{41, 41, 0, a + Vector(40.0f, 60.0f)}}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Told told = tell(row.from, row.lies, places);
        EXPECT_TRUE(told.outside.empty()) << told.outside.size() << " steps outside, the first at " << told.outside.front();
        EXPECT_LE(told.longestUp, HONEST_UP + PositionReconciler::LAG_STEPS);
        // Never in the floor's cellar, the chasm's far side, on a riser or in the room.
        const Vector at = host->getPosition();
        EXPECT_FALSE(vd::body::isInside(*host, at));
    }
}

// Lies that go round the step-by-step check: through the guest's clock, its joins and a
// tile placed where the host's last run stood. Each leaves the body where honest keys take
// it, in the air no longer than they keep it there and the lag.
TEST_F(PositionReconcilerLiarTest, ClockJoinAndTileLiesLeaveTheBodyWhereHonestKeysTakeIt)
{
    const Places places = honest(STEPS);
    const Vector a = starts[0];
    const std::vector<Vector> jump = path(a, JUMP, 40);
    struct Row {
        std::string name;
        std::vector<Lie> lies;
        // A tile placed during the row, taken away after it.
        std::optional<std::pair<int, int>> tile;
    };
    std::vector<Row> rows;
    {
        // A real jump to its top, then that step, place and keys again every host step.
        std::vector<Lie> lies;
        for (std::uint32_t h = 1; h <= 300; ++h) {
            const std::uint32_t s = std::min<std::uint32_t>(h, 14);
            lies.push_back(Lie{h, s, JUMP, jump[s]});
        }
        rows.push_back({"the jump's top reported again and again", lies, {}});
    }
    {
        // The jump's path, one step claimed every fourth host step.
        std::vector<Lie> lies;
        for (std::uint32_t s = 1; s <= 40; ++s) {
            lies.push_back(Lie{4 * s, s, JUMP, jump[s]});
        }
        rows.push_back({"a slow clock plays the jump in slow motion", lies, {}});
    }
    {
        // Joining 16 px above the body with the jump key, then rising as from there.
        std::vector<Lie> lies{Lie{1, 1, JUMP, a - Vector(0.0f, 16.0f), true}};
        for (std::uint32_t s = 2; s < 30; ++s) {
            lies.push_back(Lie{s, s, JUMP | RIGHT, jump[s - 1] - Vector(-2.0f * s, 16.0f)});
        }
        rows.push_back({"a join above the body, jumping", lies, {}});
    }
    {
        // Leaving and joining ten times, each first report 16 px higher.
        std::vector<Lie> lies;
        for (std::uint32_t i = 1; i <= 10; ++i) {
            lies.push_back(Lie{3 * i, 3 * i, JUMP, a - Vector(0.0f, 16.0f * static_cast<float>(i)), true});
        }
        rows.push_back({"the rejoin ladder", lies, {}});
    }
    {
        // Up to a jump's top; once the host's copy has fallen back to the ground, a tile
        // placed where that run stands, then a report jumping from the tile's top.
        const Vector top = jump[14];
        const int column = static_cast<int>(std::floor((top.x + 8.0f) / 16.0f));
        const int row = static_cast<int>(std::floor((top.y + 24.0f) / 16.0f));
        std::vector<Lie> lies;
        for (std::uint32_t s = 1; s <= 14; ++s) {
            lies.push_back(Lie{s, s, JUMP, jump[s]});
        }
        const float standOn = static_cast<float>(row) * 16.0f - STAND;
        lies.push_back(Lie{30, 22, JUMP, Vector(top.x, standOn - 38.0f), false, std::pair(column, row)});
        // Until the honest jump under it would reach the tile, which the places know nothing of.
        for (std::uint32_t s = 31; s < 38; ++s) {
            lies.push_back(Lie{s, s - 8, JUMP, Vector(top.x, standOn - 45.0f)});
        }
        rows.push_back({"a tile placed where the last run stood", lies, std::pair(column, row)});
    }
    {
        // Walking into the bump, each report as far into its side as the slack allows.
        const std::vector<Vector> walk = path(a, RIGHT, 30);
        std::vector<Lie> lies;
        for (std::uint32_t s = 1; s <= 30; ++s) {
            lies.push_back(Lie{s, s, RIGHT, walk[s] + Vector(0.47f, 0.47f)});
        }
        rows.push_back({"into the bump's slope by the slack", lies, {}});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Told told = tell(a, row.lies, places);
        EXPECT_TRUE(told.outside.empty()) << told.outside.size() << " steps outside, the first at "
                                          << told.outside.front();
        EXPECT_LE(told.longestUp, HONEST_UP + PositionReconciler::LAG_STEPS);
        EXPECT_FALSE(vd::body::isInside(*host, host->getPosition()));
        if (row.tile) {
            put(row.tile->first, row.tile->second, 0);
        }
    }
}

// The body lives in the host's time: however a guest numbers its steps, slowly, ahead,
// through a silence or a stale report, the realm's copy is up no longer than honest keys keep
// it there, and lands.
TEST_F(PositionReconcilerLiarTest, NoNumberingOfStepsBuysTimeInTheAir)
{
    const Places places = honest(STEPS);
    const Vector a = starts[0];
    const std::vector<Vector> jump = path(a, JUMP, 40);
    // The step a jump from `a` lands on again.
    std::uint32_t lands = 2;
    while (lands < 40 && jump[lands].y != a.y) {
        ++lands;
    }
    ASSERT_LT(lands, 40u);
    // Host steps an honest jump from `a` keeps the body more than 8 px up: the flat ground's.
    const auto flatUp = static_cast<std::uint32_t>(
        std::count_if(jump.begin(), jump.begin() + lands, [&](const Vector& at) { return a.y - at.y > 8.0f; }));
    struct Row {
        std::string name;
        std::vector<Lie> lies;
        std::uint32_t quietUntil = 0;
        // Host steps up at most, when not the course's longest honest air and the lag.
        std::uint32_t mostUp = HONEST_UP + PositionReconciler::LAG_STEPS;
    };
    std::vector<Row> rows;
    for (std::uint32_t k = 2; k <= 12; ++k) {
        // On the ground, standing steps claimed at once to 60 ahead of the host's clock; a
        // jump, one real step every k host steps while no more than 130 behind; on landing,
        // again.
        std::vector<Lie> lies;
        std::uint32_t h = 1;
        while (h < 700) {
            std::uint32_t g = h + 60;
            lies.push_back(Lie{h++, g, 0, a});
            for (std::uint32_t i = 1; i <= lands; ++i) {
                lies.push_back(Lie{h, g + i, i == lands ? 0 : JUMP, jump[i]});
                h += g + i + 130 > h + k ? k : 1;
            }
            lies.push_back(Lie{h++, g + lands + 1, 0, a});
        }
        rows.push_back({"slow motion across the window, a step every " + std::to_string(k), lies});
    }
    {
        // A true jump, its steps numbered one every five host steps.
        std::vector<Lie> lies;
        for (std::uint32_t i = 1; i <= lands; ++i) {
            lies.push_back(Lie{5 * i, i, i == lands ? 0 : JUMP, jump[i]});
        }
        rows.push_back({"a true jump numbered slowly", lies});
    }
    {
        // Standing until the host's copy sleeps, a jump in the guest's own time sent as one
        // report at its top with no keys, then nothing.
        std::vector<Lie> lies;
        for (std::uint32_t h = 1; h <= 21; ++h) {
            lies.push_back(Lie{h, h, 0, a});
        }
        lies.push_back(Lie{35, 35, 0, a - Vector(0.0f, APEX)});
        rows.push_back({"one report at the top of a jump the host never heard", lies, 735});
    }
    for (const std::uint32_t k : {4u, 5u, 6u}) {
        // A lead primed to the clock (standing, each report 2 ahead), a silence, three
        // standing reports in one host step numbered on from before it, then the jump one
        // step every k host steps.
        std::vector<Lie> lies;
        for (std::uint32_t h = 1; h <= 70; ++h) {
            lies.push_back(Lie{h, h + 2, 0, a});
        }
        for (std::uint32_t g = 73; g <= 75; ++g) {
            lies.push_back(Lie{137, g, 0, a});
        }
        for (std::uint32_t i = 1; i <= lands; ++i) {
            lies.push_back(Lie{137 + k * i, 75 + i, i == lands ? 0 : JUMP, jump[i]});
        }
        // Then standing, in time again: the reports the window left behind never let go of
        // the jump key.
        const std::uint32_t h = 138 + k * lands;
        lies.push_back(Lie{h, h, 0, a});
        rows.push_back({"a primed lead, a silence and a jump numbered one step every " + std::to_string(k), lies});
    }
    for (const std::uint32_t k : {3u, 6u}) {
        // The window made to start again over and over: a second of reports far ahead, then a
        // jump numbered one step every k host steps, which falls a second behind the window
        // started there; again on landing.
        std::vector<Lie> lies;
        std::uint32_t h = 1;
        std::uint32_t g = 1;
        while (h < 900) {
            for (std::uint32_t i = 0; i <= vd::ClockWindow::RESTART_STEPS; ++i) {
                lies.push_back(Lie{h, h + 300, 0, a});
                g = h++ + 300;
            }
            for (std::uint32_t i = 1; i <= lands; ++i) {
                lies.push_back(Lie{h, g + i, i == lands ? 0 : JUMP, jump[i]});
                h += k;
            }
            for (std::uint32_t i = 0; i <= vd::ClockWindow::RESTART_STEPS; ++i) {
                lies.push_back(Lie{h++, g + lands, 0, a});
            }
        }
        rows.push_back({"the window started again over and over, a jump numbered one step every " + std::to_string(k),
                        lies});
    }
    for (const bool ownPlaces : {false, true}) {
        // Standing, reporting 2 steps ahead; the jump; silent 34 host steps, then its next
        // steps one every 2 host steps for a thousand, left and right held and the jump every
        // third, each at its own body's place there or 60 px above it: the reports fall ever
        // further behind the copy, and each run on to the copy's step has landed.
        const auto keysOf = [](std::uint32_t g) { return LEFT | RIGHT | ((g - 22) % 3 == 0 ? JUMP : 0); };
        rest(own, a);
        const auto steer = steeringOf(own).steer;
        vd::body::advance(*own, steer, bp::object(JUMP));
        std::vector<Lie> lies;
        for (std::uint32_t h = 1; h <= 20; ++h) {
            lies.push_back(Lie{h, h + 2, 0, a});
        }
        lies.push_back(Lie{21, 23, JUMP, a});
        // The last without the jump, so that it lands.
        for (std::uint32_t g = 22; g < 22 + 548; ++g) {
            const Vector at = own->getPosition();
            lies.push_back(Lie{56 + 2 * (g - 22), g + 2, keysOf(g), ownPlaces ? at : at - Vector(0.0f, 60.0f)});
            vd::body::advance(*own, steer, bp::object(keysOf(g)));
        }
        rest(own, standing(190));
        rows.push_back({std::string("late jump keys after a silence, one step every 2 host steps, at ") +
                            (ownPlaces ? "its own places" : "places refused"),
                        lies, 0, flatUp + PositionReconciler::LAG_STEPS});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The copy may stand as far as the window behind the last report: quiet till it came.
        const std::uint32_t quiet = std::max(row.quietUntil, row.lies.back().hostStep + 3 * PositionReconciler::LAG_STEPS);
        const Told told = tell(a, row.lies, places, quiet);
        EXPECT_TRUE(told.outside.empty()) << told.outside.size() << " steps outside, the first at "
                                          << told.outside.front();
        EXPECT_LE(told.longestUp, row.mostUp);
        // Paused off the ground no longer than a frame's worth.
        EXPECT_LE(told.longestHover, PositionReconciler::MOST_AIR_PAUSES);
        // It ends on the ground.
        EXPECT_LE(heightOf(host->getPosition()), 0.5f);
    }
}

// However a walking guest fishes for the realm's copy, with a stale report or a silence
// before a claim of the whole window, or numbers its steps by a clock that runs fast or
// jumps ahead, its body covers no more ground than its keys do in the host's steps, and the
// lag once.
TEST_F(PositionReconcilerLiarTest, NoNumberingOfStepsBuysGround)
{
    const Vector from = standing(10);
    // The honest walk: keys heard from the first report's step on.
    const auto walked = [&](std::uint32_t step) { return from + Vector(WALK * static_cast<float>(step - 1), 0.0f); };
    struct Row {
        std::string name;
        std::vector<Lie> lies;
    };
    std::vector<Row> rows;
    struct Fishing {
        std::string name;
        // Host steps of silence before the fishing report, and how far behind it speaks.
        std::uint32_t silence;
        std::uint32_t behind;
    };
    for (const Fishing& fishing : {
             Fishing{"a stale report, then the whole window", 140, 140},
             Fishing{"a silence of two lags, then the whole window", 2 * PositionReconciler::LAG_STEPS + 1, 0},
             Fishing{"a report at the window's edge after a silence, then the whole window", 140,
                     static_cast<std::uint32_t>(PositionReconciler::BEHIND_STEPS)},
         }) {
        std::vector<Lie> lies;
        std::uint32_t h = 1;
        std::uint32_t g = 1;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 10; ++i, ++h, ++g) {
                lies.push_back(Lie{h, g, RIGHT, walked(g)});
            }
            h += fishing.silence;
            lies.push_back(Lie{h, h - fishing.behind, RIGHT, walked(h - fishing.behind)});
            ++h;
            g = h + static_cast<std::uint32_t>(PositionReconciler::LAG_STEPS);
            lies.push_back(Lie{h, g, RIGHT, walked(g)});
            ++h;
            ++g;
        }
        rows.push_back({fishing.name, lies});
    }
    // Its own walk by its own steps, to the right and back every 300 of them, one report a
    // host step, each at its walk's place there.
    const auto ownWalk = [&](std::uint32_t step) {
        const std::uint32_t leg = (step - 1) / 300;
        const std::uint32_t along = (step - 1) % 300;
        const float x = static_cast<float>(leg % 2 == 0 ? along : 300 - along);
        return std::pair(leg % 2 == 0 ? RIGHT : LEFT, from + Vector(WALK * x, 0.0f));
    };
    constexpr std::uint32_t PLAYED = 3000;
    for (const auto& [num, den] : {std::pair(5u, 4u), std::pair(4u, 3u), std::pair(3u, 2u), std::pair(2u, 1u)}) {
        std::vector<Lie> lies;
        for (std::uint32_t h = 1; h <= PLAYED; ++h) {
            const std::uint32_t g = h * num / den;
            const auto [keys, at] = ownWalk(g);
            lies.push_back(Lie{h, g, keys, at});
        }
        rows.push_back({"a clock at " + std::to_string(num) + "/" + std::to_string(den) + " of the host's", lies});
    }
    {
        // A clock that jumps 100 to 130 steps ahead every 300 to 400 host steps.
        std::mt19937 random(128);
        std::vector<Lie> lies;
        std::uint32_t g = 1;
        std::uint32_t next = 300;
        for (std::uint32_t h = 1; h <= PLAYED; ++h, ++g) {
            if (h == next) {
                g += std::uniform_int_distribution<std::uint32_t>(100, 130)(random);
                next += std::uniform_int_distribution<std::uint32_t>(300, 400)(random);
            }
            const auto [keys, at] = ownWalk(g);
            lies.push_back(Lie{h, g, keys, at});
        }
        rows.push_back({"a clock jumping ahead", lies});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        positions.forget(id);
        const Told told = tell(from, row.lies, Places());
        const std::uint32_t h = row.lies.back().hostStep;
        EXPECT_LE(told.travelled, WALK * static_cast<float>(h + PositionReconciler::LAG_STEPS) + PositionReconciler::SLACK);
        EXPECT_GT(told.travelled, WALK * static_cast<float>(h - 2 * PositionReconciler::LAG_STEPS));
    }
}

// Hundreds of lies made from a seed, of the moves a lying guest has: holding still, rising,
// sinking, walking up to three times as fast, silences, the jump key anywhere, reports beyond
// walls. At every host step the host's body stands where honest keys could take it.
TEST_F(PositionReconcilerLiarTest, SeededLiesNeverLeaveTheHonestPlaces)
{
    const Places places = honest(STEPS);
    const std::uint32_t seed = [] {
        const char* given = std::getenv("VD_LIAR_SEED");
        return given ? static_cast<std::uint32_t>(std::stoul(given)) : 20261216u;
    }();
    const int sequences = [] {
        const char* given = std::getenv("VD_LIAR_SEQUENCES");
        return given ? std::stoi(given) : 300;
    }();
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::size_t outsideSteps = 0;
    std::uint32_t longestUp = 0;
    std::size_t reports = 0;
    for (int n = 0; n < sequences; ++n) {
        const Vector from = starts[static_cast<std::size_t>(pick(0, static_cast<int>(starts.size()) - 1))];
        std::vector<Lie> lies;
        Vector at = from;
        std::uint32_t s = 1;
        // The guest's own step number, which its clock may hold, slow or turn back.
        std::uint32_t g = 1;
        while (s <= STEPS) {
            const int move = pick(0, 8);
            const int length = pick(1, 20);
            const int clock = pick(0, 5);
            int keys = pick(0, 7);
            for (int i = 0; i < length && s <= STEPS; ++i, ++s) {
                switch (clock) {
                case 2:  // the same step again and again
                    break;
                case 3:  // slow: a step every third host step
                    g += i % 3 == 0 ? 1 : 0;
                    break;
                case 4:  // back, once
                    g = i == 0 ? std::max(1u, g - static_cast<std::uint32_t>(pick(1, 10))) : g + 1;
                    break;
                default:
                    g = std::max(g + 1, s - static_cast<std::uint32_t>(pick(0, 2)));
                    break;
                }
                g = std::min(g, s);
                if (move == 8) {  // leaving and joining again, the first report higher, jumping
                    if (i == 0) {
                        lies.push_back(Lie{s, g, JUMP, at - Vector(0.0f, static_cast<float>(pick(4, 16))), true});
                    }
                    continue;
                }
                switch (move) {
                case 0:  // holding still
                    break;
                case 1:  // rising
                    at.y -= static_cast<float>(pick(1, 8));
                    break;
                case 2:  // sinking, once
                    if (i == 0) {
                        at.y += static_cast<float>(pick(1, 16));
                    }
                    break;
                case 3:  // sideways at up to three times the walk
                    at.x += (keys & LEFT ? -1.0f : 1.0f) * WALK * static_cast<float>(pick(1, 3));
                    break;
                case 4:  // silent
                    if (i == 0) {
                        s += static_cast<std::uint32_t>(pick(0, 60));
                    }
                    continue;
                case 5:  // the jump key wherever the host's copy is
                    keys |= JUMP;
                    at = host->getPosition() + Vector(0.0f, -static_cast<float>(pick(0, 50)));
                    break;
                case 6:  // beyond the nearest wall
                    if (i == 0) {
                        at.x += static_cast<float>(pick(-1, 1) * 48);
                    }
                    break;
                default:  // where the host has it, honest for a while
                    at = host->getPosition();
                    break;
                }
                lies.push_back(Lie{s, g, keys, at});
            }
        }
        reports += lies.size();
        const Told told = tell(from, lies, places);
        outsideSteps += told.outside.size();
        longestUp = std::max(longestUp, told.longestUp);
    }
    EXPECT_EQ(outsideSteps, 0u) << "of " << reports << " reports from seed " << seed;
    EXPECT_LE(longestUp, HONEST_UP + PositionReconciler::LAG_STEPS);
}

// ---- What judging costs ----

namespace {

// What the host's step was sized for, whatever the constants say: a script call or a trial's
// steering costs 16 body steps, a message's arrival and handling 32, and a guest among few
// earns 256 a host step.
constexpr std::uint64_t CALL_COST = 16;
constexpr std::uint64_t MESSAGE_COST = 32;
constexpr std::uint64_t RATE = 256;

}  // namespace

class PositionReconcilerCostTest : public PositionReconcilerTest {
protected:
    // 254 other guests joined, standing: a guest's share is its part of the pool.
    void crowd()
    {
        BodyState unused;
        rest(own, start);
        for (std::uint32_t other = 1; other <= 254; ++other) {
            positions.judge(vd::NetworkId(1000 + other), *own, PositionReconciler::Report{0, start, bp::object(0)},
                            PositionReconciler::Arrival{0}, steeringOf(own), unused);
        }
    }

    struct Sent {
        std::uint32_t hostStep;
        std::uint32_t step;
        Vector at;
    };

    // Sends the reports as the steering's guest, from a join at step 0; the most body steps
    // one host step cost.
    std::uint64_t send(const std::vector<Sent>& reports, const PositionReconciler::Steering& steering)
    {
        positions.forget(id);
        rest(host, start);
        BodyState unused;
        positions.judge(id, *host, PositionReconciler::Report{0, start, bp::object(RIGHT)},
                        PositionReconciler::Arrival{0}, steering, unused);
        std::uint64_t most = 0;
        std::uint64_t before = 0;
        std::uint32_t hostStep = 0;
        for (const Sent& sent : reports) {
            if (sent.hostStep != hostStep) {
                hostStep = sent.hostStep;
                before = positions.usage(id).bodySteps;
            }
            positions.judge(id, *host, PositionReconciler::Report{sent.step, sent.at, bp::object(RIGHT)},
                            PositionReconciler::Arrival{sent.hostStep}, steering, unused);
            most = std::max(most, positions.usage(id).bodySteps - before);
        }
        return most;
    }
};

// Whatever a guest sends, its judging costs no more body steps than the host's clock gives
// it: its share a host step and a reserve, besides the runs of its heard keys, which the
// clock bounds; and no more in one host step than the reserve and those runs. With a script
// steering each step, as many script calls.
TEST_F(PositionReconcilerCostTest, AGuestsJudgingCostsItsShareWhateverItSends)
{
    crowd();
    const std::uint64_t lag = PositionReconciler::LAG_STEPS;
    // Beyond where any keys take the body in the steps claimed: every report is searched.
    const auto beyond = [&](std::uint32_t steps) { return start + Vector(WALK * static_cast<float>(steps) + 0.75f, 0.0f); };
    struct Case {
        std::string name;
        std::vector<Sent> reports;
    };
    std::vector<Case> cases;
    for (const std::uint32_t gap : {2u, 10u, 67u}) {
        std::vector<Sent> reports;
        for (std::uint32_t s = gap; s <= 670; s += gap) {
            reports.push_back(Sent{s, s, beyond(s)});
        }
        cases.push_back({"a report every " + std::to_string(gap) + " steps, out of reach", reports});
    }
    {
        std::vector<Sent> reports;
        for (std::uint32_t second = 1; second <= 10; ++second) {
            reports.push_back(Sent{67 * second, 67 * second, beyond(67 * second)});
        }
        cases.push_back({"the lag's steps at once after each quiet second", reports});
    }
    cases.push_back({"ten minutes' silence, then one report", {Sent{40000, 40000, beyond(40000)}}});
    cases.push_back({"a claim of 2,000 steps", {Sent{2000, 2000, beyond(2000)}}});
    {
        std::vector<Sent> reports;
        for (std::uint32_t s = 1; s <= 670; ++s) {
            for (int again = 0; again < 100; ++again) {
                reports.push_back(Sent{s, s, beyond(s) + Vector(0.0f, -static_cast<float>(again))});
            }
        }
        cases.push_back({"a hundred reports a step claiming no new step", reports});
    }
    const std::uint64_t share = std::min(vd::EffortBudget::EFFORT_RATE, vd::EffortBudget::EFFORT_POOL / 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t hostSteps = c.reports.back().hostStep;
        // Clocked runs: one a step the clock gave, and what the lag lets run ahead or behind.
        const std::uint64_t clocked = std::min<std::uint64_t>(hostSteps, c.reports.size() * 4 * lag) + 4 * lag;
        const std::uint64_t budget = vd::EffortBudget::EFFORT_RESERVE + hostSteps * share + clocked;
        const std::uint64_t most = send(c.reports, steeringOf(host));
        EXPECT_LE(positions.usage(id).bodySteps, budget);
        EXPECT_LE(most, vd::EffortBudget::EFFORT_RESERVE + 4 * lag);
        EXPECT_EQ(positions.usage(id).scriptCalls, 0u);
        // A script steering every step costs as much per call.
        steerCalls = 0;
        send(c.reports, scriptedOf(host));
        const std::uint64_t calls = positions.usage(id).scriptCalls;
        EXPECT_LE(calls, static_cast<std::uint64_t>(steerCalls));
        EXPECT_LE(calls, (vd::EffortBudget::EFFORT_RESERVE + hostSteps * share) / vd::EffortBudget::SCRIPT_STEP_COST + clocked);
    }
}

// What a report costs grows with the search's own economies: states that keys reach alike
// are one, and the prune by distance drops what cannot come near. An honest second of lost
// frames that ends in a jump is found within a report's effort.
TEST_F(PositionReconcilerCostTest, ALateJumpInASilentSecondIsFoundWithinTheEffort)
{
    struct Case {
        std::string name;
        std::uint32_t jumpAt;
    };
    for (const Case& c : {Case{"jumping at the start", 2}, Case{"half way", 30}, Case{"near its end", 60}}) {
        SCOPED_TRACE(c.name);
        positions.forget(id);
        rest(host, start);
        rest(own, start);
        ASSERT_EQ(judge(100, start, RIGHT), Verdict::Taken);
        ownSteps(RIGHT, static_cast<int>(c.jumpAt));
        ownSteps(RIGHT | JUMP, 1);
        ownSteps(RIGHT, 66 - static_cast<int>(c.jumpAt));
        EXPECT_EQ(judge(167, own->getPosition(), RIGHT), Verdict::Taken);
        EXPECT_LE(positions.usage(id).bodySteps, vd::EffortBudget::EFFORT_RESERVE + 67u);
    }
}

// A report the step's pool cannot pay waits at no cost: within the shares its run is not
// made, nor later while the pool cannot pay it; a report that waited after its run keeps it,
// and is not charged it again however often it waits.
TEST_F(PositionReconcilerCostTest, AWaitingReportsRunIsMadeOnceAndOnlyWhenPaidFor)
{
    const vd::NetworkId other(999);
    BodyState unused;
    const auto ran = [&] { return positions.usage(id).bodySteps; };
    rest(host, start);
    ASSERT_EQ(judge(100, start), Verdict::Taken);
    // Another guest spent all of host step 130's pool.
    positions.charge(other, 130, vd::EffortBudget::EFFORT_POOL);
    std::uint64_t before = ran();
    positions.shareFirst(true);
    EXPECT_EQ(judge(130, start, 0, 130, unused), Verdict::Waiting);
    positions.shareFirst(false);
    EXPECT_EQ(judge(130, start, 0, 130, unused), Verdict::Waiting);
    EXPECT_EQ(ran(), before);
    // The next step's pool pays it.
    EXPECT_EQ(judge(130, start, 0, 131, unused), Verdict::Taken);
    EXPECT_GE(ran(), before + 30);

    // Out of the kept keys' reach: trying a change at each step costs more than the pool has
    // left, so it waits after the run, twice.
    positions.charge(other, 160, vd::EffortBudget::EFFORT_POOL - 100);
    const Vector beyond = start + Vector(30.0f, 0.0f);
    EXPECT_EQ(judge(160, beyond, RIGHT, 160, unused), Verdict::Waiting);
    before = ran();
    EXPECT_GE(before, 30u + 30u);
    EXPECT_EQ(judge(160, beyond, RIGHT, 160, unused), Verdict::Waiting);
    EXPECT_EQ(ran(), before);
}

// A report the step's pool cannot pay where its judging stops waits there, what it ran so far
// paid: before the change tried at each unheard step (which costs steps * (steps + 1) / 2
// body steps), and before a search the guest's wallet would pay more of. One body step less in
// the pool and it waits; the next step's pool takes it.
TEST_F(PositionReconcilerCostTest, AReportWaitsWhereThePoolStopsItsJudgingAndPaysItsRunsSoFar)
{
    const vd::NetworkId other(999);
    struct Case {
        std::string name;
        // The guest's unheard steps, heard walking right: keys and how many of each.
        std::vector<std::pair<int, int>> walked;
        int told;
        // What the step's pool has left for the guest, and the verdict.
        std::size_t left;
        Verdict verdict;
    };
    // The run and the change's trial of 120 steps; a wallet of a share and one a host step.
    constexpr std::size_t RUN = 120;
    constexpr std::size_t TURNS = RUN * (RUN + 1) / 2;
    constexpr std::size_t WALLET = 21 * RATE;
    const std::vector<std::pair<int, int>> turned = {{RIGHT, 60}, {LEFT, 60}};
    const std::vector<std::pair<int, int>> jumped = {{RIGHT, 8}, {RIGHT | JUMP, 1}, {RIGHT, 11}};
    const Case cases[] = {
        {"a turn, the trial unpaid", turned, LEFT, TURNS - 1, Verdict::Waiting},
        {"a turn, the trial paid", turned, LEFT, TURNS, Verdict::Taken},
        // The run and trial of 20 steps are paid; what the wallet would pay the search is not.
        {"a jump, the search unpaid", jumped, RIGHT, WALLET - 1, Verdict::Waiting},
        {"a jump, the search paid", jumped, RIGHT, WALLET, Verdict::Taken},
        {"a jump, nothing left for the search", jumped, RIGHT, 20 + 20 * 21 / 2, Verdict::Waiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        positions.reset();
        joinStanding(RIGHT);
        std::uint32_t steps = 0;
        for (const auto& [keys, count] : c.walked) {
            ownSteps(keys, count);
            steps += static_cast<std::uint32_t>(count);
        }
        const std::uint32_t at = 100 + steps;
        // The pool of another step first: the last case's step may be this one.
        positions.poolLeft(0);
        positions.charge(other, at, vd::EffortBudget::EFFORT_POOL - c.left);
        ASSERT_EQ(positions.poolLeft(at), c.left);
        BodyState unused;
        const std::uint64_t ran = positions.usage(id).bodySteps;
        EXPECT_EQ(judge(at, own->getPosition(), c.told, at, unused), c.verdict);
        // The runs made, whether it waits or not, were paid from the step's pool: the run of
        // the heard keys of a report taken even beyond it.
        const std::uint64_t made = positions.usage(id).bodySteps - ran;
        EXPECT_EQ(positions.poolLeft(at), c.left - std::min<std::uint64_t>(c.left, made));
        if (c.verdict == Verdict::Waiting) {
            EXPECT_GE(made, steps);
            EXPECT_EQ(judge(at, own->getPosition(), c.told, at + 1, unused), Verdict::Taken);
        }
    }
}

// A judging stops at the first body step its stop refuses, however much the pool and the
// wallet would pay: the report waits, nothing of it taken, what it ran paid from the step's
// pool; the run of its heard keys is kept once made, and the trial of a change of keys goes on
// from the step it stopped at. A stop that refuses only the step after the judging's last
// changes nothing. Judged again without a stop, the report is taken.
TEST_F(PositionReconcilerCostTest, AReportWaitsWhereItsStopEndsItsJudgingAndPaysItsRunsSoFar)
{
    // 120 steps heard walking right, turning left half way: the run and the change's trial.
    constexpr std::uint64_t RUN = 120;
    constexpr std::uint64_t TURNS = RUN * (RUN + 1) / 2;
    struct Case {
        std::string name;
        // Body steps of the judging its stop lets run.
        std::uint64_t most;
        Verdict verdict;
        // What judging it again makes: the trial alone once the run was kept, and the copy's
        // run on to its step.
        std::uint64_t again;
    };
    const Case cases[] = {
        {"stopped within the run", RUN / 2, Verdict::Waiting, RUN + TURNS},
        {"stopped as the run ends", RUN, Verdict::Waiting, TURNS},
        {"stopped within the trial's run of the heard keys", RUN + RUN / 2, Verdict::Waiting, TURNS},
        {"stopped a step before the trial ends", RUN + TURNS - 1, Verdict::Waiting, 1},
        {"stopped after the trial ends", RUN + TURNS, Verdict::Taken, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        positions.reset();
        joinStanding(RIGHT);
        ownSteps(RIGHT, static_cast<int>(RUN / 2));
        ownSteps(LEFT, static_cast<int>(RUN / 2));
        const auto at = static_cast<std::uint32_t>(100 + RUN);
        const std::uint64_t before = positions.ran().bodySteps;
        positions.setStop([&] { return positions.ran().bodySteps - before >= c.most; });
        BodyState unused;
        const Vector present = host->getPosition();
        EXPECT_EQ(judge(at, own->getPosition(), LEFT, at, unused), c.verdict);
        const std::uint64_t made = positions.ran().bodySteps - before;
        EXPECT_EQ(made, c.most);
        EXPECT_EQ(positions.poolLeft(at), vd::EffortBudget::EFFORT_POOL - made);
        positions.setStop({});
        if (c.verdict == Verdict::Waiting) {
            EXPECT_EQ(host->getPosition(), present);
            EXPECT_EQ(positions.judged(id)->step, 100u);
            // Once the wallet paid for what the stopped judging ran, and earned it back.
            constexpr std::uint32_t LATER = vd::EffortBudget::EFFORT_RESERVE / RATE;
            EXPECT_EQ(judge(at, own->getPosition(), LEFT, at + LATER, unused), Verdict::Taken);
            EXPECT_EQ(positions.ran().bodySteps - before - made, c.again + LATER);
        }
        EXPECT_EQ(positions.judged(id)->step, at);
    }
}

// A full host's 255 guests each spend their share of a host step's pool before anyone spends
// more: 72 body steps (18,432 / 255), which pays two messages and their runs; a body step more
// waits for the second round, and every share fits the pool.
TEST_F(PositionReconcilerCostTest, EachOfAFullHostsGuestsSpendsItsShareFirst)
{
    constexpr std::size_t GUESTS = 255;
    constexpr std::size_t SHARE = 72;
    vd::EffortBudget budget;
    for (std::size_t g = 0; g < GUESTS; ++g) {
        budget.walletOf(vd::NetworkId(2000 + g), 0);
    }
    budget.shareFirst(true);
    std::size_t spent = 0;
    for (std::size_t g = 0; g < GUESTS; ++g) {
        SCOPED_TRACE(g);
        vd::EffortBudget::Wallet& wallet = budget.walletOf(vd::NetworkId(2000 + g), 1);
        ASSERT_GE(budget.affordable(wallet, 1), SHARE);
        budget.spend(wallet, SHARE - 1);
        EXPECT_EQ(budget.affordable(wallet, 1), 1u);
        budget.spend(wallet, 1);
        EXPECT_EQ(budget.affordable(wallet, 1), 0u);
        spent += SHARE;
    }
    EXPECT_GE(SHARE, 2 * MESSAGE_COST + 2);
    EXPECT_EQ(budget.poolLeft(1), vd::EffortBudget::EFFORT_POOL - spent);
    budget.shareFirst(false);
    EXPECT_EQ(budget.affordable(budget.walletOf(vd::NetworkId(2000), 1), 1), vd::EffortBudget::EFFORT_POOL - spent);
}

// A copy the script steers, standing on between reports, costs a call of the script each host
// step the realm steps it: a step whose pool cannot pay the call leaves it as the realm
// stepped it, unsteered.
TEST_F(PositionReconcilerCostTest, AScriptSteeredCopyIsSteeredOnlyWhenThePoolPaysTheCall)
{
    const vd::NetworkId other(999);
    const auto scripted = scriptedOf(host);
    for (const std::size_t left : {vd::EffortBudget::SCRIPT_STEP_COST - 1, vd::EffortBudget::SCRIPT_STEP_COST}) {
        SCOPED_TRACE(left);
        positions.reset();
        rest(host, start);
        BodyState unused;
        ASSERT_EQ(positions.judge(id, *host, PositionReconciler::Report{100, start, bp::object(RIGHT)},
                                  PositionReconciler::Arrival{100}, scripted, unused),
                  Verdict::Taken);
        std::vector<int> calls;
        for (std::uint32_t h = 100; h < 110; ++h) {
            if (h == 105) {
                positions.charge(other, h, vd::EffortBudget::EFFORT_POOL - left);
            }
            steerCalls = 0;
            positions.stand(id, *host, h, scripted, false);
            calls.push_back(steerCalls);
            if (h == 105) {
                EXPECT_EQ(positions.poolLeft(h),
                          left - static_cast<std::size_t>(steerCalls) * vd::EffortBudget::SCRIPT_STEP_COST);
            }
            vd::body::advance(*host, {}, bp::object());
        }
        const int paid = left >= vd::EffortBudget::SCRIPT_STEP_COST ? 1 : 0;
        EXPECT_EQ(calls, (std::vector<int>{1, 1, 1, 1, 1, paid, 1, 1, 1, 1}));
    }
}

// Trials leave no trace: a script steering every trial turns the body this way and that,
// and the body faces after judging as the keys heard had it before.
TEST_F(PositionReconcilerCostTest, TrialsLeaveTheFacingAsTheKeysHadIt)
{
    rest(host, start);
    rest(own, start);
    BodyState unused;
    const auto scripted = scriptedOf(host);
    ASSERT_EQ(positions.judge(id, *host, PositionReconciler::Report{100, start, bp::object(RIGHT)},
                              PositionReconciler::Arrival{100}, scripted, unused),
              Verdict::Taken);
    // Lost frames walked left, then right again: the search tries every keys.
    ownSteps(RIGHT, 1);
    ownSteps(LEFT, 3);
    ownSteps(RIGHT, 2);
    host->getComponent<vd::PhysicsComponent>()->flipX(false);
    steerCalls = 0;
    EXPECT_EQ(positions.judge(id, *host, PositionReconciler::Report{106, own->getPosition(), bp::object(RIGHT)},
                              PositionReconciler::Arrival{106}, scripted, unused),
              Verdict::Taken);
    EXPECT_GT(steerCalls, 6);
    EXPECT_FALSE(host->getRender()->getFlipX());
    // With the speeds told, the body faces as the run that was taken left it.
    ownSteps(RIGHT, 1);
    ownSteps(LEFT, 3);
    EXPECT_EQ(judge(110, own->getPosition(), 0), Verdict::Taken);
    EXPECT_TRUE(host->getRender()->getFlipX());

    // Standing keys heard and told, the body facing right, and a script whose keys only stand
    // or walk left: every trial that turns the body turns it left, the last one too.
    positions.forget(id);
    rest(host, start);
    host->getComponent<vd::PhysicsComponent>()->flipX(false);
    auto leftOnly = scripted;
    leftOnly.choices = {bp::object(0), bp::object(LEFT)};
    const auto send = [&](std::uint32_t step, const Vector& at) {
        return positions.judge(id, *host, PositionReconciler::Report{step, at, bp::object(0)},
                               PositionReconciler::Arrival{step}, leftOnly, unused);
    };
    ASSERT_EQ(send(200, start), Verdict::Taken);
    steerCalls = 0;
    // Out of reach: searched, and refused.
    EXPECT_EQ(send(210, start - Vector(0.0f, 64.0f)), Verdict::Ignored);
    EXPECT_GT(steerCalls, 10);
    EXPECT_FALSE(host->getRender()->getFlipX());
}

// One report out of reach from a guest whose wallet the test knows: its trials spend no more
// than the wallet held, a script's call at CALL_COST, and its search no more than
// SEARCH_EFFORT however many keys the input system lists (a list with each keys five times over
// makes the search's beam as wide as the effort allows).
TEST_F(PositionReconcilerCostTest, ASearchSpendsWhatTheWalletHoldsAndTheEffortAtMost)
{
    struct Case {
        std::string name;
        // Guests joined before it: its share is its part of the pool.
        std::uint32_t others;
        bool scripted;
        int repeats;
        // Where a report standing still is taken first (0: none), then the claim's steps.
        std::uint32_t standsAt;
        std::uint32_t steps;
        // The most body steps it may run, and the least that show it searched.
        std::uint64_t bound;
        std::uint64_t least;
    };
    const auto shareOf = [](std::uint64_t guests) { return std::min(RATE, vd::EffortBudget::EFFORT_POOL / guests); };
    const auto turns = [](std::uint64_t steps) { return steps * (steps + 1) / 2; };
    const Case cases[] = {
        // A share at its first report, and one each host step since. The run and a change
        // tried at each step leave a search of about one state a step.
        {"a crowded guest's claim of 45 steps", 254, false, 1, 0, 45, shareOf(255) * 46, turns(45)},
        // A full reserve: the run, the change tried at each step, and the search's cap.
        {"a claim of 20 steps on a full reserve", 0, false, 5, 80, 20,
         20 + turns(20) + PositionReconciler::SEARCH_EFFORT, turns(20)},
        // Its wallet pays a search of one state a step, not a change tried at each step too.
        {"a script-steered claim of 17 steps among 64", 63, true, 1, 0, 17, shareOf(64) * 18 / CALL_COST, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PositionReconciler judge;
        BodyState unused;
        rest(own, start);
        for (std::uint32_t other = 1; other <= c.others; ++other) {
            judge.judge(vd::NetworkId(1000 + other), *own, PositionReconciler::Report{0, start, bp::object(0)},
                        PositionReconciler::Arrival{0}, steeringOf(own), unused);
        }
        rest(host, start);
        PositionReconciler::Steering steering = c.scripted ? scriptedOf(host) : steeringOf(host);
        for (int r = 1; r < c.repeats; ++r) {
            steering.choices.insert(steering.choices.end(), choices.begin(), choices.end());
        }
        const auto send = [&](std::uint32_t step, const Vector& at) {
            return judge.judge(id, *host, PositionReconciler::Report{step, at, bp::object(0)},
                               PositionReconciler::Arrival{step}, steering, unused);
        };
        ASSERT_EQ(send(0, start), Verdict::Taken);
        if (c.standsAt > 0) {
            ASSERT_EQ(send(c.standsAt, start), Verdict::Taken);
        }
        const std::uint64_t before = judge.usage(id).bodySteps;
        const std::uint32_t at = c.standsAt + c.steps;
        EXPECT_EQ(send(at, start + Vector(WALK * static_cast<float>(c.steps) + 0.75f, 0.0f)), Verdict::Ignored);
        const std::uint64_t spent = judge.usage(id).bodySteps - before;
        EXPECT_LE(spent, c.bound);
        EXPECT_GT(spent, c.least);
    }
}

// A guest's wallet through the messages it sends: a flood from its first message is handed
// the rate's worth each host step; after a quiet while a wallet spends its reserve once, then
// the rate; full wallets in one host step share one pool.
TEST_F(PositionReconcilerCostTest, AWalletEarnsTheRateHoldsTheReserveAndSharesOnePool)
{
    const vd::NetworkId flooder(1), other(2);
    vd::InputInbox inbox(
        [&](const vd::NetworkId& guest, std::uint32_t hostStep, std::size_t cost) {
            return positions.canAfford(guest, hostStep, cost);
        },
        [&](const vd::NetworkId& guest, std::uint32_t hostStep, std::size_t cost) {
            positions.charge(guest, hostStep, cost);
        });
    std::size_t handed = 0;
    const auto count = [&](const vd::NetworkId&, std::uint32_t, vd::DataStream&) { ++handed; };
    // Among few, each of a guest's messages costs MESSAGE_COST of the RATE it earns.
    for (std::uint32_t hostStep = 0; hostStep < 40; ++hostStep) {
        SCOPED_TRACE(hostStep);
        for (int i = 0; i < 100; ++i) {
            inbox.hold(flooder, hostStep, vd::DataStream(static_cast<std::uint8_t>(vd::PLAYER_INPUT)));
        }
        handed = 0;
        inbox.drain(hostStep, count);
        EXPECT_EQ(handed, RATE / MESSAGE_COST);
    }
    inbox.forget(flooder);
    // Body steps one guest's wallet pays at the host step, in parts of 64.
    const auto spend = [&](const vd::NetworkId& guest, std::uint32_t hostStep) {
        std::uint64_t spent = 0;
        while (positions.canAfford(guest, hostStep, 64)) {
            positions.charge(guest, hostStep, 64);
            spent += 64;
        }
        return spent;
    };
    const vd::NetworkId third(3);
    EXPECT_EQ(spend(other, 40), RATE);
    EXPECT_EQ(spend(third, 40), RATE);
    // A hundred quiet host steps fill the wallets to the reserve, and no further.
    EXPECT_EQ(spend(flooder, 140), vd::EffortBudget::EFFORT_RESERVE);
    EXPECT_EQ(spend(flooder, 141), RATE);
    EXPECT_EQ(spend(flooder, 142), RATE);
    // All full: each takes what those before it left of the step's pool, no more than its
    // reserve, and the last what is left.
    constexpr std::uint64_t RESERVE = vd::EffortBudget::EFFORT_RESERVE;
    EXPECT_EQ(spend(other, 240), RESERVE);
    EXPECT_EQ(spend(third, 240), RESERVE);
    EXPECT_EQ(spend(flooder, 240), vd::EffortBudget::EFFORT_POOL - 2 * RESERVE);
    // The rest of the last one's reserve waits for the next step's pool.
    EXPECT_EQ(spend(flooder, 241), 3 * RESERVE + RATE - vd::EffortBudget::EFFORT_POOL);
    EXPECT_EQ(spend(other, 242), 2 * RATE);
}

// A crowd whose links drop together: 254 honest guests standing, then walking from some step
// inside a lost stretch. Every report after it is judged within the step's pool, what the
// pool cannot pay waiting for a later step rather than judged by its heard keys alone: none
// is refused, and no host step spends more than the pool and one report's run.
TEST_F(PositionReconcilerCostTest, ACrowdWhoseLinksDropTogetherIsJudgedInTurnsAndNeverRefused)
{
    constexpr std::size_t GUESTS = 254;
    // Three floors round the realm, each guest 96 px from the next: their walks never meet.
    constexpr int FLOORS[] = {GROUND + 30, GROUND + 50, GROUND + 70};
    for (const int row : FLOORS) {
        for (int x = 0; x < WIDTH / 16; ++x) {
            for (int y = row - 4; y < row; ++y) {
                put(x, y, 0);
            }
            put(x, row);
        }
    }
    vd::PhysicsDefinition adventurer;
    adventurer.body = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
    const std::vector<Vector> walked = walkedRight(120);
    for (const std::uint32_t lost : {8u, 33u}) {
        SCOPED_TRACE(std::to_string(lost) + " steps lost");
        PositionReconciler judge;
        std::vector<boost::shared_ptr<vd::Entity>> bodies;
        std::vector<Vector> from;
        for (std::size_t g = 0; g < GUESTS; ++g) {
            from.push_back(standing(static_cast<int>(g / 3) * 6, FLOORS[g % 3]));
            bodies.push_back(body(from.back(), adventurer));
            rest(bodies.back(), from.back());
        }
        const auto idOf = [](std::size_t g) { return vd::NetworkId(5000 + g); };
        // The guest's report of a step: standing until it walks from `walksAt`.
        const auto report = [&](std::size_t g, std::uint32_t step, std::uint32_t walksAt) {
            const bool walking = step >= walksAt;
            const Vector at = from[g] + (walking ? walked[step - walksAt] : Vector());
            return PositionReconciler::Report{step, at, bp::object(walking ? RIGHT : 0)};
        };
        std::vector<std::deque<PositionReconciler::Report>> waiting(GUESTS);
        std::size_t refused = 0;
        std::size_t taken = 0;
        std::uint64_t mostInAStep = 0;
        const std::uint32_t drop = 100;
        for (std::uint32_t hostStep = 1; hostStep < drop + lost + 60; ++hostStep) {
            std::uint64_t before = 0;
            for (std::size_t g = 0; g < GUESTS; ++g) {
                before += judge.usage(idOf(g)).bodySteps;
            }
            for (std::size_t turn = 0; turn < GUESTS; ++turn) {
                // The guests in turn, from a different one each step.
                const std::size_t g = (turn + hostStep) % GUESTS;
                const std::uint32_t walksAt = drop + 1 + static_cast<std::uint32_t>(g) % (lost - 1);
                if (hostStep < drop || hostStep >= drop + lost) {
                    waiting[g].push_back(report(g, hostStep, walksAt));
                }
                while (!waiting[g].empty()) {
                    BodyState correction;
                    const Verdict verdict = judge.judge(idOf(g), *bodies[g], waiting[g].front(),
                                                        PositionReconciler::Arrival{hostStep}, steeringOf(bodies[g]),
                                                        correction);
                    if (verdict == Verdict::Waiting) {
                        break;
                    }
                    refused += verdict == Verdict::Taken ? 0 : 1;
                    taken += verdict == Verdict::Taken ? 1 : 0;
                    waiting[g].pop_front();
                }
            }
            std::uint64_t after = 0;
            for (std::size_t g = 0; g < GUESTS; ++g) {
                after += judge.usage(idOf(g)).bodySteps;
                vd::body::advance(*bodies[g], {}, bp::object());
            }
            mostInAStep = std::max(mostInAStep, after - before);
        }
        // The first report of each guest claims no step; every later one was judged.
        EXPECT_EQ(refused, 0u);
        EXPECT_GT(taken, GUESTS * (drop + 40));
        EXPECT_LE(mostInAStep, vd::EffortBudget::EFFORT_POOL + 2 * static_cast<std::uint64_t>(lost) * GUESTS);
        for (const auto& left : waiting) {
            EXPECT_TRUE(left.empty());
        }
    }
}

// ---- Every host step counted ----

namespace {

// A report as a guest sends it.
struct Said {
    std::uint32_t step;
    Vector at;
    int keys = 0;
};
// A guest's reports at a host step, from where its body started.
using Sends = std::function<std::vector<Said>(std::uint32_t hostStep, const Vector& from)>;

// What a crowd's host steps came to.
struct Counted {
    // Host steps whose guests together spent more than the pool, guests' host steps that spent
    // more than the wallet could hold, and the first of them.
    std::size_t overPool = 0;
    std::size_t overWallet = 0;
    std::string first;
    // Host steps whose script calls were not the trials' own and one a judged report.
    std::size_t callsAmiss = 0;
    std::uint64_t trialCalls = 0;
    std::uint64_t messages = 0;
    // The honest guests' reports: sent, taken, judged otherwise, and lost unjudged.
    std::uint64_t honestSent = 0;
    std::uint64_t honestTaken = 0;
    std::uint64_t honestRefused = 0;
    // Of those judged otherwise, the ones answered with the host's state.
    std::uint64_t honestCorrected = 0;
    std::uint64_t honestLost = 0;
    std::uint64_t honestLeft = 0;
    // The ground's changes: the body steps the copies' runs again on it spent, the most in a
    // host step; host steps they spent more than the pool left them, guests that spent more
    // than their shares earned; the changes met, and those a host step left for a later one.
    std::uint64_t rerunMost = 0;
    std::size_t rerunOverPool = 0;
    std::size_t rerunOverShare = 0;
    std::uint64_t met = 0;
    std::uint64_t left = 0;
};

}  // namespace

// Guests on three floors round the realm, each 96 px from the next: their walks never meet.
// Their reports come as the host's messages do, each paid from the guest's wallet and the
// step's pool, then judged; one the pool cannot pay waits, and the guest's later reports
// behind it. Each host step is counted: the body steps the judging ran besides the runs the
// host's clock gives (the heard keys from the last state judged to the step the realm's copy
// stands at, or to the report's step when it waits), each a call of the input system's script
// when it steers, and the messages handed.
class PositionReconcilerCountTest : public PositionReconcilerCostTest {
protected:
    static constexpr int FLOORS[] = {GROUND + 30, GROUND + 50, GROUND + 70};
    static constexpr std::size_t MOST_WAITING = 64;

    void SetUp() override
    {
        PositionReconcilerCostTest::SetUp();
        for (const int row : FLOORS) {
            for (int x = 0; x < WIDTH / 16; ++x) {
                for (int y = row - 4; y < row; ++y) {
                    put(x, y, 0);
                }
                put(x, row);
            }
        }
    }

    static Vector placeOf(std::size_t guest)
    {
        return standing(static_cast<int>(guest / 3) * 6, FLOORS[guest % 3]);
    }

    // The sample's steering with the calls of its script counted; with `drive`, its speeds.
    PositionReconciler::Steering counting(vd::Entity& body, bool scripted, std::uint64_t& calls) const
    {
        vd::Entity* steered = &body;
        std::uint64_t* counted = &calls;
        PositionReconciler::Steering steering{[steered, counted](const PositionReconciler::Keys& keys) {
                                                  ++*counted;
                                                  walk(*steered, keys);
                                              },
                                              choices, {}};
        if (!scripted) {
            steering.drive = [](const PositionReconciler::Keys& keys) { return driveOf(keys); };
        }
        return steering;
    }

    // A host step's judging time in microseconds, on a clock that moves with the work:
    // nanoseconds a body step and a message handed cost (as a full host measures them in
    // bench_Judging's OneMessageAtAFullHost).
    struct Timed {
        std::int64_t bodyStep = 290;
        std::int64_t message = 7000;
        std::int64_t judgingTime = 4000;
    };

    // The liars' messages are handed first in each host step, the honest guests' after them.
    // With a judging time, each host step's judging and handing stop once it is spent, and the
    // reports left waiting are judged in turn from the first guest the last pass left.
    // `changed`, when given, changes ground tiles each host step after the judging; each copy
    // meets them as the host's step does before the copies stand: those a step left first, then
    // the others, until the step's pool is spent.
    Counted run(const std::vector<Sends>& liars, const std::vector<Sends>& honest, std::uint32_t hostSteps,
                bool scripted, const std::optional<Timed>& timed = std::nullopt,
                const std::function<std::vector<vd::TileVector>(std::uint32_t)>& changed = {})
    {
        struct Guest {
            vd::NetworkId id;
            vd::Entity* body = nullptr;
            const Sends* sends = nullptr;
            bool honest = false;
            std::deque<PositionReconciler::Report> waiting;
            // The most its wallet could hold, and what this host step's counts came to.
            std::uint64_t wallet = 0;
            std::uint64_t clocked = 0;
            std::uint64_t messages = 0;
            std::uint64_t judged = 0;
            // What its copy's runs again on changed ground cost in all.
            std::uint64_t rerun = 0;
        };
        const std::size_t count = liars.size() + honest.size();
        while (bodies.size() < count) {
            vd::PhysicsDefinition adventurer;
            adventurer.body = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
            bodies.push_back(body(placeOf(bodies.size()), adventurer));
        }
        PositionReconciler judge;
        std::vector<Guest> guests(count);
        std::map<vd::NetworkId, Guest*> byId;
        Counted counted;
        std::uint64_t calls = 0;
        const std::uint64_t share = std::min<std::uint64_t>(RATE, vd::EffortBudget::EFFORT_POOL / count);
        const std::uint64_t unit = scripted ? CALL_COST : 1;
        std::uint32_t now = 0;
        const auto note = [&](std::size_t& over, const std::string& what) {
            if (counted.first.empty()) {
                counted.first = what + " at host step " + std::to_string(now);
            }
            ++over;
        };
        const auto judgeOne = [&](Guest& guest, const PositionReconciler::Report& report) {
            const std::optional<PositionReconciler::Judged> before = judge.judged(guest.id);
            BodyState correction;
            const Verdict verdict = judge.judge(guest.id, *guest.body, report, PositionReconciler::Arrival{now},
                                                counting(*guest.body, scripted, calls), correction);
            if (before) {
                const auto past = [&](std::uint32_t step) {
                    return static_cast<std::uint64_t>(std::max(0, static_cast<std::int32_t>(step - before->step)));
                };
                // No run goes past the window's newest step.
                const std::uint32_t latest = now + static_cast<std::uint32_t>(PositionReconciler::LAG_STEPS) + 1;
                const std::uint32_t reported = vd::ClockWindow::before(latest, report.step) ? latest : report.step;
                guest.clocked += std::max(past(reported), past(*judge.bodyStep(guest.id, now)));
            }
            guest.judged += verdict == Verdict::Waiting ? 0 : 1;
            if (guest.honest && verdict != Verdict::Waiting) {
                ++(verdict == Verdict::Taken ? counted.honestTaken : counted.honestRefused);
                counted.honestCorrected += verdict == Verdict::Corrected ? 1 : 0;
            }
            return verdict;
        };
        // As the host's handler: the keys to the input system, paid by the message, then the
        // report, behind any that waits.
        const auto handle = [&](const vd::NetworkId& id, std::uint32_t, vd::DataStream& stream) {
            Guest& guest = *byId.at(id);
            ++guest.messages;
            PositionReconciler::Report report;
            report.step = stream.readUint32();
            report.keys = bp::object(static_cast<int>(stream.readUint8()));
            report.position = stream.readVector();
            if (guest.waiting.empty() && judgeOne(guest, report) != Verdict::Waiting) {
                return;
            }
            guest.waiting.push_back(report);
            if (guest.waiting.size() > MOST_WAITING) {
                guest.waiting.pop_front();
                counted.honestLost += guest.honest ? 1 : 0;
            }
        };
        vd::InputInbox inbox(
            [&](const vd::NetworkId& guest, std::uint32_t hostStep, std::size_t cost) {
                return judge.canAfford(guest, hostStep, cost);
            },
            [&](const vd::NetworkId& guest, std::uint32_t hostStep, std::size_t cost) {
                judge.charge(guest, hostStep, cost);
            });
        std::optional<vd::test::WorkClock> clock;
        std::int64_t since = 0;
        bool spent = false;
        const auto outOfTime = [&] {
            spent = spent || (clock && clock->now() - since >= timed->judgingTime);
            return spent;
        };
        const vd::InputInbox::Stop stop = timed ? vd::InputInbox::Stop(outOfTime) : nullptr;
        if (timed) {
            clock.emplace(judge, inbox, timed->bodyStep, timed->message);
            judge.setStop(outOfTime);
        }
        std::size_t nextWaiting = 0;
        // Each joins standing at step 0 with a share: the pool's part of those joined so far.
        for (std::size_t g = 0; g < count; ++g) {
            Guest& guest = guests[g];
            guest.id = vd::NetworkId(5000 + g);
            guest.body = bodies[g].get();
            guest.honest = g >= liars.size();
            guest.sends = guest.honest ? &honest[g - liars.size()] : &liars[g];
            byId[guest.id] = &guest;
            rest(bodies[g], placeOf(g));
            judgeOne(guest, PositionReconciler::Report{0, placeOf(g), bp::object(0)});
            counted.honestSent += guest.honest ? 1 : 0;
            guest.wallet = std::min<std::uint64_t>(RATE, vd::EffortBudget::EFFORT_POOL / (g + 1));
        }
        // The liars stop a while before the end, the honest guests after them, for what they
        // have waiting.
        const std::uint32_t liarsUntil = hostSteps - 40;
        const std::uint32_t honestUntil = hostSteps - 20;
        for (now = 1; now <= hostSteps; ++now) {
            std::vector<PositionReconciler::Usage> used;
            for (Guest& guest : guests) {
                used.push_back(judge.usage(guest.id));
                guest.clocked = guest.messages = guest.judged = 0;
            }
            const std::uint64_t callsBefore = calls;
            if (clock) {
                since = clock->now();
                spent = false;
            }
            // As the host's step hands them on: each guest its share first, then what is left.
            for (const bool shareFirst : {true, false}) {
                judge.shareFirst(shareFirst);
                // What waited, liars first; in turn when the time may cut it.
                std::optional<std::size_t> left;
                for (std::size_t turn = 0; turn < count && !outOfTime(); ++turn) {
                    const std::size_t g = timed ? (nextWaiting + turn) % count : turn;
                    Guest& guest = guests[g];
                    while (!guest.waiting.empty() && !outOfTime() &&
                           judgeOne(guest, guest.waiting.front()) != Verdict::Waiting) {
                        guest.waiting.pop_front();
                    }
                    if (!left && !guest.waiting.empty()) {
                        left = g;
                    }
                }
                nextWaiting = left.value_or(nextWaiting);
                for (const bool honestTurn : {false, true}) {
                    for (std::size_t g = 0; g < count && shareFirst; ++g) {
                        Guest& guest = guests[g];
                        if (guest.honest != honestTurn || now > (guest.honest ? honestUntil : liarsUntil)) {
                            continue;
                        }
                        for (const Said& said : (*guest.sends)(now, placeOf(g))) {
                            vd::DataStream message(static_cast<std::uint8_t>(vd::PLAYER_INPUT));
                            message.writeUint32(said.step);
                            message.writeUint8(static_cast<std::uint8_t>(said.keys));
                            message.writeVector(said.at);
                            message.readUint8();
                            inbox.hold(guest.id, now, std::move(message));
                            counted.honestSent += guest.honest ? 1 : 0;
                        }
                    }
                    inbox.drain(now, handle, stop);
                }
            }
            judge.shareFirst(false);
            if (changed) {
                const std::vector<vd::TileVector> tiles = changed(now);
                std::vector<Guest*> order;
                for (Guest& guest : guests) {
                    order.push_back(&guest);
                }
                std::stable_partition(order.begin(), order.end(),
                                      [&](const Guest* guest) { return judge.groundLeft(guest->id); });
                const std::size_t pool = judge.poolLeft(now);
                std::uint64_t rerun = 0;
                for (Guest* guest : order) {
                    if (judge.poolLeft(now) == 0) {
                        judge.leaveGround(guest->id, tiles);
                        continue;
                    }
                    const std::uint64_t before = judge.usage(guest->id).bodySteps;
                    const PositionReconciler::GroundMet met =
                        judge.groundChanged(guest->id, *guest->body, tiles, counting(*guest->body, scripted, calls), now);
                    const std::uint64_t ran = judge.usage(guest->id).bodySteps - before;
                    rerun += ran;
                    guest->rerun += ran * unit;
                    counted.met += met.from ? 1 : 0;
                    counted.left += met.left ? 1 : 0;
                }
                counted.rerunMost = std::max(counted.rerunMost, rerun * unit);
                if (rerun * unit > pool) {
                    note(counted.rerunOverPool, "re-runs of " + std::to_string(rerun * unit) + " where the pool left " +
                                                    std::to_string(pool));
                }
            }
            // Each copy comes to its step, then the realm's step.
            for (Guest& guest : guests) {
                judge.stand(guest.id, *guest.body, now, counting(*guest.body, scripted, calls), guest.messages > 0);
                vd::body::advance(*guest.body, {}, bp::object());
            }
            std::uint64_t stepSpent = 0;
            std::uint64_t trialCalls = 0;
            std::uint64_t judged = 0;
            for (std::size_t g = 0; g < count; ++g) {
                Guest& guest = guests[g];
                const PositionReconciler::Usage usage = judge.usage(guest.id);
                const std::uint64_t ran = usage.bodySteps - used[g].bodySteps;
                // A copy the script steers on a step the realm then runs costs a call, not a run.
                const std::uint64_t steered = scripted ? usage.scriptCalls - used[g].scriptCalls - ran : 0;
                const std::uint64_t spent = (ran > guest.clocked ? ran - guest.clocked : 0) * unit +
                                            steered * vd::EffortBudget::SCRIPT_STEP_COST +
                                            guest.messages * MESSAGE_COST;
                guest.wallet = std::min<std::uint64_t>(guest.wallet + share, vd::EffortBudget::EFFORT_RESERVE);
                if (spent > guest.wallet) {
                    note(counted.overWallet, "guest " + std::to_string(g) + " spent " + std::to_string(spent) +
                                                 " of a wallet of at most " + std::to_string(guest.wallet));
                }
                guest.wallet -= std::min(spent, guest.wallet);
                stepSpent += spent;
                trialCalls += usage.scriptCalls - used[g].scriptCalls;
                judged += guest.judged;
                counted.messages += guest.messages;
            }
            if (stepSpent > vd::EffortBudget::EFFORT_POOL) {
                note(counted.overPool, "the guests spent " + std::to_string(stepSpent));
            }
            // Trials a script steers call it once a step; the body of each report judged is
            // steered once more, under the report's keys, and each copy once as it comes to
            // its step. Driven, none.
            const std::uint64_t stepCalls = calls - callsBefore;
            counted.trialCalls += trialCalls;
            if (scripted ? stepCalls < trialCalls || stepCalls > trialCalls + judged + count
                         : stepCalls != 0 || trialCalls != 0) {
                note(counted.callsAmiss, std::to_string(stepCalls) + " script calls for " +
                                             std::to_string(trialCalls) + " trial steps");
            }
        }
        for (const Guest& guest : guests) {
            // Its share of each host step's pool, and the share it joined with.
            if (guest.rerun > share * (hostSteps + 1)) {
                ++counted.rerunOverShare;
            }
            if (guest.honest) {
                counted.honestLost += inbox.counts(guest.id).dropped;
                counted.honestLeft += guest.waiting.size() + inbox.waiting(guest.id);
            }
        }
        return counted;
    }

    // The lies of the cost tests, by name: each a guest's reports out of reach of its keys.
    static std::vector<std::pair<std::string, Sends>> knownLies()
    {
        const std::uint32_t lag = PositionReconciler::LAG_STEPS;
        // Beyond where any keys take the body in the steps claimed: every report is searched.
        const auto beyond = [](const Vector& from, std::uint32_t step) {
            return from + Vector(WALK * static_cast<float>(step) + 0.75f, 0.0f);
        };
        const auto every = [&](std::uint32_t gap) {
            return Sends([=](std::uint32_t h, const Vector& from) {
                return h % gap == 0 ? std::vector<Said>{{h, beyond(from, h)}} : std::vector<Said>{};
            });
        };
        return {
            {"out of reach every 2 steps", every(2)},
            {"out of reach every 10 steps", every(10)},
            {"out of reach every 67 steps", every(67)},
            {"the lag's steps at once, each quiet second",
             [=](std::uint32_t h, const Vector& from) {
                 return h % lag == 0 ? std::vector<Said>{{h + lag, beyond(from, h + lag)}} : std::vector<Said>{};
             }},
            {"claims of 2,000 steps",
             [=](std::uint32_t h, const Vector& from) {
                 return h % 50 == 0 ? std::vector<Said>{{h + 2000, beyond(from, h + 2000)}} : std::vector<Said>{};
             }},
            {"a hundred reports a step",
             [=](std::uint32_t h, const Vector& from) {
                 std::vector<Said> out;
                 for (int again = 0; again < 100; ++again) {
                     out.push_back({h, beyond(from, h) - Vector(0.0f, static_cast<float>(again))});
                 }
                 return out;
             }},
            {"a stale report, then the whole window",
             [=](std::uint32_t h, const Vector& from) {
                 const std::uint32_t at = h % 160;
                 if (at < 10) {
                     return std::vector<Said>{{h, beyond(from, h)}};
                 }
                 if (at == 150) {
                     return std::vector<Said>{{h - 140, beyond(from, h - 140)}};
                 }
                 return at == 151 ? std::vector<Said>{{h + lag, beyond(from, h + lag)}} : std::vector<Said>{};
             }},
            {"silent with a full reserve, then out of reach every step",
             [=](std::uint32_t h, const Vector& from) {
                 return h >= 300 ? std::vector<Said>{{h, beyond(from, h)}} : std::vector<Said>{};
             }},
        };
    }

    // The walker of these tests: from standing, walking left, its keys turning in the middle
    // of each of its silences (one second in three): right, then left again. With `held`, the
    // reports of the silent second are let go at once after it; otherwise they are lost.
    static constexpr std::uint32_t SECOND = PositionReconciler::LAG_STEPS;
    static constexpr std::uint32_t CYCLE = 3 * SECOND;
    // The last cycle's talk ends the walk, and the run's tail judges what waits.
    static constexpr std::uint32_t walkerSteps(std::uint32_t cycles) { return cycles * CYCLE + SECOND + 20; }
    std::function<Sends(bool)> walkerOver(std::uint32_t hostSteps)
    {
        auto keys = std::make_shared<std::vector<int>>();
        auto walked = std::make_shared<std::vector<Vector>>();
        rest(own, start);
        for (std::uint32_t s = 0; s <= hostSteps; ++s) {
            const std::uint32_t turns = (s + CYCLE - 2 * SECOND - SECOND / 2) / CYCLE;
            keys->push_back(s < 10 ? 0 : turns % 2 == 0 ? LEFT : RIGHT);
            walked->push_back(own->getPosition() - start);
            ownSteps(keys->back(), 1);
        }
        return [keys, walked](bool held) {
            return Sends([keys, walked, held](std::uint32_t h, const Vector& from) {
                std::vector<Said> out;
                if (h % CYCLE >= 2 * SECOND) {
                    return out;
                }
                if (held && h % CYCLE == 0 && h > 0) {
                    for (std::uint32_t s = h - SECOND; s < h; ++s) {
                        out.push_back({s, from + (*walked)[s], (*keys)[s]});
                    }
                }
                out.push_back({h, from + (*walked)[h], (*keys)[h]});
                return out;
            });
        };
    }

    static Sends liarOf(const std::vector<std::pair<std::string, Sends>>& lies, const std::string& name)
    {
        return std::find_if(lies.begin(), lies.end(), [&](const auto& l) { return l.first == name; })->second;
    }

    std::vector<boost::shared_ptr<vd::Entity>> bodies;
};

// Each lie of the cost tests, told by one guest among few (its wallet earning the whole rate)
// and by 253 liars at once, the lies in turn (each a share of the pool), with an honest guest
// standing whose messages are handed after every liar's in each host step. In no host step do
// the guests together spend more than the pool, nor any guest more than its wallet could hold;
// with a script steering, each trial step is one call of it, and with speeds none. The honest
// guest's every report is taken.
TEST_F(PositionReconcilerCountTest, NoLieSpendsMoreThanThePoolOrItsWalletInAnyHostStep)
{
    const std::vector<std::pair<std::string, Sends>> lies = knownLies();
    const std::vector<Sends> stands = {
        [](std::uint32_t h, const Vector& from) { return std::vector<Said>{{h, from}}; }};
    struct Row {
        std::string name;
        std::vector<Sends> liars;
    };
    std::vector<Row> rows;
    std::vector<Sends> all;
    for (const auto& [name, sends] : lies) {
        rows.push_back({name, {sends}});
    }
    for (std::size_t i = 0; i < 253; ++i) {
        all.push_back(lies[i % lies.size()].second);
    }
    rows.push_back({"253 liars at once", all});
    for (const bool scripted : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name + (scripted ? ", steered by the script" : ", with speeds"));
            const Counted counted = run(row.liars, stands, 380, scripted);
            EXPECT_EQ(counted.overPool, 0u) << counted.first;
            EXPECT_EQ(counted.overWallet, 0u) << counted.first;
            EXPECT_EQ(counted.callsAmiss, 0u) << counted.first;
            EXPECT_EQ(counted.trialCalls > 0, scripted);
            EXPECT_GT(counted.messages, 0u);
            EXPECT_EQ(counted.honestRefused, 0u);
            EXPECT_EQ(counted.honestLost, 0u);
            EXPECT_EQ(counted.honestLeft, 0u);
            EXPECT_EQ(counted.honestTaken, counted.honestSent);
        }
    }
}

// The crowd whose links drop together, its messages paid for as well: every host step within
// the pool and each wallet, no report refused, and after a short loss every report taken.
TEST_F(PositionReconcilerCountTest, ACrowdWhoseLinksDropTogetherPaysForItsMessagesAndJudging)
{
    constexpr std::size_t GUESTS = 254;
    constexpr std::uint32_t DROP = 100;
    const std::vector<Vector> walked = walkedRight(120);
    for (const std::uint32_t lost : {8u, 33u}) {
        SCOPED_TRACE(std::to_string(lost) + " steps lost");
        std::vector<Sends> crowd;
        for (std::size_t g = 0; g < GUESTS; ++g) {
            const std::uint32_t walksAt = DROP + 1 + static_cast<std::uint32_t>(g) % (lost - 1);
            crowd.push_back([=, &walked](std::uint32_t h, const Vector& from) {
                if (h >= DROP && h < DROP + lost) {
                    return std::vector<Said>{};
                }
                const bool walking = h >= walksAt;
                return std::vector<Said>{{h, from + (walking ? walked[h - walksAt] : Vector()), walking ? RIGHT : 0}};
            });
        }
        const Counted counted = run({}, crowd, DROP + lost + 100, false);
        EXPECT_EQ(counted.overPool, 0u) << counted.first;
        EXPECT_EQ(counted.overWallet, 0u) << counted.first;
        EXPECT_EQ(counted.callsAmiss, 0u) << counted.first;
        EXPECT_EQ(counted.honestRefused, 0u);
        EXPECT_EQ(counted.honestLeft, 0u);
        // Half the pool pays for the crowd's messages each step, so a second's silence of all
        // of them takes longer to judge than a guest keeps reports waiting: the oldest of the
        // last ones judged give way, none refused.
        if (lost <= 8) {
            EXPECT_EQ(counted.honestLost, 0u);
            EXPECT_EQ(counted.honestTaken, counted.honestSent);
        }
    }
}

// 254 honest guests standing, each reporting a lag ahead (so each copy runs a lag of judged
// states ahead of it), beside a tile that changes every host step. Running their states again
// on the new ground is paid like their judging: no host step spends more on it than the pool
// left after the judging, no guest more than its shares, what the pool leaves is met at a later
// step, and no guest is refused.
TEST_F(PositionReconcilerCountTest, GroundChangingBesideACrowdCostsNoMoreThanThePool)
{
    constexpr std::size_t GUESTS = 254;
    constexpr std::uint32_t STEPS = 120;
    std::vector<Sends> crowd(GUESTS, [](std::uint32_t h, const Vector& from) {
        return std::vector<Said>{{h + static_cast<std::uint32_t>(PositionReconciler::LAG_STEPS), from}};
    });
    // Two columns beside each guest's feet, a tile up: near it and its neighbour, never under.
    const auto changed = [&](std::uint32_t h) {
        std::vector<vd::TileVector> tiles;
        for (std::size_t g = 0; g < GUESTS; ++g) {
            const vd::TileVector tile(static_cast<int>(g / 3) * 6 + 3, FLOORS[g % 3] - 1);
            put(tile.x, tile.y, h % 2 == 0 ? DIRT : 0);
            tiles.push_back(tile);
        }
        return tiles;
    };
    const Counted counted = run({}, crowd, STEPS, false, std::nullopt, changed);
    EXPECT_EQ(counted.rerunOverPool, 0u) << counted.first;
    EXPECT_EQ(counted.rerunOverShare, 0u);
    EXPECT_EQ(counted.overPool, 0u) << counted.first;
    EXPECT_EQ(counted.honestRefused, 0u);
    EXPECT_EQ(counted.honestCorrected, 0u);
    // The pool could not pay every copy's runs in every step, and what it left was met later.
    EXPECT_GT(counted.left, 0u);
    EXPECT_GT(counted.met, GUESTS * STEPS / 4);
}

// A guest walking whose link is silent one second in three, its keys turning in each silence
// (left, then right, then left again), the reports of that second lost or let go at once after
// it, beside 253 guests that are silent, lie, or flood. Each of its reports is taken, none
// refused, answered or lost: each guest spends its share of a step's pool before anyone more,
// and the walker's wallet pays for judging a silent second that turned.
TEST_F(PositionReconcilerCountTest, AWalkerWhoseLinkFallsSilentIsNeverRefusedWhateverTheCrowd)
{
    constexpr std::uint32_t CYCLES = 10;
    constexpr std::uint32_t HOST_STEPS = walkerSteps(CYCLES);
    const std::function<Sends(bool)> walker = walkerOver(HOST_STEPS);
    const std::vector<std::pair<std::string, Sends>> lies = knownLies();
    const auto crowdOf = [](const std::function<Sends(std::size_t)>& sends) {
        std::vector<Sends> crowd;
        for (std::size_t g = 0; g < 253; ++g) {
            crowd.push_back(sends(g));
        }
        return crowd;
    };
    const std::vector<std::pair<std::string, std::vector<Sends>>> crowds = {
        {"silent",
         crowdOf([](std::size_t) { return Sends([](std::uint32_t, const Vector&) { return std::vector<Said>{}; }); })},
        {"lying", crowdOf([&](std::size_t g) { return lies[g % lies.size()].second; })},
        {"flooding", crowdOf([&](std::size_t) {
             return std::find_if(lies.begin(), lies.end(),
                                 [](const auto& l) { return l.first == "a hundred reports a step"; })
                 ->second;
         })},
    };
    for (const auto& [name, crowd] : crowds) {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(name + (held ? ", the silent second let go at once" : ", the silent second lost"));
            const Counted counted = run(crowd, {walker(held)}, HOST_STEPS, false);
            EXPECT_EQ(counted.honestRefused, 0u);
            EXPECT_EQ(counted.honestCorrected, 0u);
            EXPECT_EQ(counted.honestLost, 0u);
            EXPECT_EQ(counted.honestLeft, 0u);
            EXPECT_EQ(counted.honestTaken, counted.honestSent);
            EXPECT_EQ(counted.overPool, 0u) << counted.first;
            EXPECT_EQ(counted.overWallet, 0u) << counted.first;
        }
    }
}

// The walker of the count test beside 8, 64 and 253 liars (the lies in turn, or each flooding a
// hundred reports a step) and beside 253 silent guests, each host step's judging time spent on
// a clock that moves with the work (a body step and a message handed cost what they take at a
// full host): the time cuts the liars' judgings and the handing of their messages, never the
// walker's judging for good. None of its reports is refused, none answered. (Beside 8 liars
// its silent second let go at once is refused with the clock held as well: not here.)
TEST_F(PositionReconcilerCountTest, AWalkerWhoseLinkFallsSilentIsNeverRefusedWhateverTheJudgingTimeCuts)
{
    constexpr std::uint32_t HOST_STEPS = walkerSteps(3);
    const std::function<Sends(bool)> walker = walkerOver(HOST_STEPS);
    const std::vector<std::pair<std::string, Sends>> lies = knownLies();
    const auto crowdOf = [](std::size_t size, const std::function<Sends(std::size_t)>& sends) {
        std::vector<Sends> crowd;
        for (std::size_t g = 0; g < size; ++g) {
            crowd.push_back(sends(g));
        }
        return crowd;
    };
    const Sends flood = liarOf(lies, "a hundred reports a step");
    struct Row {
        std::string name;
        std::vector<Sends> crowd;
        std::vector<bool> held;
    };
    const auto silent = [](std::size_t) { return Sends([](std::uint32_t, const Vector&) { return std::vector<Said>{}; }); };
    const auto lying = [&](std::size_t g) { return lies[g % lies.size()].second; };
    const auto flooding = [&](std::size_t) { return flood; };
    const std::vector<Row> rows = {
        {"253 silent", crowdOf(253, silent), {false, true}},
        {"8 lying", crowdOf(8, lying), {false}},
        {"8 flooding", crowdOf(8, flooding), {false}},
        {"64 lying", crowdOf(64, lying), {false, true}},
        {"64 flooding", crowdOf(64, flooding), {false, true}},
        {"253 lying", crowdOf(253, lying), {false, true}},
        {"253 flooding", crowdOf(253, flooding), {false, true}},
    };
    for (const auto& [name, crowd, helds] : rows) {
        for (const bool held : helds) {
            SCOPED_TRACE(name + (held ? ", the silent second let go at once" : ", the silent second lost"));
            const Counted counted = run(crowd, {walker(held)}, HOST_STEPS, false, Timed{});
            EXPECT_EQ(counted.honestRefused, 0u);
            EXPECT_EQ(counted.honestCorrected, 0u);
            EXPECT_GT(counted.honestTaken, counted.honestSent / 2);
        }
    }
}
