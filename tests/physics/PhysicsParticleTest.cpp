/*
 * Runs a physics particle emitter inside the test realm and checks how its particles fall, land,
 * wrap at the realm's seam, travel through a stream and start over. Emitters find their physics
 * through one static find handler, so SetUp installs a handler that answers for the fixture's
 * realm and TearDown puts the earlier one back. Each test builds an emitter with emitter(),
 * adjusts its definition where needed, and then drives it with update(15) or writes and reads it.
 */
#include "vd/physics/PhysicsParticle.h"

#include <gtest/gtest.h>

#include <vector>

#include "physics/PhysicsRealm.h"
#include "util/KeyError.h"
#include "vd/foundation/DataStream.h"

using namespace vd;

namespace {

class PhysicsParticleTest : public test::PhysicsRealm {
protected:
    void SetUp() override
    {
        PhysicsRealm::SetUp();
        // setFindHandler returns the handler it replaces, which TearDown needs. The lambda holds a
        // pointer to this fixture, so it must not stay installed after the test ends.
        previous = PhysicsParticleEmitter::setFindHandler([this](std::uint32_t uid) {
            // An unknown uid throws, while a missing world is a null pointer. The stream test
            // relies on this difference.
            if (uid != realm->uid) {
                BOOST_THROW_EXCEPTION(util::KeyError());
            }
            return physics;
        });
    }

    void TearDown() override { PhysicsParticleEmitter::setFindHandler(previous); }

    // One particle, released by the first update at the position, with a long life.
    boost::shared_ptr<PhysicsParticleEmitter> emitter(Vector position)
    {
        // The longest run here is 20 updates of 15, or 300 in all, far below 10000, so the tests
        // can keep reading liveParticles[0].
        auto made = boost::make_shared<PhysicsParticleEmitter>(realm->uid, WIDTH, position, 10000, 0);
        made->amount = 1;
        made->particleLife = Range<std::int32_t>(10000, 10000);
        return made;
    }

    PhysicsParticleEmitter::FindHandler previous;
};

// The fall grows by 0.5 an update, reaches 6 in the twelfth and stays there. Halves are exact in a
// float, so the differences can be compared for equality.
TEST_F(PhysicsParticleTest, AParticleFallsLikeABodyUpToTheFallCap)
{
    auto fountain = emitter(Vector(100.0f, 100.0f));
    EXPECT_EQ(fountain->getPhysics(), physics);
    std::vector<float> falls;
    float y = 100.0f;
    for (int i = 0; i < 14; ++i) {
        fountain->update(15);
        ASSERT_EQ(fountain->liveParticles.size(), 1u);
        falls.push_back(fountain->liveParticles[0]->position.y - y);
        y = fountain->liveParticles[0]->position.y;
    }
    EXPECT_EQ(falls, (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6, 6}));
}

// Row 20 begins at y 320 and the particle is one pixel high, so it rests at 319. Eight updates
// bring it from 300 to 318; the ninth would add 4.5 and reach 322.5, but must stop at 319.
TEST_F(PhysicsParticleTest, AParticleLandsOnATileInTheUpdateThatTookItThere)
{
    floor(0, 20, 20);
    auto fountain = emitter(Vector(100.0f, 300.0f));
    for (int i = 0; i < 20; ++i) {
        fountain->update(15);
        ASSERT_EQ(fountain->liveParticles.size(), 1u);
        // Never inside the tile after an update.
        EXPECT_LE(fountain->liveParticles[0]->position.y + 1.0f, 320.0f) << "update " << i;
    }
    EXPECT_EQ(fountain->liveParticles[0]->position.y, 319.0f);
}

// One realm width is added: -0.5 + 8192 = 8191.5.
TEST_F(PhysicsParticleTest, AParticleLeftOfTheSeamWrapsOnce)
{
    auto fountain = emitter(Vector(-0.5f, 100.0f));
    fountain->definition.gravity = Vector();
    fountain->update(15);
    ASSERT_EQ(fountain->liveParticles.size(), 1u);
    EXPECT_EQ(fountain->liveParticles[0]->position.x, 8191.5f);
}

TEST_F(PhysicsParticleTest, TheStreamFormCarriesThePhysicsSettings)
{
    auto written = emitter(Vector(10.0f, 20.0f));
    written->definition.gravity = Vector(0.0f, 0.25f);
    written->definition.friction = Vector(0.1f, 0.0f);
    written->definition.restitution = Vector(0.5f, 0.5f);
    written->definition.fallCap = Vector(0.0f, 3.0f);
    written->definition.body = Rect(1.0f, 2.0f, 3.0f, 4.0f);
    DataStream stream;
    written->write(stream);

    PhysicsParticleEmitter read;
    stream.rewind();
    ASSERT_TRUE(read.read(stream));
    EXPECT_EQ(read.getPhysics(), physics);
    EXPECT_EQ(read.definition.gravity, written->definition.gravity);
    EXPECT_EQ(read.definition.friction, written->definition.friction);
    EXPECT_EQ(read.definition.restitution, written->definition.restitution);
    EXPECT_EQ(read.definition.fallCap, written->definition.fallCap);
    EXPECT_EQ(read.definition.body, written->definition.body);
    EXPECT_EQ(read.getKind(), EMITTER_PHYSICS);

    // A host's message naming a realm this world lacks leaves the emitter unattached.
    ParticleEmitter elsewhere(realm->uid + 1, WIDTH, Vector(), 100, 0);
    DataStream foreign;
    elsewhere.write(foreign);
    // The base emitter writes only its own part, so four vectors and a rectangle fill the place of
    // the physics settings. The read then fails because of the realm and not because the data ran
    // out.
    for (int i = 0; i < 4; ++i) {
        foreign.writeVector(Vector());
    }
    foreign.writeRect(Rect());
    foreign.rewind();
    PhysicsParticleEmitter lost;
    EXPECT_FALSE(lost.read(foreign));
    EXPECT_FALSE(lost.getPhysics());
    // The script constructor keeps its KeyError.
    EXPECT_THROW(PhysicsParticleEmitter(realm->uid + 1, WIDTH, Vector(), 100, 0), util::KeyError);

    // Without a world nothing is attached.
    PhysicsParticleEmitter::setFindHandler([](std::uint32_t) { return boost::shared_ptr<PhysicsHandler>(); });
    // The first read moved the stream's position, so it must go back to the start.
    stream.rewind();
    PhysicsParticleEmitter unattached;
    EXPECT_FALSE(unattached.read(stream));
}

TEST_F(PhysicsParticleTest, ASpareParticleStartsItsNewLifeAtItsStartVelocity)
{
    auto fountain = emitter(Vector(100.0f, 100.0f));
    fountain->update(15);
    auto particle = boost::dynamic_pointer_cast<PhysicsParticle>(fountain->liveParticles[0]);
    for (int i = 0; i < 5; ++i) {
        fountain->update(15);
    }
    // Shows that falling has changed the velocity, so the check after reset proves that the old
    // speed is dropped and not added.
    ASSERT_NE(particle->getVelocity(), Vector());
    particle->reset(100, Vector(5.0f, 5.0f), Range<sf::Color>(), Range<Vector>(Vector(1.0f, 2.0f), Vector()),
                    Range<float>(), Range<Vector>());
    EXPECT_EQ(particle->getVelocity(), Vector(1.0f, 2.0f));
}

}  // namespace
