#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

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
        ASSERT_EQ(judge(step, start, unused), Verdict::Taken);
    }

    // A report that arrives at the host's step of the same number.
    Verdict judge(std::uint32_t step, const Vector& at, Vector& correction)
    {
        return positions.judge(id, *guest, step, at, PositionReconciler::Arrival{step, -1}, correction);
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
        EXPECT_EQ(judge(c.step, start + c.moved, correction), c.verdict);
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
    ASSERT_EQ(judge(101, far, correction), Verdict::Corrected);
    EXPECT_EQ(judge(101 + PositionReconciler::SETTLE_STEPS - 1, far, correction),
              Verdict::Ignored);
    // A guest still there once the correction had time to arrive is told again.
    EXPECT_EQ(judge(101 + PositionReconciler::SETTLE_STEPS, far, correction),
              Verdict::Corrected);
    // Back where the host has it, walking on: taken.
    EXPECT_EQ(judge(140, start + Vector(4.0f, 0.0f), correction), Verdict::Taken);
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

namespace {

// One report: the guest's step, the host's step when it arrives, the position.
struct Sent {
    std::uint32_t step;
    std::uint32_t hostStep;
    Vector at;
};

// Reports of a body going by `per` each step from `from`, one a step, each arriving at
// the host's step of its own number.
std::vector<Sent> going(std::uint32_t first, const Vector& from, const Vector& per, int count)
{
    std::vector<Sent> sent;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t step = first + static_cast<std::uint32_t>(i);
        sent.push_back(Sent{step, step, from + per * static_cast<float>(i)});
    }
    return sent;
}

// The reports as a link that holds them and lets them go `every` at once.
std::vector<Sent> bunched(std::vector<Sent> sent, std::uint32_t every)
{
    for (Sent& one : sent) {
        one.hostStep = (one.step + every - 1) / every * every;
    }
    return sent;
}

// A jump from the ground at 7 px a step up, gravity 0.5, walking 2 px a step.
std::vector<Sent> jump(std::uint32_t first, const Vector& from)
{
    std::vector<Sent> sent;
    Vector at = from;
    float up = 7.0f;
    for (std::uint32_t i = 0; i <= 28; ++i) {
        sent.push_back(Sent{first + i, first + i, at});
        at += Vector(2.0f, -up);
        up -= 0.5f;
    }
    return sent;
}

// A guest running at the fall cap stalls for 400 ms (27 host steps), then runs its missed
// steps ten a frame, one frame a host step, as the engine's clock does, and runs on.
std::vector<Sent> stalled(const Vector& from)
{
    const auto at = [&](std::uint32_t step) { return from + Vector(6.0f * static_cast<float>(step - 100), 0.0f); };
    std::vector<Sent> sent;
    for (std::uint32_t step = 100; step < 110; ++step) {
        sent.push_back(Sent{step, step, at(step)});
    }
    const std::uint32_t after[] = {110, 120, 130, 137};
    for (std::uint32_t i = 0; i < 4; ++i) {
        sent.push_back(Sent{after[i], 136 + i, at(after[i])});
    }
    for (std::uint32_t step = 138; step < 170; ++step) {
        sent.push_back(Sent{step, step + 2, at(step)});
    }
    return sent;
}

}  // namespace

// Each case starts with a report where the host has the body; the host then judges the
// guest's reports by its own steps and sweeps the body's box along each way.
TEST_F(PositionReconcilerTest, TheHostJudgesAGuestByItsOwnStepsAndTheWholeBody)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vector high(800.0f, 420.0f);
    // Left edge on the hole's left edge, above the slab of the gap cases.
    const Vector aboveHole(800.0f, 480.0f);
    const Vector nearUnloaded(1980.0f, start.y);
    const std::vector<std::string> slab = {"#####.######"};
    const std::vector<std::string> joint = {"#.", ".#"};
    const std::vector<std::string> stair = {"#########"};
    // The most the window lets a guest claim at once: 32 steps at the fall cap and a tile.
    const float window = 6.0f * PositionReconciler::SETTLE_STEPS + 16.0f;
    struct Case {
        std::string name;
        Vector from;
        std::vector<Sent> sent;
        vd::Rect box = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
        // Tiles laid for the case, from the tile (x, y).
        int x = 0;
        int y = 0;
        std::vector<std::string> tiles = {};
        // Taken: every report taken. Otherwise one is corrected and the body ends `ends`.
        bool taken = true;
        Vector ends = Vector();
    };
    const vd::Rect narrow(0.0f, 0.0f, 16.0f, 30.0f);
    const vd::Rect wide(0.0f, 0.0f, 17.0f, 30.0f);
    const std::vector<Case> cases = {
        {.name = "a step claimed 100,000 ahead with a far position",
         .from = start,
         .sent = {{100100, 101, start + Vector(1000.0f, 0.0f)}},
         .taken = false,
         .ends = start},
        {.name = "a step claimed 100,000 ahead as far as the window lets",
         .from = start,
         .sent = {{100100, 101, start + Vector(window, 0.0f)}}},
        {.name = "a step claimed 100,000 ahead a pixel farther",
         .from = start,
         .sent = {{100100, 101, start + Vector(window + 1.0f, 0.0f)}},
         .taken = false,
         .ends = start},
        {.name = "sixty reports a step and a tile apart",
         .from = start,
         .sent = bunched(going(101, start + Vector(16.0f, 0.0f), {16.0f, 0.0f}, 60), 200),
         .taken = false,
         .ends = start + Vector(16.0f, 0.0f)},
        {.name = "sixty reports a step and a tile apart, one a host step",
         .from = start,
         .sent = going(101, start + Vector(16.0f, 0.0f), {16.0f, 0.0f}, 60),
         .taken = false,
         .ends = start + Vector(16.0f, 0.0f)},
        {.name = "thirty reports a step and a walk apart",
         .from = start,
         .sent = bunched(going(101, start + Vector(2.0f, 0.0f), {2.0f, 0.0f}, 30), 200)},
        {.name = "a gap one pixel narrower than the body",
         .from = aboveHole,
         .sent = {{120, 120, aboveHole + Vector(0.0f, 100.0f)}},
         .box = wide,
         .x = 45,
         .y = 34,
         .tiles = slab,
         .taken = false,
         .ends = aboveHole},
        {.name = "a gap as wide as the body",
         .from = aboveHole,
         .sent = {{120, 120, aboveHole + Vector(0.0f, 100.0f)}},
         .box = narrow,
         .x = 45,
         .y = 34,
         .tiles = slab},
        {.name = "a diagonal joint",
         .from = Vector(820.0f, 548.0f),
         .sent = {{105, 105, Vector(804.0f, 564.0f)}},
         .box = vd::Rect(0.0f, 0.0f, 8.0f, 8.0f),
         .x = 50,
         .y = 34,
         .tiles = joint,
         .taken = false,
         .ends = Vector(820.0f, 548.0f)},
        {.name = "a pixel into an unloaded region",
         .from = nearUnloaded,
         .sent = {{120, 120, nearUnloaded + Vector(55.0f, 0.0f)}},
         .taken = false,
         .ends = nearUnloaded},
        {.name = "up to the last loaded column",
         .from = nearUnloaded,
         .sent = {{120, 120, nearUnloaded + Vector(54.0f, 0.0f)}}},
        {.name = "not a number", .from = start, .sent = {{101, 101, Vector(nan, start.y)}}, .taken = false, .ends = start},
        {.name = "walking", .from = start, .sent = going(101, start + Vector(2.0f, 0.0f), {2.0f, 0.0f}, 60)},
        {.name = "walking, its reports coming five at once",
         .from = start,
         .sent = bunched(going(101, start + Vector(2.0f, 0.0f), {2.0f, 0.0f}, 60), 5)},
        {.name = "jumping", .from = start, .sent = jump(100, start)},
        {.name = "falling at the fall cap", .from = high, .sent = going(101, high + Vector(0.0f, 6.0f), {0.0f, 6.0f}, 30)},
        {.name = "climbing a one-tile step",
         .from = start,
         .sent =
             [&] {
                 std::vector<Sent> sent = going(101, start + Vector(2.0f, 0.0f), {2.0f, 0.0f}, 1);
                 const std::vector<Sent> up = going(102, start + Vector(4.0f, -16.0f), {2.0f, 0.0f}, 20);
                 sent.insert(sent.end(), up.begin(), up.end());
                 return sent;
             }(),
         .x = 51,
         .y = GROUND - 1,
         .tiles = stair},
        {.name = "a report after a 400 ms stall of the guest", .from = start, .sent = stalled(start)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay(c.x, c.y, c.tiles);
        vd::PhysicsDefinition definition;
        definition.body = c.box;
        definition.gravity = Vector();
        boost::shared_ptr<vd::Entity> moving = body(c.from, definition);
        PositionReconciler host;
        Vector correction;
        ASSERT_EQ(host.judge(id, *moving, 100, c.from, PositionReconciler::Arrival{100, -1}, correction),
                  Verdict::Taken);
        std::size_t corrected = 0;
        for (const Sent& sent : c.sent) {
            const Verdict verdict =
                host.judge(id, *moving, sent.step, sent.at, PositionReconciler::Arrival{sent.hostStep, -1}, correction);
            if (c.taken) {
                ASSERT_EQ(verdict, Verdict::Taken) << "step " << sent.step;
            }
            corrected += verdict == Verdict::Corrected;
        }
        if (c.taken) {
            EXPECT_EQ(moving->getPosition(), c.sent.back().at);
        } else {
            EXPECT_GE(corrected, 1u);
            EXPECT_EQ(moving->getPosition(), c.ends);
        }
        std::vector<std::string> clear = c.tiles;
        for (std::string& row : clear) {
            row.assign(row.size(), '.');
        }
        lay(c.x, c.y, clear);
        realm->remove(moving);
    }
}
