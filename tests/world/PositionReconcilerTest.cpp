#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "physics/PhysicsRealm.h"
#include "vd/world/PositionReconciler.h"

using vd::PositionReconciler;
using vd::Vector;
using Verdict = vd::PositionReconciler::Verdict;

namespace {

// Ground tiles at this row; a body stands on it.
constexpr int GROUND = 40;
constexpr float GROUND_TOP = GROUND * 16.0f;
// A falling body's greatest speed, and one tile more: one step's reach.
constexpr float ONE_STEP = 6.0f + 16.0f;

class PositionReconcilerTest : public vd::test::PhysicsRealm {
protected:
    void SetUp() override
    {
        PhysicsRealm::SetUp();
        // Loaded, empty air above the ground.
        for (int x = 0; x < 120; ++x) {
            for (int y = GROUND - 12; y < GROUND; ++y) {
                put(x, y, 0);
            }
        }
        floor(0, 119, GROUND);
        vd::PhysicsDefinition adventurer;
        adventurer.body = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
        adventurer.gravity = Vector();
        guest = body(start, adventurer);
    }

    // The first report, where the host has the body: taken.
    void reportStart(std::uint32_t step = 100)
    {
        Vector unused;
        ASSERT_EQ(positions.judge(id, *guest, step, start, unused), Verdict::Taken);
    }

    const vd::NetworkId id{77};
    // Feet on the ground, the body's middle at x 808.
    const Vector start{800.0f, GROUND_TOP - 32.0f};
    boost::shared_ptr<vd::Entity> guest;
    PositionReconciler positions;
};

}  // namespace

TEST_F(PositionReconcilerTest, TheHostTakesWhatTheBodyCouldReachAndCorrectsTheRest)
{
    struct Case {
        std::string name;
        std::uint32_t step;
        Vector moved;
        // Tiles of the way: a wall at column 51, or a one-tile step from it on.
        bool wall;
        bool climb;
        Verdict verdict;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"two steps of walking", 102, {4.0f, 0.0f}, false, false, Verdict::Taken},
        {"at the edge of one step's reach", 101, {ONE_STEP, 0.0f}, false, false, Verdict::Taken},
        {"a pixel beyond it", 101, {ONE_STEP + 1.0f, 0.0f}, false, false, Verdict::Corrected},
        {"fifty tiles in one step", 101, {800.0f, 0.0f}, false, false, Verdict::Corrected},
        {"through a wall", 110, {40.0f, 0.0f}, true, false, Verdict::Corrected},
        {"up a one-tile step", 110, {40.0f, -16.0f}, false, true, Verdict::Taken},
        {"not a number", 101, {inf, 0.0f}, false, false, Verdict::Corrected},
        {"an older step", 99, {2.0f, 0.0f}, false, false, Verdict::Ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        positions.forget(id);
        guest->setInitialPosition(start);
        for (int y = GROUND - 4; y < GROUND; ++y) {
            put(51, y, c.wall ? DIRT : 0);
        }
        for (int x = 51; x < 60; ++x) {
            put(x, GROUND - 1, c.climb || (c.wall && x == 51) ? DIRT : 0);
        }
        reportStart();
        Vector correction(-1.0f, -1.0f);
        EXPECT_EQ(positions.judge(id, *guest, c.step, start + c.moved, correction), c.verdict);
        if (c.verdict == Verdict::Taken) {
            EXPECT_EQ(guest->getPosition(), start + c.moved);
        } else {
            EXPECT_EQ(guest->getPosition(), start);
        }
        if (c.verdict == Verdict::Corrected) {
            EXPECT_EQ(correction, start);
        }
    }
}

TEST_F(PositionReconcilerTest, ReportsSentBeforeACorrectionArrivedAreLetPass)
{
    reportStart(100);
    const Vector far = start + Vector(800.0f, 0.0f);
    Vector correction;
    ASSERT_EQ(positions.judge(id, *guest, 101, far, correction), Verdict::Corrected);
    EXPECT_EQ(positions.judge(id, *guest, 101 + PositionReconciler::SETTLE_STEPS - 1, far, correction),
              Verdict::Ignored);
    // A guest still there once the correction had time to arrive is told again.
    EXPECT_EQ(positions.judge(id, *guest, 101 + PositionReconciler::SETTLE_STEPS, far, correction),
              Verdict::Corrected);
    // Back where the host has it, walking on: taken.
    EXPECT_EQ(positions.judge(id, *guest, 140, start + Vector(4.0f, 0.0f), correction), Verdict::Taken);
    EXPECT_EQ(guest->getPosition(), start + Vector(4.0f, 0.0f));
}

TEST_F(PositionReconcilerTest, TheGuestClosesAWideGapAtOnceAndANarrowOneOverTenSteps)
{
    struct Case {
        float gap;
        bool atOnce;
    };
    const float edge = PositionReconciler::AT_ONCE;
    for (const Case& c : {Case{edge, false}, Case{edge + 0.5f, true}, Case{800.0f, true}}) {
        SCOPED_TRACE(c.gap);
        PositionReconciler own;
        guest->setInitialPosition(start);
        own.record(50, start);
        own.correct(*guest, 50, start + Vector(-c.gap, 0.0f));
        if (c.atOnce) {
            EXPECT_EQ(guest->getPosition(), start + Vector(-c.gap, 0.0f));
            continue;
        }
        EXPECT_EQ(guest->getPosition(), start);
        for (std::uint32_t i = 1; i < PositionReconciler::SPREAD_STEPS; ++i) {
            own.settle(*guest);
        }
        EXPECT_GT(guest->getPosition().x, start.x - c.gap + 1.0f);
        EXPECT_LT(guest->getPosition().x, start.x - c.gap + 4.0f);
        own.settle(*guest);
        EXPECT_FLOAT_EQ(guest->getPosition().x, start.x - c.gap);
        own.settle(*guest);
        EXPECT_FLOAT_EQ(guest->getPosition().x, start.x - c.gap);
    }
}

TEST_F(PositionReconcilerTest, TheGuestMeasuresACorrectionFromWhereItWasAtTheReportedStep)
{
    PositionReconciler own;
    own.record(50, start);
    // It walked on for two steps before the answer to step 50 came.
    guest->setInitialPosition(start + Vector(4.0f, 0.0f));
    own.record(52, guest->getPosition());
    own.correct(*guest, 50, start + Vector(100.0f, 0.0f));
    EXPECT_EQ(guest->getPosition(), start + Vector(104.0f, 0.0f));
    // The answer to step 52, sent before the host saw the first one arrive, agrees: nothing
    // moves twice.
    own.correct(*guest, 52, start + Vector(104.0f, 0.0f));
    EXPECT_EQ(guest->getPosition(), start + Vector(104.0f, 0.0f));
}
