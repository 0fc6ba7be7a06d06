#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/python.hpp>

#include "physics/PhysicsRealm.h"
#include "vd/physics/Collision.h"
#include "vd/world/PositionReconciler.h"

namespace bp = boost::python;
using vd::BodyState;
using vd::PositionReconciler;
using vd::Vector;
using Verdict = vd::PositionReconciler::Verdict;

namespace {

// Ground tiles at this row; a body stands on it.
constexpr int GROUND = 40;
constexpr float GROUND_TOP = GROUND * 16.0f;
// The sample's keys, walk and jump, in pixels a step.
constexpr int LEFT = 1;
constexpr int RIGHT = 2;
constexpr int JUMP = 4;
constexpr float WALK = 2.0f;
constexpr float JUMP_SPEED = 7.0f;
// The highest a jump of the sample takes the body, gravity 0.5: 6.5 + 6 + ... + 0.5.
constexpr float APEX = 45.5f;
// A body 12 by 30 drawn from 2 px inside its picture; standing, its position is 32 above
// the ground's top.
constexpr float STAND = 32.0f;

// Where a body stands on the ground row with its picture's left edge at the column.
Vector standing(int column, int row = GROUND)
{
    return Vector(static_cast<float>(column) * 16.0f, static_cast<float>(row) * 16.0f - STAND);
}

class PositionReconcilerTest : public vd::test::PhysicsRealm {
protected:
    void SetUp() override
    {
        PhysicsRealm::SetUp();
        for (int x = 0; x < 200; ++x) {
            for (int y = GROUND - 12; y < GROUND + 40; ++y) {
                put(x, y, 0);
            }
        }
        floor(0, 199, GROUND);
        vd::PhysicsDefinition adventurer;
        adventurer.body = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
        host = body(start, adventurer);
        own = body(start, adventurer);
        for (int flags : {0, LEFT, RIGHT, JUMP, LEFT | JUMP, RIGHT | JUMP}) {
            choices.push_back(bp::object(flags));
        }
    }

    // The sample's walk: the keys set the speed, a jump only from the ground.
    static void walk(vd::Entity& body, const PositionReconciler::Keys& keys)
    {
        const int flags = bp::extract<int>(keys);
        auto physics = body.getComponent<vd::PhysicsComponent>();
        Vector velocity = physics->getVelocity();
        velocity.x = ((flags & RIGHT) ? WALK : 0.0f) - ((flags & LEFT) ? WALK : 0.0f);
        if ((flags & JUMP) && physics->isTouching(vd::collision::BOTTOM)) {
            velocity.y = -JUMP_SPEED;
        }
        physics->setVelocity(velocity);
    }

    PositionReconciler::Steering steeringOf(const boost::shared_ptr<vd::Entity>& body) const
    {
        vd::Entity* steered = body.get();
        return PositionReconciler::Steering{[steered](const PositionReconciler::Keys& keys) { walk(*steered, keys); },
                                            choices};
    }

    // The guest's body as the host's run would have it after `steps` steps of the keys.
    void ownSteps(int keys, int steps)
    {
        const auto steer = steeringOf(own).steer;
        for (int i = 0; i < steps; ++i) {
            PositionReconciler::advance(*own, steer, bp::object(keys));
        }
    }

    // Puts a body at rest where it stands: standing on the ground, as a step leaves it.
    void rest(const boost::shared_ptr<vd::Entity>& body, const Vector& at)
    {
        body->setInitialPosition(at);
        PositionReconciler::place(*body, BodyState{at, Vector(), vd::collision::BOTTOM});
    }

    Verdict judge(std::uint32_t step, const Vector& at, int keys, std::uint32_t hostStep, BodyState& correction)
    {
        return positions.judge(id, *host, PositionReconciler::Report{step, at, bp::object(keys)},
                               PositionReconciler::Arrival{hostStep}, steeringOf(host), correction);
    }
    Verdict judge(std::uint32_t step, const Vector& at, int keys = 0)
    {
        BodyState unused;
        return judge(step, at, keys, step, unused);
    }

    // Columns of solid tiles from row `top` down to the ground.
    void wall(int column, int top, bool standing = true)
    {
        for (int y = top; y < GROUND; ++y) {
            put(column, y, standing ? DIRT : 0);
        }
    }

    const vd::NetworkId id{77};
    const Vector start = standing(50);
    boost::shared_ptr<vd::Entity> host;
    boost::shared_ptr<vd::Entity> own;
    std::vector<PositionReconciler::Keys> choices;
    PositionReconciler positions;
};

}  // namespace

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
        {"standing, as much lower as the slack: in the ground", 0, 20, {0.0f, slack}, Verdict::Ignored},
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
        if (c.verdict == Verdict::Taken) {
            EXPECT_EQ(host->getPosition(), at);
        } else {
            // Refused, the host keeps its run of the keys it heard.
            EXPECT_EQ(host->getPosition(), own->getPosition());
        }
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

// The guest's first report starts its account: near the host's body, on a clear place, it
// is where the body is; farther, or in a tile, the host keeps its own.
TEST_F(PositionReconcilerTest, AFirstReportNearTheHostsBodyIsTaken)
{
    const float leeway = PositionReconciler::JOIN_LEEWAY;
    struct Case {
        std::string name;
        Vector at;
        Verdict verdict;
    };
    const Case cases[] = {
        {"its spawn fall two pixels behind", start - Vector(0.0f, 2.0f), Verdict::Taken},
        {"as far sideways as the leeway", start + Vector(leeway, 0.0f), Verdict::Taken},
        {"a pixel farther", start + Vector(leeway + 1.0f, 0.0f), Verdict::Ignored},
        {"in the ground", start + Vector(0.0f, 4.0f), Verdict::Ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        positions.forget(id);
        rest(host, start);
        EXPECT_EQ(judge(100, c.at), c.verdict);
        EXPECT_EQ(host->getPosition(), c.verdict == Verdict::Taken ? c.at : start);
    }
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
        EXPECT_EQ(PositionReconciler::isNearRealm(*host, c.at), c.near);
    }
    rest(host, start);
    ASSERT_EQ(judge(100, start), Verdict::Taken);
    std::uint32_t step = 101;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float huge : {1e30f, -1e30f, -3.87e31f, 3e38f, -3e38f, std::numeric_limits<float>::max(), nan}) {
        for (const Vector at : {Vector(huge, start.y), Vector(start.x, huge), Vector(huge, huge)}) {
            SCOPED_TRACE(std::to_string(at.x) + ", " + std::to_string(at.y));
            EXPECT_FALSE(PositionReconciler::isInside(*host, at));
            EXPECT_EQ(PositionReconciler::lifted(*host, at) == at, !std::isnan(huge));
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
    EXPECT_FALSE(PositionReconciler::isInside(*host, onSlope));
    EXPECT_TRUE(PositionReconciler::isInside(*host, standing(62) + Vector(0.0f, -8.0f)));
    EXPECT_FALSE(PositionReconciler::isInside(*host, start));
    EXPECT_TRUE(PositionReconciler::isInside(*host, start + Vector(0.0f, 0.5f)));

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
        const BodyState stood = PositionReconciler::stood(*host, sunk);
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
    PositionReconciler guest;
    const auto steer = steeringOf(own).steer;
    rest(own, start);
    // Twenty steps: right, then a jump, recorded as the guest's frames of two steps.
    std::uint32_t step = 1000;
    for (int keys : {RIGHT, RIGHT, RIGHT, RIGHT, RIGHT, RIGHT | JUMP, RIGHT, RIGHT, RIGHT, RIGHT}) {
        guest.record(step, PositionReconciler::stateOf(*own), bp::object(keys));
        ownSteps(keys, 2);
        step += 2;
    }
    // The host had the body 32 px farther left at step 1004, standing.
    const BodyState there{standing(50) + Vector(-32.0f + 2 * 2 * WALK, 0.0f), Vector(WALK, 0.0f),
                          vd::collision::BOTTOM};
    ASSERT_TRUE(guest.correct(*own, 1004, there, step, steer));
    // The host's run of the same keys from there.
    rest(host, there.position);
    PositionReconciler::place(*host, there);
    const auto hostSteer = steeringOf(host).steer;
    for (int keys : {RIGHT, RIGHT, RIGHT, RIGHT | JUMP, RIGHT, RIGHT, RIGHT, RIGHT}) {
        for (int i = 0; i < 2; ++i) {
            PositionReconciler::advance(*host, hostSteer, bp::object(keys));
        }
    }
    EXPECT_EQ(own->getPosition(), host->getPosition());
    EXPECT_EQ(PositionReconciler::stateOf(*own).velocity, PositionReconciler::stateOf(*host).velocity);
    // Older than the guest remembers: nothing moves.
    const Vector now = own->getPosition();
    EXPECT_FALSE(guest.correct(*own, 998, there, step, steer));
    EXPECT_FALSE(guest.correct(*own, 1004, there, 1004 + PositionReconciler::MAX_WINDOW + 1, steer));
    EXPECT_EQ(own->getPosition(), now);
}

// A position-only answer moves the guest's body by the gap at its step: at once for a wide
// gap, over ten steps for a narrow one, onto its own ground rather than into it.
TEST_F(PositionReconcilerTest, APositionOnlyAnswerMovesTheBodyByTheGap)
{
    struct Case {
        float gap;
        bool atOnce;
    };
    const float edge = PositionReconciler::AT_ONCE;
    for (const Case& c : {Case{edge, false}, Case{edge + 0.5f, true}, Case{800.0f, true}}) {
        SCOPED_TRACE(c.gap);
        PositionReconciler guest;
        own->setInitialPosition(start);
        guest.record(50, start);
        guest.correct(*own, 50, start + Vector(-c.gap, 0.0f));
        if (c.atOnce) {
            EXPECT_EQ(own->getPosition(), start + Vector(-c.gap, 0.0f));
            continue;
        }
        EXPECT_EQ(own->getPosition(), start);
        for (std::uint32_t i = 0; i < PositionReconciler::SPREAD_STEPS; ++i) {
            guest.settle(*own);
        }
        EXPECT_FLOAT_EQ(own->getPosition().x, start.x - c.gap);
    }
    PositionReconciler guest;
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

// ---- Play: honest guests on lossy links, and lying ones ----

namespace {

// One frame of a guest: the keys it held and the steps it ran with them.
struct Frame {
    int keys;
    int steps;
};

// A link: frames of up to `frameSteps` steps, `loss` of the reports lost, each arriving
// `late` host steps after its step, in bursts every `burst` steps when not 0.
struct Link {
    std::string name;
    int frameSteps;
    double loss;
    std::uint32_t late;
    std::uint32_t burst;
};

}  // namespace

class PositionReconcilerPlayTest : public PositionReconcilerTest {
protected:
    // Plays the keys as the guest's frames over the link from where both bodies stand; the
    // verdicts the host gave.
    std::vector<Verdict> play(const std::vector<Frame>& keys, const Link& link, std::uint32_t seed)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> frame(1, link.frameSteps);
        std::bernoulli_distribution lost(link.loss);
        std::vector<Verdict> verdicts;
        std::uint32_t step = 1000;
        const auto steer = steeringOf(own).steer;
        for (const Frame& held : keys) {
            for (int done = 0; done < held.steps;) {
                const int steps = std::min(frame(random), held.steps - done);
                const PositionReconciler::Report report{step, own->getPosition(), bp::object(held.keys)};
                guest.record(step, PositionReconciler::stateOf(*own), report.keys);
                if (verdicts.empty() || !lost(random)) {
                    std::uint32_t arrives = step + link.late;
                    if (link.burst > 0) {
                        arrives = (arrives + link.burst - 1) / link.burst * link.burst;
                    }
                    BodyState correction;
                    verdicts.push_back(positions.judge(id, *host, report, PositionReconciler::Arrival{arrives},
                                                       steeringOf(host), correction));
                    if (verdicts.back() == Verdict::Taken) {
                        EXPECT_EQ(host->getPosition(), report.position) << "at step " << step;
                    }
                }
                for (int i = 0; i < steps; ++i) {
                    PositionReconciler::advance(*own, steer, report.keys);
                }
                step += static_cast<std::uint32_t>(steps);
                done += steps;
            }
        }
        return verdicts;
    }

    PositionReconciler guest;
};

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
    };
    for (const Link& link : links) {
        SCOPED_TRACE(link.name);
        positions.forget(id);
        guest.reset();
        rest(host, start);
        rest(own, start);
        const std::vector<Verdict> verdicts = play(course, link, 7);
        EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), Verdict::Taken),
                  static_cast<std::ptrdiff_t>(verdicts.size()));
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
};

}  // namespace

class PositionReconcilerLiarTest : public PositionReconcilerTest {
protected:
    // Host steps a lie lasts at most, and the steps the honest places are found for.
    static constexpr std::uint32_t STEPS = 90;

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
        starts = {standing(128), standing(100), standing(136)};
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
                    PositionReconciler::place(*host, state);
                    PositionReconciler::advance(*host, steer, keys);
                    next.push_back(PositionReconciler::stateOf(*host));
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

    // Sends the lies from a start; the host steps at which its body stood where no honest
    // keys take it.
    std::vector<std::uint32_t> tell(const Vector& from, const std::vector<Lie>& lies, const Places& places)
    {
        positions.forget(id);
        rest(host, from);
        std::vector<std::uint32_t> outside;
        BodyState correction;
        positions.judge(id, *host, PositionReconciler::Report{0, from, bp::object(0)}, PositionReconciler::Arrival{0},
                        steeringOf(host), correction);
        for (const Lie& lie : lies) {
            positions.judge(id, *host, PositionReconciler::Report{lie.step, lie.at, bp::object(lie.keys)},
                            PositionReconciler::Arrival{lie.hostStep}, steeringOf(host), correction);
            if (!places.near(host->getPosition(), PositionReconciler::SLACK)) {
                outside.push_back(lie.hostStep);
            }
        }
        return outside;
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
        const std::vector<std::uint32_t> outside = tell(row.from, row.lies, places);
        EXPECT_TRUE(outside.empty()) << outside.size() << " steps outside, the first at " << outside.front();
        // Never in the floor's cellar, the chasm's far side, on a riser or in the room.
        const Vector at = host->getPosition();
        EXPECT_FALSE(PositionReconciler::isInside(*host, at));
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
    std::size_t reports = 0;
    for (int n = 0; n < sequences; ++n) {
        const Vector from = starts[static_cast<std::size_t>(pick(0, static_cast<int>(starts.size()) - 1))];
        std::vector<Lie> lies;
        Vector at = from;
        std::uint32_t s = 1;
        while (s <= STEPS) {
            const int move = pick(0, 7);
            const int length = pick(1, 20);
            int keys = pick(0, 7);
            for (int i = 0; i < length && s <= STEPS; ++i, ++s) {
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
                lies.push_back(Lie{s, s, keys, at});
            }
        }
        reports += lies.size();
        outsideSteps += tell(from, lies, places).size();
    }
    EXPECT_EQ(outsideSteps, 0u) << "of " << reports << " reports from seed " << seed;
}
