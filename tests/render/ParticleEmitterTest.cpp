/*
 * Checks when an emitter releases and retires its particles, and the values those particles take.
 * In a frame, update(elapsed) releases the bursts that are due and ages the particles;
 * updateLife(elapsed) then retires those whose time is up and returns true once the emitter is
 * finished. Particles move between liveParticles and spareParticles, and the tests read both lists
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <boost/make_shared.hpp>

#include "vd/foundation/Random.h"
#include "vd/render/Particle.h"
#include "vd/render/ParticleEmitter.h"

using vd::Particle;
using vd::ParticleEmitter;
using vd::PixelRect;
using vd::Range;
using vd::Vector;

namespace {

// An emitter at the origin whose particles all live `life` ms and move right one pixel
// per 1/60 second.
ParticleEmitter emitter(std::int32_t lifetime, std::uint32_t rate, std::uint32_t amount, std::int32_t life)
{
    ParticleEmitter e(0, 0, Vector(0, 0), lifetime, rate);
    e.amount = amount;
    // Both ends of the range are equal, which leaves nothing to chance, so the tests can expect
    // exact lifetimes and positions.
    e.particleLife = Range<std::int32_t>(life, life);
    e.velocityStart = Range<Vector>(Vector(1, 0), Vector(1, 0));
    return e;
}

class ParticleEmitterTest : public testing::Test {
protected:
    // Seeding before each test makes the random draws the same whichever tests ran earlier.
    void SetUp() override { vd::Random::seed(5489); }
};

TEST_F(ParticleEmitterTest, RateZeroGivesExactlyOneBurst)
{
    ParticleEmitter e = emitter(1000, 0, 5, 100);
    e.update(16);
    EXPECT_EQ(e.getCount(), 5u);
    // The burst itself ends the emitter's lifetime, although 1000 ms were given; this is what
    // keeps a rate of 0 from emitting again.
    EXPECT_EQ(e.lifetime.total(), 0);
    EXPECT_EQ(e.lifetime.remaining(), 0);
    EXPECT_FALSE(e.updateLife(16));
    e.update(16);
    EXPECT_EQ(e.getCount(), 5u);
    // Finished once those particles are retired, and not before.
    for (int frame = 0; frame < 4; ++frame) {
        // Particles already age in the update that releases them. After this loop six updates of
        // 16 ms make 96 of their 100 ms, so they are still alive; the 36 ms that follow go past
        // the end.
        e.update(16);
        EXPECT_FALSE(e.updateLife(16)) << frame;
    }
    e.update(36);
    EXPECT_TRUE(e.updateLife(36));
    EXPECT_EQ(e.getCount(), 0u);
}

TEST_F(ParticleEmitterTest, AmountZeroDrainsWithoutEmitting)
{
    ParticleEmitter e = emitter(1000, 10, 0, 100);
    e.update(35);
    EXPECT_EQ(e.getCount(), 0u);
    // 35 ms at one burst per 10 ms use up 30 and carry 5 over. The next 7 ms make 12, of which 2
    // remain.
    EXPECT_EQ(e.lastEmission, 5u);
    e.update(7);
    EXPECT_EQ(e.lastEmission, 2u);
}

TEST_F(ParticleEmitterTest, SeveralBurstsInOneFrameArePreAged)
{
    ParticleEmitter e = emitter(1000, 10, 1, 1000);
    // Bursts fall due 10, 20 and 30 ms into this 35 ms frame.
    e.update(35);
    ASSERT_EQ(e.getCount(), 3u);
    EXPECT_EQ(e.lastEmission, 5u);
    // Born 25, 15 and 5 ms before the end of the frame.
    const std::int32_t ages[] = {25, 15, 5};
    for (std::size_t i = 0; i < 3; ++i) {
        const Particle& p = *e.liveParticles[i];
        EXPECT_EQ(p.initialLife, 1000);
        EXPECT_EQ(p.lifetime.remaining(), 1000 - ages[i]) << i;
        // At one pixel per 16.67 ms the age alone gives the distance: 25 ms make 1.5 pixels.
        EXPECT_FLOAT_EQ(p.position.x, ages[i] / 16.666666f) << i;
    }
}

TEST_F(ParticleEmitterTest, StopsEmittingWhenItsLifetimeRunsOut)
{
    ParticleEmitter e = emitter(20, 10, 1, 1000);
    e.update(10);
    e.updateLife(10);
    e.update(10);
    e.updateLife(10);
    EXPECT_EQ(e.lifetime.remaining(), 0);
    const std::uint32_t emission = e.lastEmission;
    // At this rate 50 ms would be time for five more bursts. lastEmission stands still as well, so
    // no time is stored up for later.
    e.update(50);
    EXPECT_EQ(e.getCount(), 2u);
    EXPECT_EQ(e.lastEmission, emission);
    // Particles remain, so the emitter is not finished.
    EXPECT_FALSE(e.updateLife(10));
}

TEST_F(ParticleEmitterTest, AThousandMillisecondParticleLivesAThousandMilliseconds)
{
    ParticleEmitter e = emitter(1, 0, 1, 1000);
    e.update(0);
    ASSERT_EQ(e.getCount(), 1u);
    int lived = 0;
    // The limit of 2000 ends the loop if the particle is never retired. Both calls get the same 10
    // ms, but only update ages the particle; if both did, it would be gone after 500.
    while (e.getCount() == 1 && lived < 2000) {
        e.update(10);
        e.updateLife(10);
        lived += 10;
    }
    EXPECT_EQ(lived, 1000);
}

TEST_F(ParticleEmitterTest, SixtyRetirementsKeepFiftySpares)
{
    ParticleEmitter e = emitter(1, 0, 60, 10);
    e.update(16);
    ASSERT_EQ(e.getCount(), 60u);
    EXPECT_TRUE(e.updateLife(16));
    EXPECT_EQ(e.getCount(), 0u);
    // Retired particles beyond MAXIMUM_SPARES are dropped, so a large burst does not stay in the
    // spare list for good.
    EXPECT_EQ(e.spareParticles.size(), ParticleEmitter::MAXIMUM_SPARES);
}

TEST_F(ParticleEmitterTest, RetirementMovesTheLastLiveParticleIntoTheGap)
{
    ParticleEmitter e = emitter(1000, 0, 3, 100);
    e.update(0);
    const auto first = e.liveParticles[0];
    const auto third = e.liveParticles[2];
    // Ends one particle by hand; with 0 ms elapsed the other two stay alive.
    first->lifetime = vd::util::Timer(0);
    e.updateLife(0);
    ASSERT_EQ(e.getCount(), 2u);
    // Filling the gap from the end avoids shifting the rest, but the order is not kept: first,
    // second, third becomes third, second.
    EXPECT_EQ(e.liveParticles[0], third);
    EXPECT_EQ(e.spareParticles.back(), first);
}

TEST_F(ParticleEmitterTest, CoordsOfNewAndReusedParticles)
{
    ParticleEmitter e = emitter(1000, 0, 1, 10);
    e.setTexture(nullptr, {PixelRect(8, 0, 8, 8)});
    e.update(0);
    ASSERT_EQ(e.getCount(), 1u);
    EXPECT_EQ(e.liveParticles[0]->coord, PixelRect(8, 0, 8, 8));
    e.update(10);
    e.updateLife(10);
    ASSERT_EQ(e.spareParticles.size(), 1u);

    // Rectangles only ever grow; a reused spare keeps the rectangle it had.
    e.setTexture(nullptr, {PixelRect(0, 0, 4, 4), PixelRect(4, 4, 4, 4)});
    EXPECT_EQ(e.getCoords().size(), 3u);
    // The first burst used up the lifetime, so a new timer is needed before update emits again,
    // this time from the spare.
    e.lifetime = vd::util::Timer(1000);
    e.update(0);
    ASSERT_EQ(e.getCount(), 1u);
    EXPECT_EQ(e.liveParticles[0]->coord, PixelRect(8, 0, 8, 8));

    // Without rectangles a new particle keeps a zero coord.
    ParticleEmitter bare = emitter(1000, 0, 1, 10);
    bare.update(0);
    EXPECT_EQ(bare.liveParticles[0]->coord, PixelRect());
}

TEST_F(ParticleEmitterTest, RandomRangesStayInsideTheirBounds)
{
    ParticleEmitter e(0, 0, Vector(100, 50), 1000, 0);
    e.amount = 200;
    e.particleLife = Range<std::int32_t>(100, 200);
    e.particlePosition = Range<Vector>(Vector(-2, -1), Vector(2, 1));
    e.rotationStart = Range<float>(0, 90);
    e.rotationChange = Range<float>(10, 20);
    e.colorStart = Range<sf::Color>(sf::Color(200, 0, 0), sf::Color(250, 10, 0));
    e.scaleStart = Range<Vector>(Vector(1, 1), Vector(2, 2));
    e.scaleChange = Range<Vector>(Vector(0, 0), Vector(1, 1));
    // With no time elapsed the particles stay where they were born, so x lies within 100 plus or
    // minus 2 and y within 50 plus or minus 1.
    e.update(0);
    ASSERT_EQ(e.getCount(), 200u);
    for (const auto& p : e.liveParticles) {
        EXPECT_GE(p->initialLife, 100);
        EXPECT_LE(p->initialLife, 200);
        EXPECT_GE(p->position.x, 98.f);
        EXPECT_LE(p->position.x, 102.f);
        EXPECT_GE(p->position.y, 49.f);
        EXPECT_LE(p->position.y, 51.f);
        // rotationChange is added to the start value and is not the final angle, so the difference
        // is what has to lie between 10 and 20. The margin absorbs float rounding.
        const float change = p->rotationAt(1) - p->rotationAt(0);
        EXPECT_GE(change, 10.f - 1e-3f);
        EXPECT_LE(change, 20.f + 1e-3f);
        EXPECT_GE(p->colorAt(0).r, 200);
        EXPECT_LE(p->colorAt(0).r, 250);
        EXPECT_GE(p->scaleAt(1).x - p->scaleAt(0).x, 0.f);
        EXPECT_LE(p->scaleAt(1).x - p->scaleAt(0).x, 1.f + 1e-6f);
    }
}

TEST_F(ParticleEmitterTest, ValuesAtProgress)
{
    Particle p(100, Vector(0, 0), Range<sf::Color>(sf::Color(0, 0, 0, 255), sf::Color(255, 100, 10, 55)),
               Range<Vector>(Vector(0, 0), Vector(6, -6)), Range<float>(0, 90), Range<Vector>(Vector(1, 1), Vector(3, 5)));
    EXPECT_FLOAT_EQ(p.progress(), 0.f);
    // Halfway the velocity is (3, -3), so 50 ms move the particle 9 pixels in x; the velocity
    // before the step was 0 and would not move it.
    p.update(50);
    EXPECT_FLOAT_EQ(p.progress(), 0.5f);
    // Moved by the velocity at the new progress.
    EXPECT_FLOAT_EQ(p.position.x, 3.f * 50.f / 16.666666f);
    // Channels are cut to whole numbers and not rounded: 127.5 gives 127. Alpha falls from 255
    // towards 55, so a channel may also decrease.
    EXPECT_EQ(p.colorAt(0.5f), sf::Color(127, 50, 5, 155));
    EXPECT_EQ(p.scaleAt(0.5f), Vector(2, 3));
    EXPECT_FLOAT_EQ(p.rotationAt(0.5f), 45.f);
    // 50 + 80 overshoots the 100 ms; the remaining time stops at 0 and progress at 1.
    p.update(80);
    EXPECT_EQ(p.lifetime.remaining(), 0);
    EXPECT_FLOAT_EQ(p.progress(), 1.f);
}

TEST_F(ParticleEmitterTest, PositionFollowsNoEntityWhenUnattached)
{
    ParticleEmitter e(0, 0, Vector(3, 4), 1000, 0);
    EXPECT_EQ(e.getPosition(), Vector(3, 4));
    e.setPosition(Vector(-1, 2));
    EXPECT_EQ(e.getPosition(), Vector(-1, 2));
    // Attaching to null is allowed and leaves the emitter's own position in force.
    e.attachTo(nullptr);
    EXPECT_EQ(e.getPosition(), Vector(-1, 2));
}

}  // namespace
