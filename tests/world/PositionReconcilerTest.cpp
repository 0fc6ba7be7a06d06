#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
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
// The sample's walk and jump, in pixels a step.
constexpr float WALK = 2.0f;
constexpr float JUMP = 7.0f;

// The slack a guest has regained after that many of the host's steps.
float slackAfter(std::uint32_t hostSteps)
{
    return std::min(static_cast<float>(hostSteps) * PositionReconciler::SLACK_REGAIN, PositionReconciler::SLACK);
}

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
        guest = body(start, adventurer);
        // As the host's input handling leaves a walking body.
        of(guest)->setVelocity(Vector(WALK, 0.0f));
    }

    // The first report, where the host has the body: taken.
    void reportStart(std::uint32_t step = 100)
    {
        Vector unused;
        ASSERT_EQ(judge(step, start, unused), Verdict::Taken);
    }

    // A wall four tiles high at column 51, or none.
    void wall(bool standing)
    {
        for (int y = GROUND - 4; y < GROUND; ++y) {
            put(51, y, standing ? DIRT : 0);
        }
    }

    // A report that arrives at the host's step of the same number.
    Verdict judge(std::uint32_t step, const Vector& at, Vector& correction)
    {
        return positions.judge(id, *guest, step, at, PositionReconciler::Arrival{step}, correction);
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
        {"two steps of walking", 102, {2 * WALK, 0.0f}, false, false, Verdict::Taken},
        {"a pixel beyond a step's walk", 101, {WALK + 1.0f, 0.0f}, false, false, Verdict::Corrected},
        {"fifty tiles in one step", 101, {800.0f, 0.0f}, false, false, Verdict::Corrected},
        {"through a wall", 110, {10 * WALK, 0.0f}, true, false, Verdict::Corrected},
        {"up a one-tile step", 110, {10 * WALK, -16.0f}, false, true, Verdict::Taken},
        {"a pixel higher than a one-tile step", 110, {10 * WALK, -17.0f}, false, true, Verdict::Corrected},
        {"up a step's height without the step", 110, {10 * WALK, -16.0f}, false, false, Verdict::Corrected},
        {"not a number", 101, {inf, 0.0f}, false, false, Verdict::Corrected},
        {"an older step", 99, {WALK, 0.0f}, false, false, Verdict::Ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        positions.forget(id);
        guest->setInitialPosition(start);
        wall(c.wall);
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

// Reports the guest sent before a correction reached it are let pass for the host's own
// steps of a round trip and a burst, however far the guest claims to be.
TEST_F(PositionReconcilerTest, ReportsSentBeforeACorrectionArrivedAreLetPass)
{
    reportStart(100);
    const Vector far = start + Vector(800.0f, 0.0f);
    const auto at = [&](std::uint32_t step, std::uint32_t hostStep, const Vector& position) {
        Vector correction;
        return positions.judge(id, *guest, step, position, PositionReconciler::Arrival{hostStep}, correction);
    };
    ASSERT_EQ(at(101, 101, far), Verdict::Corrected);
    const std::uint32_t last = 101 + PositionReconciler::GRACE_STEPS - 1;
    // The guest's own step buys no grace: only the host's count.
    EXPECT_EQ(at(100000, 102, far), Verdict::Ignored);
    EXPECT_EQ(at(100001, last, far), Verdict::Ignored);
    // A guest still there once the correction had time to arrive is told again.
    EXPECT_EQ(at(100002, last + 1, far), Verdict::Corrected);
    // Back where the host has it, walking on: taken.
    EXPECT_EQ(at(100004, last + 3, start + Vector(2 * WALK, 0.0f)), Verdict::Taken);
    EXPECT_EQ(guest->getPosition(), start + Vector(2 * WALK, 0.0f));
}

// A taken report puts the host's body where the guest has it, on the ground or off it:
// the host's input handling then lets it jump only where the guest could, whatever the
// host's own body touched last.
TEST_F(PositionReconcilerTest, ATakenReportSetsTheHostBodysGroundContact)
{
    struct Case {
        const char* name;
        Vector speed;
        Vector at;
        bool hostTouching;
        bool grounded;
    };
    const Case cases[] = {
        {"walking on the ground, the host's body in the air", Vector(WALK, 0.0f), start + Vector(WALK, 0.0f), false,
         true},
        {"a jump's first step, the host's body on the ground", Vector(0.0f, -JUMP), start + Vector(0.0f, -JUMP), true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PositionReconciler host;
        guest->setInitialPosition(start);
        of(guest)->setVelocity(Vector(WALK, 0.0f));
        Vector correction;
        ASSERT_EQ(host.judge(id, *guest, 100, start, PositionReconciler::Arrival{100}, correction), Verdict::Taken);
        of(guest)->setTouching(c.hostTouching ? std::uint32_t{vd::collision::BOTTOM} : 0u);
        of(guest)->setVelocity(c.speed);
        ASSERT_EQ(host.judge(id, *guest, 101, c.at, PositionReconciler::Arrival{101}, correction), Verdict::Taken);
        EXPECT_EQ(of(guest)->isTouching(vd::collision::BOTTOM), c.grounded);
    }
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

// The guest keeps its own positions for its link's round trip and the settle steps, never
// for more steps than the ceiling: an answer to an older step is measured from where the
// body is. Positions go a pixel a step, one every other step, up to step 400.
namespace {

// One report: the guest's step, the host's step when it arrives, the position, and the
// speed the host's input handling gave the body just before, when it changed.
struct Sent {
    std::uint32_t step;
    std::uint32_t hostStep;
    Vector at;
    std::optional<Vector> speed = std::nullopt;
};

// Reports of a body going by `per` each step from `from`, one a step, each arriving at
// the host's step of its own number `late` steps later.
std::vector<Sent> going(std::uint32_t first, const Vector& from, const Vector& per, int count, std::uint32_t late = 0)
{
    std::vector<Sent> sent;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t step = first + static_cast<std::uint32_t>(i);
        sent.push_back(Sent{step, step + late, from + per * static_cast<float>(i)});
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

// The reports all arriving at the host's step.
std::vector<Sent> arriving(std::vector<Sent> sent, std::uint32_t hostStep)
{
    for (Sent& one : sent) {
        one.hostStep = hostStep;
    }
    return sent;
}

std::vector<Sent> joined(std::vector<Sent> first, const std::vector<Sent>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The last report moved by `by`.
std::vector<Sent> beyond(std::vector<Sent> sent, const Vector& by)
{
    sent.back().at += by;
    return sent;
}

// Every `every`th report from the `offset`th on, as frames of that many steps send them.
std::vector<Sent> sparse(const std::vector<Sent>& sent, std::size_t every, std::size_t offset)
{
    std::vector<Sent> out;
    for (std::size_t i = offset; i < sent.size(); i += every) {
        out.push_back(sent[i]);
        // The input of the frame is the last one set within it.
        for (std::size_t j = i; j < std::min(i + every, sent.size()); ++j) {
            if (sent[j].speed) {
                out.back().speed = sent[j].speed;
            }
        }
    }
    return out;
}

// The reports from the `from`th on, each moved by `by`.
std::vector<Sent> shifted(std::vector<Sent> sent, std::size_t from, const Vector& by)
{
    for (std::size_t i = from; i < sent.size(); ++i) {
        sent[i].at += by;
    }
    return sent;
}

// The first `count` reports.
std::vector<Sent> first(std::vector<Sent> sent, std::size_t count)
{
    sent.resize(count);
    return sent;
}

// A body given `up` pixels a step upward at the first report, walking `walk` a step: the
// guest's physics then moves it as the engine does, gravity 0.5 and the fall cap 6, down to
// the height `ground`.
std::vector<Sent> ballistic(std::uint32_t first, const Vector& from, float up, float ground, float walk)
{
    std::vector<Sent> sent = {Sent{first, first, from, Vector(walk, -up)}};
    Vector at = from;
    float speed = -up;
    std::uint32_t step = first;
    do {
        speed = std::min(speed + 0.5f, 6.0f);
        at = Vector(at.x + walk, std::min(at.y + speed, ground));
        ++step;
        sent.push_back(Sent{step, step, at});
    } while (at.y < ground);
    return sent;
}

// The sample's jumps from the ground at `from`, walking, `times` over. The host gives only
// the first jump: the others start where the guest stands, whatever the host's body touched.
std::vector<Sent> jumps(std::uint32_t first, const Vector& from, int times)
{
    std::vector<Sent> sent;
    Vector at = from;
    std::uint32_t step = first;
    for (int time = 0; time < times; ++time) {
        std::vector<Sent> arc = ballistic(step, at, JUMP, from.y, WALK);
        if (time > 0) {
            arc.front().speed.reset();
        }
        sent.insert(sent.end(), arc.begin(), arc.end());
        step = arc.back().step + 1;
        at = arc.back().at + Vector(WALK, 0.0f);
    }
    return sent;
}

// Walking right into a one-tile step whose left edge is `edge` pixels ahead of the body's
// right side: the body's bottom follows the step's slope as it walks on, onto the step.
std::vector<Sent> climbing(std::uint32_t first, const Vector& from, float edge, int count)
{
    std::vector<Sent> sent;
    for (int i = 0; i < count; ++i) {
        const float walked = WALK * static_cast<float>(i);
        const float into = std::clamp(walked - edge, 0.0f, 16.0f);
        sent.push_back(Sent{first + static_cast<std::uint32_t>(i), first + static_cast<std::uint32_t>(i),
                            from + Vector(walked, -into)});
    }
    return sent;
}

// Walking right until the body is over a pit, then falling into it as the engine's body
// falls, to `floor`.
std::vector<Sent> intoPit(std::uint32_t first, const Vector& from, int walked, float floor)
{
    std::vector<Sent> sent = going(first, from, {WALK, 0.0f}, walked);
    Vector at = sent.back().at;
    sent.back().speed = Vector();
    float speed = 0.0f;
    std::uint32_t step = sent.back().step;
    while (at.y < floor) {
        speed = std::min(speed + 0.5f, 6.0f);
        at.y = std::min(at.y + speed, floor);
        ++step;
        sent.push_back(Sent{step, step, at});
    }
    return sent;
}

// A guest running at 6 px a step stalls for 400 ms (27 host steps), then runs its missed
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

// Each case starts with a report where the host has the body, at the host's step 100; the
// host then judges the guest's reports by its own steps, each axis by what the body can do,
// and sweeps the body's box along each way. Where a cheat is refused, a partner one pixel
// or one step short of it shows an honest body taken there.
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
    // Two tiles wide, three deep, in the ground two tiles right of the body.
    const std::vector<std::string> pit = {"..", "..", "..", "##"};
    const std::vector<std::string> lowWall = {"#", "#"};
    const Vector walk(WALK, 0.0f);
    const vd::Rect adventurer(2.0f, 2.0f, 12.0f, 30.0f);
    struct Case {
        std::string name;
        Vector from;
        std::vector<Sent> sent;
        // The speed the host's input handling gave the body before the first report.
        Vector speed = Vector(WALK, 0.0f);
        vd::Rect box = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
        // Tiles laid for the case, from the tile (x, y).
        int x = 0;
        int y = 0;
        std::vector<std::string> tiles = {};
        // Taken: every report taken. Otherwise one is not, and the body ends `ends`.
        bool taken = true;
        Vector ends = Vector();
    };
    // Three seconds of reports, one a host step.
    const int three = 200;
    const std::vector<Sent> walking = going(101, start + walk, walk, three);
    const Vector walked = start + walk * static_cast<float>(three);
    // A second's reports standing, one a host step: the guest earns its lag allowance.
    const std::vector<Sent> standing = going(101, start, Vector(), 70);
    const std::vector<Sent> jump = jumps(100, start, 2);
    const std::size_t apex = 15;
    // A push as strong as a jump, given a little above the ground: no jump the guest may repeat.
    const Vector lift(0.0f, 20.0f);
    const std::vector<Sent> pushed = ballistic(101, start - lift, JUMP, start.y, 0.0f);
    // The third report's input stops the walk.
    std::vector<Sent> stopping = going(101, start + walk, walk, 5);
    stopping[2].speed = Vector();
    const std::vector<Case> cases = {
        // What each axis allows.
        {.name = "walking at the script's speed for 3 s", .from = start, .sent = walking},
        {.name = "walking at the script's speed, the last report as far as the slack lets it",
         .from = start,
         .sent = beyond(walking, {PositionReconciler::SLACK, 0.0f})},
        {.name = "walking at the script's speed, the last report a pixel farther",
         .from = start,
         .sent = beyond(walking, {PositionReconciler::SLACK + 1.0f, 0.0f}),
         .taken = false,
         .ends = walked - walk},
        {.name = "walking at twice the script's speed for 3 s",
         .from = start,
         .sent = going(101, start + walk * 2.0f, walk * 2.0f, three),
         .taken = false,
         .ends = start},
        {.name = "walking at three times the script's speed for 3 s",
         .from = start,
         .sent = going(101, start + walk * 3.0f, walk * 3.0f, three),
         .taken = false,
         .ends = start},
        {.name = "rising 6 px a step, no jump",
         .from = start,
         .sent = going(101, start + Vector(0.0f, -6.0f), {0.0f, -6.0f}, 100),
         .taken = false,
         .ends = start},
        {.name = "rising a pixel a step while walking a pixel a step slower",
         .from = start,
         .sent = going(101, start + Vector(1.0f, -1.0f), {1.0f, -1.0f}, 10),
         .taken = false,
         .ends = start},
        {.name = "two jumps from the ground", .from = start, .sent = jump},
        {.name = "a jump to its top", .from = start, .sent = first(jump, apex)},
        // Frames of several steps: the step the body lands and jumps again is never reported.
        {.name = "three jumps, each pressed on the landing step, reported every fourth step",
         .from = start,
         .sent = sparse(jumps(100, start, 3), 4, 0)},
        {.name = "three jumps reported every fifth step, from the second on higher than a jump reaches",
         .from = start,
         .sent = first(shifted(sparse(jumps(100, start, 3), 5, 0), 6, {0.0f, -40.0f}), 7),
         .taken = false,
         .ends = sparse(jumps(100, start, 3), 5, 0)[5].at},
        {.name = "a jump a pixel above its top",
         .from = start,
         .sent = beyond(first(jump, apex), {0.0f, -1.0f}),
         .taken = false,
         .ends = jump[apex - 2].at},
        {.name = "a jump rising its whole speed in one step",
         .from = start,
         .sent = {{101, 101, start, Vector(0.0f, -JUMP)}, {102, 102, start + Vector(0.0f, -JUMP)}},
         .speed = Vector()},
        {.name = "a jump rising a pixel more than its speed in one step",
         .from = start,
         .sent = {{101, 101, start, Vector(0.0f, -JUMP)}, {102, 102, start + Vector(0.0f, -JUMP - 1.0f)}},
         .speed = Vector(),
         .taken = false,
         .ends = start},
        {.name = "pushed up in the air, and down to the ground", .from = start - lift, .sent = pushed, .speed = Vector()},
        {.name = "pushed up in the air, down to the ground, and up again",
         .from = start - lift,
         .sent = joined(pushed, {{pushed.back().step + 1, pushed.back().step + 1, pushed.back().at - Vector(0.0f, 6.5f)}}),
         .speed = Vector(),
         .taken = false,
         .ends = pushed.back().at},
        {.name = "pushed up in the air, down a little, and up again",
         .from = start - lift,
         .sent = {{101, 101, start - lift, Vector(0.0f, -JUMP)},
                  {102, 102, start - lift - Vector(0.0f, 6.5f)},
                  {103, 103, start - lift - Vector(0.0f, 3.5f)},
                  {104, 104, start - lift - Vector(0.0f, 9.5f)}},
         .speed = Vector(),
         .taken = false,
         .ends = start - lift - Vector(0.0f, 3.5f)},
        // The walk of a frame whose report was lost reads the same.
        {.name = "walking on after the host's input stopped the body", .from = start, .sent = stopping},
        {.name = "falling at the fall cap",
         .from = high,
         .sent = going(101, high + Vector(0.0f, 6.0f), {0.0f, 6.0f}, 30),
         .speed = Vector()},
        // In its first second a guest may also show a tile of its spawn fall.
        {.name = "falling at the fall cap, the last report as far as the slack and the spawn fall let it",
         .from = high,
         .sent = beyond(going(101, high + Vector(0.0f, 6.0f), {0.0f, 6.0f}, 30),
                        {0.0f, slackAfter(30) + PositionReconciler::JOIN_LEEWAY}),
         .speed = Vector()},
        {.name = "falling at the fall cap, the last report a pixel farther",
         .from = high,
         .sent = beyond(going(101, high + Vector(0.0f, 6.0f), {0.0f, 6.0f}, 30),
                        {0.0f, slackAfter(30) + PositionReconciler::JOIN_LEEWAY + 1.0f}),
         .speed = Vector(),
         .taken = false,
         .ends = high + Vector(0.0f, 6.0f * 29.0f)},
        {.name = "climbing a one-tile step",
         .from = start,
         .sent = climbing(101, start + walk, 0.0f, 20),
         .x = 51,
         .y = GROUND - 1,
         .tiles = stair},
        {.name = "climbing a one-tile step a pixel faster than it walks",
         .from = start,
         .sent = beyond(climbing(101, start + walk, 0.0f, 5), {0.0f, -1.0f}),
         .x = 51,
         .y = GROUND - 1,
         .tiles = stair,
         .taken = false,
         .ends = climbing(101, start + walk, 0.0f, 4).back().at},
        {.name = "up a one-tile step from a pixel down a slope",
         .from = start + Vector(0.0f, 1.0f),
         .sent = {{110, 110, start + Vector(10 * WALK, -15.0f)}},
         .x = 51,
         .y = GROUND - 1,
         .tiles = stair},
        {.name = "up a one-tile step and a pixel from a pixel down a slope",
         .from = start + Vector(0.0f, 1.0f),
         .sent = {{110, 110, start + Vector(10 * WALK, -16.0f)}},
         .x = 51,
         .y = GROUND - 1,
         .tiles = stair,
         .taken = false,
         // Put back on the ground it cut into.
         .ends = start},
        {.name = "walking into a pit it dug and falling in",
         .from = start,
         .sent = intoPit(101, start + walk, 15, GROUND_TOP + 48.0f - 32.0f),
         .x = 52,
         .y = GROUND,
         .tiles = pit},
        // What the host's clock allows.
        {.name = "a report a host step after the first, claiming 200 steps, 200 steps' walk away",
         .from = start,
         .sent = {{300, 101, start + walk * 200.0f}},
         .taken = false,
         .ends = start},
        {.name = "a report a host step after the first, claiming 200 steps, a step's walk and the slack away",
         .from = start,
         .sent = {{300, 101, start + walk + Vector(slackAfter(1), 0.0f)}}},
        {.name = "a report a host step after the first, claiming 200 steps, twice the slack farther",
         .from = start,
         .sent = {{300, 101, start + walk + Vector(2.0f * slackAfter(1), 0.0f)}},
         .taken = false,
         .ends = start},
        {.name = "a step claimed 100,000 ahead with a far position",
         .from = start,
         .sent = {{100100, 101, start + Vector(1000.0f, 0.0f)}},
         .taken = false,
         .ends = start},
        {.name = "sixty reports a step and a tile apart",
         .from = start,
         .sent = bunched(going(101, start + Vector(16.0f, 0.0f), {16.0f, 0.0f}, 60), 200),
         .taken = false,
         .ends = start},
        {.name = "sixty reports a step and a tile apart, one a host step",
         .from = start,
         .sent = going(101, start + Vector(16.0f, 0.0f), {16.0f, 0.0f}, 60),
         .taken = false,
         .ends = start},
        {.name = "thirty reports a step and a walk apart, all at once",
         .from = start,
         .sent = bunched(going(101, start + walk, walk, 30), 200)},
        {.name = "walking, its reports coming five at once",
         .from = start,
         .sent = bunched(going(101, start + walk, walk, 60), 5)},
        {.name = "walking, its reports coming a second at once after a second's lag",
         .from = start,
         .sent = joined(standing, arriving(going(171, start + walk, walk, 67), 170 + 67 + 67))},
        // A guest a second behind the host catches up at once: its reserve of a second.
        {.name = "a second's walk arriving with the standing reports a second late",
         .from = start,
         .sent = joined(going(101, start, Vector(), 70, 67), arriving(going(171, start + walk, walk, 67), 170 + 67))},
        {.name = "a second and three steps' walk arriving with the standing reports a second late",
         .from = start,
         .sent = joined(going(101, start, Vector(), 70, 67), arriving(going(171, start + walk, walk, 70), 170 + 67)),
         .taken = false,
         .ends = start + walk * 69.0f},
        {.name = "a report after a 2.5 s quiet spell, as far as the spell and a second's lag let it walk",
         .from = start,
         .sent = joined(standing, {{170 + 167 + 67, 170 + 167, start + Vector(2.0f * (167 + 67) + 4.0f, 0.0f), walk}})},
        {.name = "a report after a 2.5 s quiet spell, a pixel farther",
         .from = start,
         .sent = joined(standing, {{170 + 167 + 67, 170 + 167, start + Vector(2.0f * (167 + 67) + 5.0f, 0.0f), walk}}),
         .taken = false,
         .ends = start},
        {.name = "a report after a 400 ms stall of the guest running 6 px a step",
         .from = start,
         .sent = stalled(start),
         .speed = Vector(6.0f, 0.0f)},
        // What a correction allows.
        {.name = "a step's walk from the corrected place a host step after the correction, claiming 250 steps",
         .from = start,
         .sent = {{101, 101, start + Vector(800.0f, 0.0f)}, {351, 102, start + walk + Vector(slackAfter(1), 0.0f)}},
         .taken = false,
         .ends = start + walk + Vector(slackAfter(1), 0.0f)},
        {.name = "twice the slack farther from the corrected place a host step after the correction",
         .from = start,
         .sent = {{101, 101, start + Vector(800.0f, 0.0f)}, {351, 102, start + walk + Vector(2.0f * slackAfter(1), 0.0f)}},
         .taken = false,
         .ends = start},
        {.name = "a pixel farther from the corrected place a host step after the correction, claiming 250 steps",
         .from = start,
         .sent = {{101, 101, start + Vector(800.0f, 0.0f)}, {351, 102, start + walk + Vector(1.0f, 0.0f)}},
         .taken = false,
         .ends = start},
        // The body's whole box along the way.
        {.name = "a gap one pixel narrower than the body",
         .from = aboveHole,
         .sent = {{120, 120, aboveHole + Vector(0.0f, 100.0f)}},
         .speed = Vector(),
         .box = vd::Rect(0.0f, 0.0f, 17.0f, 30.0f),
         .x = 45,
         .y = 34,
         .tiles = slab,
         .taken = false,
         .ends = aboveHole},
        {.name = "a gap as wide as the body",
         .from = aboveHole,
         .sent = {{120, 120, aboveHole + Vector(0.0f, 100.0f)}},
         .speed = Vector(),
         .box = vd::Rect(0.0f, 0.0f, 16.0f, 30.0f),
         .x = 45,
         .y = 34,
         .tiles = slab},
        {.name = "a diagonal joint",
         .from = Vector(820.0f, 548.0f),
         .sent = {{105, 105, Vector(804.0f, 564.0f)}},
         .speed = Vector(-4.0f, 0.0f),
         .box = vd::Rect(0.0f, 0.0f, 8.0f, 8.0f),
         .x = 50,
         .y = 34,
         .tiles = joint,
         .taken = false,
         .ends = Vector(820.0f, 548.0f)},
        {.name = "a wall two tiles high below a tall body's head",
         .from = start + Vector(0.0f, -10.0f),
         .sent = {{120, 120, start + Vector(40.0f, -10.0f)}},
         .box = vd::Rect(2.0f, 2.0f, 12.0f, 40.0f),
         .x = 51,
         .y = GROUND - 2,
         .tiles = lowWall,
         .taken = false,
         .ends = start + Vector(0.0f, -10.0f)},
        {.name = "a pixel into an unloaded region",
         .from = nearUnloaded,
         .sent = {{120, 120, nearUnloaded + Vector(55.0f, 0.0f)}},
         .speed = Vector(4.0f, 0.0f),
         .taken = false,
         .ends = nearUnloaded},
        {.name = "up to the last loaded column",
         .from = nearUnloaded,
         .sent = {{120, 120, nearUnloaded + Vector(54.0f, 0.0f)}},
         .speed = Vector(4.0f, 0.0f)},
        {.name = "not a number", .from = start, .sent = {{101, 101, Vector(nan, start.y)}}, .taken = false, .ends = start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lay(c.x, c.y, c.tiles);
        vd::PhysicsDefinition definition;
        definition.body = c.box;
        boost::shared_ptr<vd::Entity> moving = body(c.from, definition);
        of(moving)->setVelocity(c.speed);
        PositionReconciler host;
        Vector correction;
        ASSERT_EQ(host.judge(id, *moving, 100, c.from, PositionReconciler::Arrival{100}, correction),
                  Verdict::Taken);
        std::size_t refused = 0;
        for (const Sent& sent : c.sent) {
            if (sent.speed) {
                of(moving)->setVelocity(*sent.speed);
            }
            const Verdict verdict =
                host.judge(id, *moving, sent.step, sent.at, PositionReconciler::Arrival{sent.hostStep}, correction);
            if (c.taken) {
                ASSERT_EQ(verdict, Verdict::Taken) << "step " << sent.step;
            }
            refused += verdict != Verdict::Taken;
        }
        if (c.taken) {
            EXPECT_EQ(moving->getPosition(), c.sent.back().at);
        } else {
            EXPECT_GE(refused, 1u);
            EXPECT_EQ(moving->getPosition(), c.ends);
        }
        std::vector<std::string> clear = c.tiles;
        for (std::string& row : clear) {
            row.assign(row.size(), '.');
        }
        lay(c.x, c.y, clear);
        // The pit's floor row was ground before.
        if (c.tiles == pit) {
            floor(c.x, c.x + 1, GROUND);
        }
        realm->remove(moving);
    }
}

namespace {

constexpr std::uint8_t LEFT_KEY = 1;
constexpr std::uint8_t RIGHT_KEY = 2;
constexpr std::uint8_t JUMP_KEY = 4;

// What a guest's body does, and how fast it says so.
struct Body {
    float walk = WALK;
    float jump = JUMP;
};

// A guest's link: its reports reach the host `late` host steps after they leave, plus a
// jitter of up to `jitter` steps; every `lost`th is lost (none for 0). The host's answers
// take as long the other way.
struct Link {
    std::string name;
    std::uint32_t late = 0;
    std::uint32_t jitter = 0;
    std::uint32_t lost = 0;
};

// One stretch of play: the keys held and for how many of the guest's steps.
struct Held {
    std::uint8_t keys;
    int steps;
};

struct Played {
    std::size_t corrections = 0;
    // The widest the guest's body and the host's stood apart after the last stop.
    float apart = 0.0f;
    // Guest steps its body spent inside a solid tile.
    int buried = 0;
};

}  // namespace

// Two bodies of one realm play a guest and the host's copy of it, each moved by the real
// physics step: the guest walks by its keys each step and reports once a frame, as the
// engine's client does; the host hands each report's keys to its copy, as the sample's input
// handling does, judges it, and steps its copy once a host step; corrections go back.
class PositionReconcilerPlayTest : public PositionReconcilerTest {
protected:
    void SetUp() override
    {
        PositionReconcilerTest::SetUp();
        realm->remove(guest);
        // A ledge two tiles down on the left, a pit two tiles deep and wide before it, steps
        // up on the right, a wall beyond them.
        for (int x = 0; x < 120; ++x) {
            for (int y = GROUND - 12; y <= GROUND + 3; ++y) {
                bool solid = y >= GROUND;
                if (x < 40 || x == 44 || x == 45) {
                    solid = y >= GROUND + 2;
                } else if ((x >= 56 && x < 62) || (x >= 67 && x < 72)) {
                    solid = y >= GROUND - 1;
                } else if (x >= 62 && x < 67) {
                    solid = y >= GROUND - 2;
                } else if (x >= 76 && x < 78) {
                    solid = y >= GROUND - 8;
                }
                put(x, y, solid ? DIRT : 0);
            }
        }
    }

    // The sample's input handling: a walk, and a jump from the ground.
    static void walkBy(vd::PhysicsComponent& physics, std::uint8_t keys, const Body& as)
    {
        const Vector velocity = physics.getVelocity();
        const float x = (keys & RIGHT_KEY ? as.walk : 0.0f) - (keys & LEFT_KEY ? as.walk : 0.0f);
        float y = velocity.y;
        if ((keys & JUMP_KEY) != 0 && physics.isTouching(vd::collision::BOTTOM)) {
            y = -as.jump;
        }
        if (x != velocity.x || y != velocity.y) {
            physics.setVelocity(Vector(x, y));
        }
    }

    static vd::EntitySet only(const boost::shared_ptr<vd::Entity>& body)
    {
        vd::EntitySet set;
        set.insert(body);
        return set;
    }

    bool isBuried(const boost::shared_ptr<vd::Entity>& body) const
    {
        const vd::Rect box = of(body)->getWorldBody();
        for (int x = static_cast<int>(std::floor((box.left + 0.5f) / 16)); x * 16 < box.left + box.width - 0.5f; ++x) {
            for (int y = static_cast<int>(std::floor((box.top + 0.5f) / 16)); y * 16 < box.top + box.height - 0.5f; ++y) {
                // A body climbing a slope holds its lowest edge in the slope's tile.
                const bool lowest = (y + 1) * 16 >= box.top + box.height - 0.5f;
                const bool slope = physics->getSlope(at(x, y)) != vd::slopeBits(vd::SlopeType::NONE);
                if (ground->isSolid(at(x, y)) && !(lowest && slope)) {
                    return true;
                }
            }
        }
        return false;
    }

    // Plays the keys from the body standing at `from`, its frames running the steps of
    // `frames` in turn; the guest's copy starts `spawn` above the host's, falling.
    Played play(const std::vector<Held>& keys, const std::vector<int>& frames, const Link& link,
                const Vector& from, const Body& as = Body(), float spawn = 0.0f)
    {
        vd::PhysicsDefinition adventurer;
        adventurer.body = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
        boost::shared_ptr<vd::Entity> own = body(from - Vector(0.0f, spawn), adventurer);
        boost::shared_ptr<vd::Entity> copy = body(from, adventurer);
        PositionReconciler host;
        PositionReconciler mine;
        struct Report {
            std::uint32_t arrives;
            std::uint32_t step;
            std::uint8_t keys;
            Vector at;
        };
        std::vector<Report> toHost;
        std::vector<Report> toGuest;
        std::vector<std::uint8_t> pressed;
        for (const Held& held : keys) {
            pressed.insert(pressed.end(), static_cast<std::size_t>(held.steps), held.keys);
        }
        // A second standing at the end: both settle.
        pressed.insert(pressed.end(), 133, 0);
        Played out;
        std::uint32_t sent = 0;
        std::uint32_t newest = 0;
        std::size_t frame = 0;
        int leftInFrame = 0;
        const std::uint32_t first = 1000;
        for (std::uint32_t i = 0; i < pressed.size(); ++i) {
            const std::uint32_t now = first + i;
            if (leftInFrame == 0) {
                // A frame: the report of where the body is, before its steps run.
                ++sent;
                mine.record(now, own->getPosition());
                if (link.lost == 0 || sent % link.lost != 0) {
                    const std::uint32_t jitter = link.jitter == 0 ? 0 : (sent * 7919u) % (link.jitter + 1);
                    toHost.push_back(Report{now + link.late + jitter, now, pressed[i], own->getPosition()});
                }
                leftInFrame = frames[frame++ % frames.size()];
            }
            --leftInFrame;
            // The host's frame: what arrived by now, newest last; an older one than the
            // newest handled is dropped, as the link's sequencing does.
            std::stable_sort(toHost.begin(), toHost.end(),
                             [](const Report& a, const Report& b) { return a.arrives < b.arrives; });
            while (!toHost.empty() && toHost.front().arrives <= now) {
                const Report report = toHost.front();
                toHost.erase(toHost.begin());
                if (newest != 0 && report.step <= newest) {
                    continue;
                }
                newest = report.step;
                walkBy(*of(copy), report.keys, Body());
                Vector correction;
                if (host.judge(id, *copy, report.step, report.at, PositionReconciler::Arrival{now}, correction) ==
                    Verdict::Corrected) {
                    ++out.corrections;
                    toGuest.push_back(Report{now + link.late, report.step, 0, correction});
                }
            }
            physics->timestep(only(copy), 15);
            // The guest's step: its keys, its physics, a correction being spread; then what
            // the host answered by now.
            walkBy(*of(own), pressed[i], as);
            physics->timestep(only(own), 15);
            mine.settle(*own);
            while (!toGuest.empty() && toGuest.front().arrives <= now) {
                mine.correct(*own, toGuest.front().step, toGuest.front().at);
                toGuest.erase(toGuest.begin());
            }
            out.buried += isBuried(own);
            if (i + 66 >= pressed.size()) {
                out.apart = std::max(out.apart, own->getPosition().getDistance(copy->getPosition()));
            }
        }
        realm->remove(own);
        realm->remove(copy);
        return out;
    }
};

TEST_F(PositionReconcilerPlayTest, AnHonestGuestIsNeverCorrectedAndACheatIs)
{
    // Standing left of the steps, in the middle of the course.
    const Vector middle(48 * 16.0f, GROUND_TOP - 32.0f);
    const std::vector<Held> course = {
        {0, 40},
        // Up the steps, into the wall, and pushing it.
        {RIGHT_KEY, 260},
        {0, 30},
        // Running jumps back down the steps and on, over several landings.
        {LEFT_KEY | JUMP_KEY, 200},
        {LEFT_KEY, 40},
        // Off the ledge.
        {LEFT_KEY, 60},
        {0, 30},
        // A jump held through landings, then single jumps.
        {JUMP_KEY, 200},
        {0, 20},
        {JUMP_KEY, 5},
        {0, 40},
        {JUMP_KEY, 3},
        {0, 40},
        // A running jump back up the ledge, and walking on.
        {RIGHT_KEY | JUMP_KEY, 30},
        {RIGHT_KEY, 60},
        // Walking with jump tapped.
        {RIGHT_KEY | JUMP_KEY, 4},
        {RIGHT_KEY, 20},
        {RIGHT_KEY | JUMP_KEY, 4},
        {LEFT_KEY, 40},
    };
    const std::vector<Link> links = {
        {"no delay", 0, 0, 0},
        {"60 ms, 5% lost", 4, 2, 20},
        {"150 ms, 5% lost", 10, 6, 20},
        {"300 ms, 10% lost", 20, 0, 10},
    };
    // Frames of 2 to 7 steps: 20 to 60 frames a second.
    const std::vector<std::vector<int>> rates = {{1}, {2, 3}, {4, 5, 3, 4}, {7, 2, 5, 6, 3}};
    for (const Link& link : links) {
        for (const std::vector<int>& frames : rates) {
            SCOPED_TRACE(link.name + ", " + std::to_string(frames.front()) + " steps in the first frame");
            const Played honest = play(course, frames, link, middle, Body(), 2.0f);
            EXPECT_EQ(honest.corrections, 0u);
            EXPECT_EQ(honest.buried, 0);
            EXPECT_LE(honest.apart, 16.0f);
            // The same keys from a body that walks or jumps faster than the host's.
            EXPECT_GE(play(course, frames, link, middle, Body{3.0f, JUMP}).corrections, 1u);
            EXPECT_GE(play(course, frames, link, middle, Body{WALK, 9.0f}).corrections, 1u);
        }
    }
}

// A guest's copy of its body came from the host's state and may still be falling the step or
// two the host's already fell: a first report that near, on a clear way, is taken; one
// farther, or through a tile, is corrected.
TEST_F(PositionReconcilerTest, AFirstReportNearTheHostsBodyIsTaken)
{
    const float leeway = PositionReconciler::JOIN_LEEWAY;
    struct Case {
        std::string name;
        Vector at;
        bool wall;
        Verdict verdict;
        // Where its next report has it, three steps later.
        Vector then = Vector();
    };
    const Case cases[] = {
        {"its spawn fall two pixels behind", start - Vector(0.0f, 2.0f), false, Verdict::Taken, start},
        {"as far sideways as the leeway", start + Vector(leeway, 0.0f), false, Verdict::Taken,
         start + Vector(leeway, 0.0f)},
        {"a pixel farther", start + Vector(leeway + 1.0f, 0.0f), false, Verdict::Corrected},
        {"as far, through a wall", start + Vector(leeway, 0.0f), true, Verdict::Corrected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        positions.forget(id);
        guest->setInitialPosition(start);
        wall(c.wall);
        Vector correction;
        EXPECT_EQ(judge(100, c.at, correction), c.verdict);
        EXPECT_EQ(guest->getPosition(), c.verdict == Verdict::Taken ? c.at : start);
        if (c.verdict == Verdict::Taken) {
            // Its fall on from there is judged from there.
            EXPECT_EQ(judge(103, c.then, correction), Verdict::Taken);
        }
    }
    wall(false);
    // Reports bunched before it earned any steps may show a tile of its spawn fall beyond
    // the fall cap, once, in its first second.
    struct Fall {
        std::uint32_t arrives;
        float beyond;
        Verdict verdict;
    };
    const float cap = vd::PhysicsDefinition().fallCap.y;
    for (const Fall& c : {Fall{100, leeway, Verdict::Taken}, Fall{100, leeway + 1.0f, Verdict::Corrected},
                          Fall{100 + PositionReconciler::JOIN_STEPS - 1, leeway, Verdict::Taken},
                          Fall{100 + PositionReconciler::JOIN_STEPS, leeway, Verdict::Corrected}}) {
        SCOPED_TRACE(std::to_string(c.arrives) + " " + std::to_string(c.beyond));
        positions.forget(id);
        const Vector high = start - Vector(0.0f, 200.0f);
        guest->setInitialPosition(high);
        Vector correction;
        ASSERT_EQ(positions.judge(id, *guest, 100, high, PositionReconciler::Arrival{100}, correction), Verdict::Taken);
        // Three steps of fall claimed, arriving with no more than the first one's host steps.
        const std::uint32_t earned = c.arrives - 100;
        const Vector fallen = high + Vector(0.0f, cap * static_cast<float>(std::min(earned, 3u)) + c.beyond);
        EXPECT_EQ(positions.judge(id, *guest, 103, fallen, PositionReconciler::Arrival{c.arrives}, correction),
                  c.verdict);
    }
}

// However far, huge or odd a report is, nothing walks its tiles: the host answers at once
// with its own body, and every question asked of such a position answers at once.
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
        EXPECT_EQ(PositionReconciler::isNearRealm(*guest, c.at), c.near);
    }
    reportStart();
    std::uint32_t step = 101;
    for (const float huge : {1e30f, -1e30f, -3.87e31f, 3e38f, -3e38f, std::numeric_limits<float>::max()}) {
        for (const Vector at : {Vector(huge, start.y), Vector(start.x, huge), Vector(huge, huge)}) {
            SCOPED_TRACE(std::to_string(at.x) + ", " + std::to_string(at.y));
            EXPECT_FALSE(PositionReconciler::isSupported(*guest, at));
            EXPECT_FALSE(PositionReconciler::isClear(*guest, start, at));
            EXPECT_EQ(PositionReconciler::lifted(*guest, at), at);
            EXPECT_TRUE(std::isinf(PositionReconciler::dropOf(*guest, start, at, 1e30f, 1e30f)));
            EXPECT_FALSE(PositionReconciler::isReachable(*guest, start, at));
            // Each a while after the last correction, so that none is let pass in its grace.
            positions.forget(id);
            reportStart(step);
            Vector correction;
            const std::uint32_t later = step + 1;
            EXPECT_EQ(positions.judge(id, *guest, later, at, PositionReconciler::Arrival{later}, correction),
                      Verdict::Corrected);
            EXPECT_EQ(correction, start);
            EXPECT_EQ(guest->getPosition(), start);
            step += 2;
        }
    }
}

// A correction never leaves a body in the ground: the host's own body sunk into it is put
// back on it, and the guest's body lands on its own ground, whatever the answer says.
TEST_F(PositionReconcilerTest, ACorrectionStandsTheBodyOnTheGroundNotInIt)
{
    struct Case {
        std::string name;
        float sunk;
        // Rows of ground below the floor's.
        int below;
        Vector answer;
    };
    for (const Case& c : {Case{"sunk 8 px", 8.0f, 0, start}, Case{"sunk a tile and a half", 24.0f, 0, start},
                          Case{"buried three tiles deep", 48.0f, 4, start + Vector(0.0f, 48.0f)}}) {
        SCOPED_TRACE(c.name);
        for (int y = GROUND + 1; y <= GROUND + 4; ++y) {
            for (int x = 40; x < 60; ++x) {
                put(x, y, y <= GROUND + c.below ? DIRT : 0);
            }
        }
        positions.forget(id);
        guest->setInitialPosition(start);
        reportStart();
        guest->setInitialPosition(start + Vector(0.0f, c.sunk));
        Vector correction;
        ASSERT_EQ(judge(101, start + Vector(800.0f, 0.0f), correction), Verdict::Corrected);
        EXPECT_EQ(correction, c.answer);
        EXPECT_EQ(guest->getPosition(), c.answer);
    }
    // The guest's side: told it is 20 px lower than its ground, it stands on the ground.
    PositionReconciler own;
    guest->setInitialPosition(start);
    own.record(50, start);
    EXPECT_TRUE(own.correct(*guest, 50, start + Vector(40.0f, 20.0f)));
    EXPECT_EQ(guest->getPosition(), start + Vector(40.0f, 0.0f));
}

// An answer to a step older than the guest still remembers is dropped: measured from where
// the body is now it would throw it back by all it walked since. One it remembers is measured
// from where it was then.
TEST_F(PositionReconcilerTest, AnAnswerOlderThanTheGuestsHistoryIsDropped)
{
    PositionReconciler own;
    const std::uint32_t first = 1000;
    const std::uint32_t steps = PositionReconciler::MAX_WINDOW + 20;
    for (std::uint32_t i = 0; i <= steps; ++i) {
        guest->setInitialPosition(start + Vector(WALK * static_cast<float>(i % 100), 0.0f));
        own.record(first + i, guest->getPosition());
    }
    const Vector now = guest->getPosition();
    const std::uint32_t oldest = first + steps - (PositionReconciler::MAX_WINDOW - 1);
    EXPECT_FALSE(own.correct(*guest, oldest - 1, start + Vector(0.0f, 0.0f)));
    EXPECT_EQ(guest->getPosition(), now);
    // The oldest remembered: where the body was then, 4 px off.
    const Vector then = start + Vector(WALK * static_cast<float>((oldest - first) % 100), 0.0f);
    EXPECT_TRUE(own.correct(*guest, oldest, then + Vector(4.0f, 0.0f)));
    for (std::uint32_t i = 0; i < PositionReconciler::SPREAD_STEPS; ++i) {
        own.settle(*guest);
    }
    EXPECT_FLOAT_EQ(guest->getPosition().x, now.x + 4.0f);
}

