/*
 * Exercises one physics component at a time, without laying any tiles: the tests make an entity
 * through the shared fixture, take its component with of(), act on it directly and read the result
 * back from the component, the entity or its render component. Where motion matters they call the
 * component's own step(), so the numbers come from integration alone and not from collisions. The
 * remaining tests cover the body rectangle, the jump estimate, the saved history and the stream
 * form.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include <boost/make_shared.hpp>

#include "physics/PhysicsRealm.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"

using namespace vd;

namespace {

class PhysicsComponentTest : public test::PhysicsRealm {};

struct FrictionCase {
    const char* name;
    float velocity;
    float friction;
    float groundFriction;
    bool onGround;
    float expected;
};

TEST_F(PhysicsComponentTest, FrictionSlowsTowardZeroAndNeverReverses)
{
    const FrictionCase cases[] = {
        {"stops rather than reverse", 0.3f, 0.5f, 0.0f, false, 0.0f},
        {"stops rather than reverse leftward", -0.3f, 0.5f, 0.0f, false, 0.0f},
        {"slows by the friction", 1.0f, 0.1f, 0.4f, false, 0.9f},
        {"ground friction after a ground contact", 1.0f, 0.1f, 0.4f, true, 0.5f},
        {"slows leftward", -1.0f, 0.25f, 0.0f, false, -0.75f},
        {"no friction", 1.0f, 0.0f, 0.0f, false, 1.0f},
    };
    for (const FrictionCase& c : cases) {
        PhysicsDefinition definition = box();
        // Without gravity the vertical velocity stays zero, and friction is the only thing acting
        // on the body.
        definition.gravity = Vector();
        definition.friction = Vector(c.friction, 0.0f);
        definition.groundFriction = Vector(c.groundFriction, 0.0f);
        auto entity = body(Vector(100.0f, 100.0f), definition);
        // This local hides the fixture's member of the same name, so step() below advances just
        // this component and not the whole realm.
        auto physics = of(entity);
        physics->setVelocity(Vector(c.velocity, 0.0f));
        if (c.onGround) {
            // The contact must be set before the step, which reads it to add the ground friction
            // and then clears it: 1.0 - (0.1 + 0.4) = 0.5. Without it the 0.4 is ignored and 0.9
            // remains.
            physics->addTouching(collision::BOTTOM);
        }
        physics->step();
        EXPECT_FLOAT_EQ(physics->getVelocity().x, c.expected) << c.name;
        EXPECT_EQ(physics->getTouching(), 0u) << c.name;
    }
}

TEST_F(PhysicsComponentTest, AStepIntegratesCapsTheFallAndMovesQuietly)
{
    auto entity = body(Vector(100.0f, 100.0f));
    auto physics = of(entity);
    const Vector recorded = entity->getRender()->getPreviousPosition();
    std::vector<float> falls;
    for (int i = 0; i < 14; ++i) {
        const float before = entity->getPosition().y;
        physics->step();
        falls.push_back(entity->getPosition().y - before);
    }
    // Gravity is added before the move, so the first fall is already 0.5. The twelfth step reaches
    // the cap of 6 and later ones stay there. Multiples of 0.5 are exact in a float, which allows
    // the plain comparison.
    EXPECT_EQ(falls, (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6, 6}));
    // The render component kept its previous position: no move was recorded.
    EXPECT_EQ(entity->getRender()->getPreviousPosition(), recorded);

    physics->setVelocity(Vector(0.0f, -20.0f));
    physics->step();
    // The cap limits falling only: -20 + 0.5 gives -19.5, although its magnitude is far above 6.
    EXPECT_EQ(physics->getVelocity().y, -19.5f);
}

TEST_F(PhysicsComponentTest, AnImmovableOrStillBodyOnlyNotesWhereItWas)
{
    PhysicsDefinition fixed = box();
    fixed.immovable = true;
    fixed.body = Rect(2.0f, 3.0f, 10.0f, 10.0f);
    auto wall = body(Vector(100.0f, 100.0f), fixed);
    of(wall)->setVelocity(Vector(1.0f, 1.0f));
    of(wall)->step();
    EXPECT_EQ(wall->getPosition(), Vector(100.0f, 100.0f));
    // The previous position is that of the body rectangle, not the entity's: 100 + 2 and 100 + 3.
    EXPECT_EQ(of(wall)->getPreviousPosition(), Vector(102.0f, 103.0f));
    EXPECT_EQ(of(wall)->getVelocity(), Vector(1.0f, 1.0f));

    PhysicsDefinition still = box();
    still.gravity = Vector();
    auto resting = body(Vector(200.0f, 100.0f), still);
    of(resting)->addTouching(collision::BOTTOM);
    of(resting)->step();
    // With neither velocity nor gravity the step leaves the contact flags alone, whereas a moving
    // body loses them.
    EXPECT_TRUE(of(resting)->isTouching(collision::BOTTOM));
}

TEST_F(PhysicsComponentTest, ABodyWithoutBothSidesUsesItsRenderRectangle)
{
    PhysicsDefinition definition;
    // A zero width discards the whole rectangle, its offset and height included.
    definition.body = Rect(4.0f, 8.0f, 0.0f, 16.0f);
    auto entity = body(Vector(100.0f, 50.0f), definition);
    EXPECT_EQ(of(entity)->getWorldBody(), entity->getRender()->getRect());
    EXPECT_EQ(of(entity)->getBody(), Rect(0.0f, 0.0f, 0.0f, 0.0f));

    PhysicsDefinition explicitBody;
    explicitBody.body = Rect(4.0f, 8.0f, 10.0f, 20.0f);
    auto boxed = body(Vector(100.0f, 50.0f), explicitBody);
    EXPECT_EQ(of(boxed)->getWorldBody(), Rect(104.0f, 58.0f, 10.0f, 20.0f));
    EXPECT_EQ(of(boxed)->getCenter(), Vector(109.0f, 68.0f));
    // Places the body's corner, so the entity lands at that point less the body's offset: 10 - 4 =
    // 6 and 20 - 8 = 12.
    of(boxed)->setBodyPosition(10.0f, 20.0f);
    EXPECT_EQ(boxed->getPosition(), Vector(6.0f, 12.0f));
}

TEST_F(PhysicsComponentTest, TheRenderPositionWrapsAroundTheRealm)
{
    auto entity = body(Vector(100.0f, 50.0f));
    of(entity)->setRenderPosition(Vector(WIDTH + 3.0f, 50.0f));
    EXPECT_EQ(entity->getPosition(), Vector(3.0f, 50.0f));
}

TEST_F(PhysicsComponentTest, JumpHeight)
{
    auto entity = body(Vector(100.0f, 50.0f));
    auto physics = of(entity);
    // Sum of the rising steps, with gravity applied before each: 4.5 + 4 + ... + 0.5 = 22.5.
    EXPECT_FLOAT_EQ(physics->calculateJumpHeight(-5.0f, 0.0f), 22.5f);
    EXPECT_FLOAT_EQ(physics->calculateJumpHeight(-5.0f, 2.0f), 22.5f + 9.0f);
    EXPECT_EQ(physics->calculateJumpHeight(5.0f, 0.0f), 0.0f);
    // Gravity that never ends the jump: the largest float at once.
    for (float gravity : {0.0f, -0.5f, 1e-30f}) {
        // 1e-30 is positive but vanishes when added to -5 in float arithmetic, so a test for zero
        // or negative gravity alone would not catch it.
        physics->setGravity(Vector(0.0f, gravity));
        EXPECT_EQ(physics->calculateJumpHeight(-5.0f, 0.0f), FLT_MAX) << gravity;
    }
}

TEST_F(PhysicsComponentTest, TheHistoryKeepsSixteenStates)
{
    auto entity = body(Vector(100.0f, 50.0f));
    auto physics = of(entity);
    // Each velocity equals its step number, so a restored state shows which save it came from. The
    // seventeenth save pushes out step 1.
    for (std::uint32_t step = 1; step <= 17; ++step) {
        physics->setVelocity(Vector(static_cast<float>(step), 0.0f));
        physics->save(step);
    }
    EXPECT_EQ(physics->getHistory().size(), 16u);
    physics->setVelocity(Vector(99.0f, 0.0f));
    physics->setSleeping(true);
    physics->restore(5);
    EXPECT_EQ(physics->getVelocity(), Vector(5.0f, 0.0f));
    EXPECT_FALSE(physics->isSleeping());
    // Steps 2 to 5 remain: the restored entry is kept and the newer ones are dropped.
    EXPECT_EQ(physics->getHistory().size(), 4u);

    // Older than every entry: the history empties and the fields stay.
    physics->setVelocity(Vector(7.0f, 0.0f));
    EXPECT_THROW(physics->restore(1), BasicException);
    EXPECT_EQ(physics->getVelocity(), Vector(7.0f, 0.0f));
    EXPECT_TRUE(physics->getHistory().empty());
}

TEST_F(PhysicsComponentTest, TheStreamFormIsTheActiveFlag)
{
    auto entity = body(Vector(100.0f, 50.0f));
    DataStream stream;
    of(entity)->setActive(false);
    of(entity)->write(stream);
    EXPECT_EQ(stream.size(), 1u);
    // Set to the opposite of what was written, so that the false below can only come from the
    // stream.
    of(entity)->setActive(true);
    stream.rewind();
    of(entity)->read(stream, 1);
    EXPECT_FALSE(of(entity)->isActive());
}

TEST_F(PhysicsComponentTest, FlippingKeepsTheBodyInPlace)
{
    auto entity = body(Vector(100.0f, 50.0f));
    // The flip is handed on to the render component, while the entity's position stays unshifted.
    of(entity)->flipX(true);
    EXPECT_TRUE(entity->getRender()->getFlipX());
    EXPECT_EQ(entity->getPosition(), Vector(100.0f, 50.0f));
}

}  // namespace
