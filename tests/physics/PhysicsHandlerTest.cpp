#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "physics/PhysicsRealm.h"
#include "vd/foundation/Exception.h"
#include "vd/physics/TilePhysicsComponent.h"

using namespace vd;

namespace {

class PhysicsHandlerTest : public test::PhysicsRealm {};

// Ground at tile row 20: its top is at y = 320.
constexpr int GROUND = 20;
constexpr float GROUND_TOP = 320.0f;

TEST_F(PhysicsHandlerTest, ADroppedBodyRestsOnTheGroundSleepsAfterTwentyOneStillStepsAndWakes)
{
    floor(0, 20, GROUND);
    auto dropped = body(Vector(100.0f, 200.0f));
    auto c = of(dropped);

    // Falls until a step leaves it where it was.
    int steps = 0;
    Vector before;
    do {
        before = dropped->getPosition();
        step();
        ASSERT_LT(++steps, 100);
    } while (dropped->getPosition() != before);
    EXPECT_EQ(c->getWorldBody().top + c->getWorldBody().height, GROUND_TOP);
    EXPECT_TRUE(c->isTouching(collision::BOTTOM));
    // That was the first still step; the 21st puts it to sleep.
    step(19);
    EXPECT_FALSE(c->isSleeping());
    step();
    EXPECT_TRUE(c->isSleeping());
    EXPECT_EQ(c->getWorldBody().top + c->getWorldBody().height, GROUND_TOP);

    // The layer manager wakes the bodies around a tile it changes; one merely touching
    // the tile's square is not woken.
    put(6, GROUND, 0);
    put(7, GROUND, 0);
    physics->wakeNearby(Rect(96.0f, GROUND_TOP, 32.0f, 16.0f));
    EXPECT_TRUE(c->isSleeping());
    physics->wakeNearby(Rect(95.0f, GROUND_TOP - 1.0f, 34.0f, 18.0f));
    EXPECT_FALSE(c->isSleeping());
    step(3);
    EXPECT_GT(dropped->getPosition().y, GROUND_TOP - 16.0f);
}

TEST_F(PhysicsHandlerTest, TheLayerManagerWakesTheBodiesAroundATileItChanges)
{
    floor(0, 20, GROUND);
    auto resting = body(Vector(100.0f, 200.0f));
    auto c = of(resting);
    step(60);
    ASSERT_TRUE(c->isSleeping());
    ASSERT_TRUE(realm->getLayers()->setTile(LayerType::Ground, at(15, GROUND), 0, true));
    EXPECT_TRUE(c->isSleeping());
    ASSERT_TRUE(realm->getLayers()->setTile(LayerType::Ground, at(6, GROUND), 0, true));
    EXPECT_FALSE(c->isSleeping());
}

TEST_F(PhysicsHandlerTest, ABodyOnASlopeTileThatStopsBeingOneIsLiftedOntoItAndWoken)
{
    floor(0, 20, GROUND);
    // A one-tile step up to the right at column 6: a LEFT slope.
    floor(6, 20, GROUND - 1);
    ASSERT_EQ(physics->getSlope(at(6, GROUND - 1)), slopeBits(SlopeType::LEFT));
    // Its right edge 8 pixels into the slope tile.
    auto resting = body(Vector(88.0f, 280.0f));
    auto c = of(resting);
    step(60);
    ASSERT_TRUE(c->isSleeping());
    // The diagonal at the body's right edge.
    EXPECT_EQ(c->getWorldBody().top + c->getWorldBody().height, 312.0f);
    EXPECT_EQ(c->slopeContactY().position, at(6, GROUND - 1));

    // A tile beside it makes the slope tile a plain one.
    ground->setTile(at(5, GROUND - 1), DIRT);
    EXPECT_FALSE(c->isSleeping());
    EXPECT_EQ(c->getWorldBody().top + c->getWorldBody().height, GROUND_TOP - 16.0f);
    EXPECT_FALSE(c->slopeContactY().position.isValid);
}

TEST_F(PhysicsHandlerTest, ABodyWalksRightUpAOneTileStep)
{
    floor(0, 30, GROUND);
    floor(6, 30, GROUND - 1);
    auto walker = body(Vector(40.0f, GROUND_TOP - 16.0f));
    auto c = of(walker);
    bool climbed = false;
    for (int i = 0; i < 40; ++i) {
        c->setVelocity(Vector(2.0f, c->getVelocity().y));
        step();
        const Rect b = c->getWorldBody();
        const float right = b.left + b.width;
        if (right > 96.0f && right < 112.0f) {
            // On the diagonal, read at its right edge.
            EXPECT_EQ(b.top + b.height, GROUND_TOP - (right - 96.0f)) << "at x " << b.left;
            climbed = true;
        }
    }
    EXPECT_TRUE(climbed);
    const Rect b = c->getWorldBody();
    EXPECT_EQ(b.left, 120.0f);
    EXPECT_EQ(b.top + b.height, GROUND_TOP - 16.0f);
}

TEST_F(PhysicsHandlerTest, AStepTileIsAWallFromItsOtherSide)
{
    floor(0, 20, GROUND);
    // The slope tile at column 6, a post at column 8, the body in the pit between.
    lay(4, GROUND - 1, {"..#.#"});
    ASSERT_EQ(physics->getSlope(at(6, GROUND - 1)), slopeBits(SlopeType::LEFT));
    auto walker = body(Vector(112.0f, GROUND_TOP - 16.0f));
    auto c = of(walker);
    step();
    c->setVelocity(Vector(-2.0f, c->getVelocity().y));
    step();
    EXPECT_EQ(c->getWorldBody().left, 112.0f);
    EXPECT_TRUE(c->isTouching(collision::LEFT));

    // The test itself: the tile body with shouldCollide, seen as the slope it is.
    c->setPreviousPosition(Vector(112.0f, GROUND_TOP - 16.0f));
    walker->getRender()->setVolatilePosition(108.0f, GROUND_TOP - 16.0f, 0);
    PhysicsCollision hit = physics->getCollisionX(walker->getId(), *c);
    ASSERT_TRUE(hit.component);
    EXPECT_TRUE(hit.shouldCollide);
    EXPECT_EQ(hit.slope, slopeBits(SlopeType::LEFT));
    EXPECT_EQ(boost::dynamic_pointer_cast<TilePhysicsComponent>(hit.component)->getTilePosition(), at(6, GROUND - 1));
}

TEST_F(PhysicsHandlerTest, AWallStopsABodyAtItsEdgeAndStaysWhereItIs)
{
    lay(10, 10, {"#", "#", "#"});
    PhysicsDefinition flying = box();
    flying.gravity = Vector();
    auto mover = body(Vector(142.0f, 166.0f), flying);
    auto c = of(mover);
    c->setVelocity(Vector(4.0f, 0.0f));
    step();
    EXPECT_EQ(c->getWorldBody().left + 16.0f, 160.0f);
    EXPECT_TRUE(c->isTouching(collision::RIGHT));
}

struct Pair {
    float first;
    float second;
};

TEST_F(PhysicsHandlerTest, TwoBodiesOverlappingByFourAreEachMovedBackTwo)
{
    PhysicsDefinition solid = box();
    solid.gravity = Vector();
    solid.collision = collision::ALL;
    solid.restitution = Vector(0.5f, 0.0f);
    auto a = body(Vector(98.0f, 100.0f), solid);
    solid.restitution = Vector(1.0f, 0.0f);
    auto b = body(Vector(114.0f, 100.0f), solid);
    of(a)->setVelocity(Vector(2.0f, 0.0f));
    of(b)->setVelocity(Vector(-2.0f, 0.0f));
    step();
    EXPECT_EQ(a->getPosition().x, 98.0f);
    EXPECT_EQ(b->getPosition().x, 114.0f);
    EXPECT_TRUE(of(a)->isTouching(collision::RIGHT));
    EXPECT_TRUE(of(b)->isTouching(collision::LEFT));
    // Each bounced with its own restitution.
    EXPECT_EQ(of(a)->getVelocity().x, -1.0f);
    EXPECT_EQ(of(b)->getVelocity().x, 2.0f);
}

TEST_F(PhysicsHandlerTest, AnOverlapBeyondTheLimitStays)
{
    PhysicsDefinition solid = box();
    solid.gravity = Vector();
    solid.collision = collision::ALL;
    // Overlapping by 10 already, each moves 1 toward the other: 12 exceeds 1 + 1 + 1.
    auto a = body(Vector(100.0f, 100.0f), solid);
    auto b = body(Vector(106.0f, 100.0f), solid);
    of(a)->setVelocity(Vector(1.0f, 0.0f));
    of(b)->setVelocity(Vector(-1.0f, 0.0f));
    step();
    EXPECT_EQ(a->getPosition().x, 101.0f);
    EXPECT_EQ(b->getPosition().x, 105.0f);

    // Two bodies moving alike are never separated.
    of(a)->setVelocity(Vector(3.0f, 0.0f));
    of(b)->setVelocity(Vector(3.0f, 0.0f));
    step();
    EXPECT_EQ(a->getPosition().x, 104.0f);
    EXPECT_EQ(b->getPosition().x, 108.0f);
}

TEST_F(PhysicsHandlerTest, TheRealmsTopAndBottomHoldBodiesIn)
{
    PhysicsDefinition flying = box();
    flying.gravity = Vector();
    auto rising = body(Vector(100.0f, 1.0f), flying);
    of(rising)->setVelocity(Vector(0.0f, -3.0f));
    auto falling = body(Vector(300.0f, HEIGHT - 18.0f));
    of(falling)->setVelocity(Vector(0.0f, 5.5f));
    // One that lands exactly on the bottom edge stands on it too.
    auto landing = body(Vector(500.0f, HEIGHT - 18.0f), flying);
    of(landing)->setVelocity(Vector(0.0f, 2.0f));
    step();
    EXPECT_EQ(rising->getPosition().y, 0.0f);
    EXPECT_TRUE(of(rising)->isTouching(collision::TOP));
    EXPECT_EQ(falling->getPosition().y, HEIGHT - 16.0f);
    EXPECT_TRUE(of(falling)->isTouching(collision::BOTTOM));
    EXPECT_EQ(landing->getPosition().y, HEIGHT - 16.0f);
    EXPECT_TRUE(of(landing)->isTouching(collision::BOTTOM));
}

TEST_F(PhysicsHandlerTest, AStripAcrossTheSeamFindsTilesAndBodiesOnEitherSide)
{
    PhysicsDefinition flying = box();
    flying.gravity = Vector();
    // A wall in the realm's last column.
    lay(WIDTH / 16 - 1, 10, {"#", "#", "#"});
    auto mover = body(Vector(2.0f, 166.0f), flying);
    of(mover)->setVelocity(Vector(-4.0f, 0.0f));
    step();
    // Stopped at the seam, which is x = 0.
    EXPECT_EQ(std::fmod(mover->getPosition().x, static_cast<float>(WIDTH)), 0.0f);
    EXPECT_TRUE(of(mover)->isTouching(collision::LEFT));

    // An immovable body whose right edge lies across the seam, at x = 2.
    PhysicsDefinition post = flying;
    post.immovable = true;
    post.collision = collision::ALL;
    body(Vector(WIDTH - 14.0f, 400.0f), post);
    auto other = body(Vector(2.0f, 400.0f), flying);
    of(other)->setVelocity(Vector(-4.0f, 0.0f));
    step();
    EXPECT_EQ(std::fmod(other->getPosition().x, static_cast<float>(WIDTH)), 2.0f);
    EXPECT_TRUE(of(other)->isTouching(collision::LEFT));
}

struct SlopeCase {
    const char* name;
    // The tile under test is the middle of the middle row.
    std::vector<std::string> rows;
    std::uint8_t slope;
};

TEST_F(PhysicsHandlerTest, SlopeKindsComeFromTheNeighbours)
{
    const SlopeCase cases[] = {
        {"a solid tile above", {"..#..", "..#..", "#####"}, 0},
        {"free to the right, ground below it", {".....", "###..", "#####"}, 2},
        {"free to the left, ground below it", {".....", "..###", "#####"}, 1},
        {"a lone raised tile", {".....", "..#..", "#####"}, 3},
        {"no ground to the right", {".....", "###..", "###.."}, 0},
        {"a tile two to the left", {".....", "#.#..", "#####"}, 2},
        {"a tile over the right neighbour", {"...#.", "###..", "#####"}, 0},
        {"a tile two to the right", {".....", "..#.#", "#####"}, 1},
    };
    // The tile inside its segment, then first or last in its segment's column or row, so
    // that some neighbours lie in other segments.
    const struct {
        int column;
        int row;
    } places[] = {{4, 11}, {16, 16}, {47, 15}, {33, 16}};
    int base = 0;
    for (const SlopeCase& c : cases) {
        for (const auto& place : places) {
            const int x = base + place.column;
            lay(x - 2, place.row - 1, c.rows);
            EXPECT_EQ(physics->getSlope(at(x, place.row)), c.slope) << c.name << " at " << x << ", " << place.row;
        }
        base += 64;
    }
}

TEST_F(PhysicsHandlerTest, GetTouchingFindsTheGroundTilesUnderABodyAsNewTileBodies)
{
    floor(0, 20, GROUND);
    auto standing = body(Vector(104.0f, GROUND_TOP - 16.0f));
    PhysicsComponentList under = physics->getTouching(*of(standing), collision::BOTTOM);
    ASSERT_EQ(under.size(), 2u);
    EXPECT_EQ(under[0]->getWorldBody(), Rect(96.0f, GROUND_TOP, 16.0f, 16.0f));
    EXPECT_EQ(under[1]->getWorldBody(), Rect(112.0f, GROUND_TOP, 16.0f, 16.0f));
    EXPECT_NE(under[0], under[1]);
    EXPECT_TRUE(physics->getTouching(*of(standing), collision::VERTICAL).empty());
    EXPECT_TRUE(physics->getTouching(*of(standing), collision::TOP).empty());
}

TEST_F(PhysicsHandlerTest, ATileBodyStandsForItsTileWhateverIsDoneToIt)
{
    put(3, 5);
    TilePhysicsComponent tile(PhysicsDefinition{});
    tile.setTile(*kinds.system->getTile(DIRT), at(3, 5));
    tile.setBodyPosition(500.0f, 500.0f);
    tile.flipX(true);
    EXPECT_EQ(tile.getWorldBody(), Rect(48.0f, 80.0f, 16.0f, 16.0f));
    EXPECT_EQ(tile.getCenter(), Vector(56.0f, 88.0f));
    EXPECT_EQ(tile.getPreviousPosition(), Vector(48.0f, 80.0f));
    EXPECT_EQ(tile.getCollision(), collision::ALL);
}

TEST_F(PhysicsHandlerTest, ABodyWhosePartnerNoLongerOverlapsLosesItInTheSameStep)
{
    PhysicsDefinition flying = box();
    flying.gravity = Vector();
    auto a = body(Vector(100.0f, 100.0f), flying);
    auto near = body(Vector(110.0f, 100.0f), flying);
    auto far = body(Vector(300.0f, 100.0f), flying);
    of(a)->addPassingThrough(of(far));
    of(a)->addPassingThrough(of(near));
    of(a)->setVelocity(Vector(1.0f, 0.0f));
    step();
    EXPECT_EQ(of(a)->getPassingThrough(), PhysicsComponentList{of(near)});
}

TEST_F(PhysicsHandlerTest, AContentEntityIsIntegratedButNeverCollided)
{
    floor(0, 20, GROUND);
    auto prototype = boost::make_shared<Entity>("prototype", 0, nullptr);
    prototype->addRender(boost::make_shared<RenderComponent>());
    prototype->add(boost::make_shared<PhysicsComponent>(box(), prototype->getRender()));
    prototype->setInitialPosition(Vector(100.0f, GROUND_TOP - 17.0f));
    EntitySet stepped;
    stepped.insert(prototype);
    for (int i = 0; i < 5; ++i) {
        physics->timestep(stepped, 15);
    }
    // Fell into the ground: nothing held it.
    EXPECT_GT(prototype->getPosition().y, GROUND_TOP - 16.0f);
    EXPECT_FALSE(physics->has(prototype));
}

TEST_F(PhysicsHandlerTest, ASleepingBodyIsWokenByVelocityAndStaysAsleepWithoutOne)
{
    auto sleeper = body(Vector(100.0f, 100.0f));
    auto c = of(sleeper);
    c->setSleeping(true);
    c->setVelocity(Vector());
    EXPECT_TRUE(c->isSleeping());
    c->setVelocity(Vector(0.0f, 1.0f));
    EXPECT_FALSE(c->isSleeping());
}

TEST_F(PhysicsHandlerTest, AWokenBodyThatDoesNotMoveSleepsAgainAfterOneStep)
{
    floor(0, 20, GROUND);
    auto resting = body(Vector(100.0f, GROUND_TOP - 16.0f));
    step(30);
    ASSERT_TRUE(of(resting)->isSleeping());
    of(resting)->wake();
    step();
    EXPECT_TRUE(of(resting)->isSleeping());
}

TEST_F(PhysicsHandlerTest, SleepingBodiesAreLeftOutOfTheStepUntilSomethingWakesThem)
{
    floor(0, 60, GROUND);
    std::vector<boost::shared_ptr<Entity>> resting;
    for (int i = 0; i < 5; ++i) {
        resting.push_back(body(Vector(100.0f + 150.0f * static_cast<float>(i), GROUND_TOP - 16.0f)));
    }
    step(22);
    for (const auto& entity : resting) {
        ASSERT_TRUE(of(entity)->isSleeping());
    }
    EXPECT_EQ(physics->getScheduledCount(), 0u);
    EXPECT_EQ(physics->getBodies().getEntities().size(), 5u);

    // Each way of waking puts the body back, once.
    of(resting[0])->wake();
    of(resting[1])->setVelocity(Vector(0.0f, -3.0f));
    of(resting[2])->setSleeping(false);
    of(resting[2])->wake();
    EXPECT_EQ(physics->getScheduledCount(), 3u);
    step();
    EXPECT_FALSE(of(resting[1])->isSleeping());
    EXPECT_LT(resting[1]->getPosition().y, GROUND_TOP - 16.0f);
    // The two that did not move sleep again and leave after one more step, in which a
    // body woken again stays listed once; the thrown one stays until it rests.
    EXPECT_TRUE(of(resting[0])->isSleeping());
    EXPECT_TRUE(of(resting[2])->isSleeping());
    of(resting[0])->wake();
    EXPECT_EQ(physics->getScheduledCount(), 3u);
    step();
    EXPECT_TRUE(of(resting[0])->isSleeping());
    EXPECT_EQ(physics->getScheduledCount(), 2u);
    step();
    EXPECT_EQ(physics->getScheduledCount(), 1u);
    step(40);
    EXPECT_TRUE(of(resting[1])->isSleeping());
    EXPECT_EQ(physics->getScheduledCount(), 0u);
    EXPECT_EQ(resting[1]->getPosition().y, GROUND_TOP - 16.0f);
}

TEST_F(PhysicsHandlerTest, ASleepingBodyMovedQuietlyHasItsMoveAnnouncedAtTheNextStep)
{
    floor(0, 60, GROUND);
    auto resting = body(Vector(100.0f, GROUND_TOP - 16.0f));
    step(22);
    ASSERT_TRUE(of(resting)->isSleeping());
    const Rect far(5000.0f, GROUND_TOP - 16.0f, 16.0f, 16.0f);
    of(resting)->setBodyPosition(far.left, far.top);
    EXPECT_FALSE(physics->getBodies().getInRect(far).has(resting));
    step();
    EXPECT_TRUE(physics->getBodies().getInRect(far).has(resting));
    EXPECT_TRUE(of(resting)->isSleeping());
    step();
    EXPECT_EQ(physics->getScheduledCount(), 0u);
}

TEST_F(PhysicsHandlerTest, ABodyThatLeavesTheRealmIsNoLongerStepped)
{
    auto falling = body(Vector(100.0f, 100.0f));
    auto staying = body(Vector(300.0f, 100.0f));
    step();
    EXPECT_EQ(physics->getScheduledCount(), 2u);
    realm->remove(falling);
    EXPECT_EQ(physics->getScheduledCount(), 1u);
    const Vector left = falling->getPosition();
    step(3);
    EXPECT_EQ(falling->getPosition(), left);
    EXPECT_GT(staying->getPosition().y, 100.0f);
    // Back in the realm, it falls again, stepped once per step.
    realm->add(falling);
    step();
    EXPECT_EQ(physics->getScheduledCount(), 2u);
    EXPECT_FLOAT_EQ(falling->getPosition().y - left.y, 1.0f);
}

// The sample's player: a box 12 by 30 under a picture 16 wide, walking 2 a step and jumping
// from the ground at 7.
PhysicsDefinition player()
{
    PhysicsDefinition definition;
    definition.body = Rect(-6.0f, 2.0f, 12.0f, 30.0f);
    return definition;
}

// How deep the box lies in the realm's solid tiles, measured here from the tiles alone: a
// square tile by its square, a slope tile below its surface (the diagonal rising to the
// blocked side, a roof for a tile that is both).
float depthInTiles(const PhysicsHandler& physics, const TileLayer& ground, const RealmSize& size, const Rect& box)
{
    float deepest = 0.0f;
    const int firstColumn = static_cast<int>(std::floor(box.left / 16.0f));
    const int firstRow = static_cast<int>(std::floor(box.top / 16.0f));
    for (int column = firstColumn; column * 16.0f < box.left + box.width; ++column) {
        for (int row = firstRow; row * 16.0f < box.top + box.height; ++row) {
            const TilePosition tile(column, row, size);
            if (!ground.isSolid(tile)) {
                continue;
            }
            const float left = box.left - column * 16.0f;
            const float right = left + box.width;
            const float bottom = box.top + box.height - row * 16.0f;
            const float across = std::min(right, 16.0f) - std::max(left, 0.0f);
            float down = std::min(bottom, 16.0f) - std::max(box.top - row * 16.0f, 0.0f);
            const std::uint8_t slope = physics.getSlope(tile);
            if (slope == slopeBits(SlopeType::LEFT)) {
                down = std::min(down, bottom - (16.0f - std::min(right, 16.0f)));
            } else if (slope == slopeBits(SlopeType::RIGHT)) {
                down = std::min(down, bottom - std::max(left, 0.0f));
            } else if (slope == SLOPE_BOTH) {
                down = std::min(down, bottom - 8.0f - std::max(0.0f, left >= 8.0f ? left - 8.0f : 8.0f - right));
            }
            deepest = std::max(deepest, std::min(across, down));
        }
    }
    return deepest;
}

// A notch in a mound's foot: a tile dug out over a one-tile step, the mound beside it.
// Walking right into it with the jump held for 20 seconds (the keys set each step as the
// sample's walk does), from each pixel of a tile's width, the body never lies in the ground
// deeper than the physics' tolerance. Before, a body on the step's slope jumped into the
// roof: the side sweep, at the height the step began, met the step as a wall the body was
// already in, too deep to be pushed back, and the roof held it at that height.
TEST_F(PhysicsHandlerTest, ABodyJumpingIntoANotchOfAMoundNeverEntersItsGround)
{
    struct Notch {
        std::string name;
        // Rows 16 to 19 from column 8.
        std::vector<std::string> picture;
    };
    const Notch notches[] = {
        {"a dug tile over a step, under the mound's roof", {"....", ".###", "..##", ".###"}},
        {"the same with the roof over the approach too", {"....", "####", "..##", ".###"}},
        {"a dug tile over a step of a higher mound", {"..##", "..##", "..##", ".###"}},
        {"a tile dug out of a column", {"....######", "#...######", "..########", "#.########"}},
    };
    constexpr int STEPS = 20 * 67;
    for (const Notch& notch : notches) {
        for (int offset = 0; offset < 16; ++offset) {
            SCOPED_TRACE(notch.name + ", from " + std::to_string(offset));
            lay(0, GROUND - 8, std::vector<std::string>(8, std::string(60, '.')));
            floor(0, 60, GROUND);
            lay(8, GROUND - 4, notch.picture);
            auto walker = body(Vector(40.0f + static_cast<float>(offset), GROUND_TOP - 32.0f), player());
            auto c = of(walker);
            float deepest = 0.0f;
            int at = -1;
            for (int i = 0; i < STEPS; ++i) {
                Vector velocity(2.0f, c->getVelocity().y);
                if (c->isTouching(collision::BOTTOM)) {
                    velocity.y = -7.0f;
                }
                if (velocity != c->getVelocity()) {
                    c->setVelocity(velocity);
                }
                step();
                const float depth = depthInTiles(*physics, *ground, realm->getRealmSize(), c->getWorldBody());
                if (depth > deepest) {
                    deepest = depth;
                    at = i;
                }
            }
            EXPECT_LE(deepest, PhysicsHandler::INSIDE_TOLERANCE) << "at step " << at;
            realm->remove(walker);
        }
    }
}

// Ground put where a body stands asleep: the body wakes and its next step moves it out,
// straight up onto the tiles when that is within two tiles, else to the nearest free place;
// of two as near, the left one. A lone tile is a roof: the body goes onto its surface where
// its box meets it. A tile that only touches its box leaves it asleep where it is.
TEST_F(PhysicsHandlerTest, ATilePlacedOverAStandingBodyMovesItOut)
{
    struct Case {
        std::string name;
        // Left edge of the body's box, standing on the ground.
        float left;
        // The columns 4 to 8 of rows 17 to 19 around the body before and after the tiles came.
        std::vector<std::string> before;
        std::vector<std::string> after;
        // Where its box is then.
        Vector out;
        bool woken;
    };
    const Case cases[] = {
        {"a tile over its feet between walls: up onto it", 98.0f, {".....", ".#.#.", ".#.#."},
         {".....", ".#.#.", ".###."}, Vector(98.0f, GROUND_TOP - 46.0f), true},
        {"a block two tiles high over it: up onto it", 98.0f, {".....", ".....", "....."},
         {".....", "..#..", "..#.."}, Vector(98.0f, GROUND_TOP - 62.0f), true},
        {"a block three tiles high, beyond the reach up: aside, as near either way: left", 98.0f,
         {".....", ".....", "....."}, {"..#..", "..#..", "..#.."}, Vector(84.0f, GROUND_TOP - 30.0f), true},
        {"a lone tile over its feet: up onto the roof's ridge", 98.0f, {".....", ".....", "....."},
         {".....", ".....", "..#.."}, Vector(98.0f, GROUND_TOP - 38.0f), true},
        {"a lone tile under its right half: up onto the roof's side", 106.0f, {".....", ".....", "....."},
         {".....", ".....", "..#.."}, Vector(106.0f, GROUND_TOP - 36.0f), true},
        {"a tile beside it, meeting its edge", 100.0f, {".....", ".....", "....."}, {".....", ".....", "...#."},
         Vector(100.0f, GROUND_TOP - 30.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        floor(0, 20, GROUND);
        lay(4, GROUND - 3, c.before);
        auto standing = body(Vector(c.left + 6.0f, GROUND_TOP - 32.0f), player());
        auto physicsOf = of(standing);
        step(60);
        ASSERT_TRUE(physicsOf->isSleeping());
        ASSERT_EQ(physicsOf->getWorldBody().position(), Vector(c.left, GROUND_TOP - 30.0f));
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 5; ++column) {
                if (c.after[row][column] != c.before[row][column]) {
                    ground->setTile(at(4 + column, GROUND - 3 + row), DIRT);
                }
            }
        }
        EXPECT_EQ(physicsOf->isSleeping(), !c.woken);
        step();
        const Rect box = physicsOf->getWorldBody();
        EXPECT_EQ(box.position(), c.out);
        EXPECT_EQ(depthInTiles(*physics, *ground, realm->getRealmSize(), box), 0.0f);
        // And it stays there.
        step(30);
        EXPECT_EQ(physicsOf->getWorldBody().position(), c.out);
        realm->remove(standing);
        lay(4, GROUND - 3, {".....", ".....", "....."});
    }
}

// A lone tile that comes where a jumping body still is leaves its flight as it was, whichever
// step of the jump it came at: the body goes onto the roof only as it comes down. A host's
// runs and a guest's replay may meet the tile at different steps, and must not part there.
TEST_F(PhysicsHandlerTest, ALoneTileThatCameOverAJumpingBodyLeavesItsFlightAlike)
{
    floor(0, 20, GROUND);
    constexpr int STEPS = 40;
    constexpr float RIDGE = GROUND_TOP - 8.0f;
    // The box's bottom at each step of the jump: without the tile, then with it coming as the
    // body leaves the ground (8 px deep in the roof) and a step later (1.5 px deep).
    std::vector<std::vector<float>> flights;
    for (const int came : {-1, 0, 1}) {
        SCOPED_TRACE(came);
        auto jumper = body(Vector(98.0f + 6.0f, GROUND_TOP - 32.0f), player());
        auto physicsOf = of(jumper);
        step(60);
        physicsOf->setSleeping(false);
        physicsOf->setVelocity(Vector(0.0f, -7.0f));
        std::vector<float> flight;
        for (int i = 0; i < STEPS; ++i) {
            if (i == came) {
                ground->setTile(at(6, GROUND - 1), DIRT);
            }
            step();
            const Rect box = physicsOf->getWorldBody();
            flight.push_back(box.top + box.height);
        }
        flights.push_back(flight);
        if (came >= 0) {
            EXPECT_EQ(physicsOf->getWorldBody().position(), Vector(98.0f, RIDGE - 30.0f));
        }
        realm->remove(jumper);
        ground->setTile(at(6, GROUND - 1), 0);
    }
    const std::vector<float>& untiled = flights[0];
    ASSERT_GT(untiled[0], RIDGE);
    for (std::size_t tiled = 1; tiled < flights.size(); ++tiled) {
        for (int i = 1; i < STEPS && untiled[i] <= RIDGE; ++i) {
            EXPECT_EQ(flights[tiled][i], untiled[i]) << "at step " << i;
        }
    }
}

// A body leaving the ground, pressed into a wall by the tolerance, as a tile comes under its
// feet beside the wall: the wall counts as out of it, so the tile (a slope, open on one side)
// is left to the sweeps as for any body in the air, and its first step rises as it would
// without the tile.
TEST_F(PhysicsHandlerTest, ATileComingUnderAJumperPressedIntoAWallByTheToleranceLeavesItsRise)
{
    floor(0, 20, GROUND);
    for (int row = GROUND - 4; row < GROUND; ++row) {
        put(7, row);
    }
    // The box's right edge in the wall's column by the tolerance.
    const float left = 7.0f * 16.0f - 12.0f + PhysicsHandler::INSIDE_TOLERANCE;
    std::vector<Vector> risen;
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "the tile came" : "no tile");
        auto jumper = body(Vector(left + 6.0f, GROUND_TOP - 32.0f), player());
        auto physicsOf = of(jumper);
        step(60);
        ASSERT_EQ(physicsOf->getWorldBody().position(), Vector(left, GROUND_TOP - 30.0f));
        physicsOf->setSleeping(false);
        physicsOf->setVelocity(Vector(0.0f, -7.0f));
        if (tiled) {
            ground->setTile(at(6, GROUND - 1), DIRT);
        }
        step();
        risen.push_back(physicsOf->getWorldBody().position());
        realm->remove(jumper);
        ground->setTile(at(6, GROUND - 1), 0);
    }
    EXPECT_EQ(risen[1], risen[0]);
}

// The bounds of the way out: a box in ground by the tolerance is out of it, one a hair deeper
// is moved; a free place as far as the reach is found, aside or up, one beyond it is not. A
// slope counts below its surface only: a body standing on it, as a climb leaves it, is out,
// one deeper than the tolerance goes onto the surface.
TEST_F(PhysicsHandlerTest, TheWayOutOfGroundKeepsToItsToleranceAndReach)
{
    // A block of columns 10 to 19, rows 10 to 19: 160 to 320 both ways.
    for (int row = 10; row < 20; ++row) {
        floor(10, 19, row);
    }
    // A lone tile on a floor at column 30, a roof whose ridge is at 312, and a step up to the
    // right at column 40, a slope rising to the right: 640 to 656, 320 to 304.
    floor(29, 31, 20);
    put(30, 19);
    floor(38, 42, 20);
    floor(40, 42, 19);
    ASSERT_EQ(physics->getSlope(at(30, 19)), SLOPE_BOTH);
    ASSERT_EQ(physics->getSlope(at(40, 19)), slopeBits(SlopeType::LEFT));
    auto probe = body(Vector(0.0f, 0.0f), player());
    const float tolerance = PhysicsHandler::INSIDE_TOLERANCE;
    struct Case {
        const char* name;
        Rect box;
        Rect out;
    };
    const Case cases[] = {
        {"in by the tolerance", Rect(148.0f + tolerance, 200.0f, 12.0f, 30.0f),
         Rect(148.0f + tolerance, 200.0f, 12.0f, 30.0f)},
        {"in by twice the tolerance", Rect(148.0f + 2.0f * tolerance, 200.0f, 12.0f, 30.0f),
         Rect(148.0f, 200.0f, 12.0f, 30.0f)},
        {"a free place as far as the reach", Rect(180.0f, 200.0f, 12.0f, 30.0f), Rect(148.0f, 200.0f, 12.0f, 30.0f)},
        {"a free place a pixel beyond it", Rect(181.0f, 200.0f, 12.0f, 30.0f), Rect(181.0f, 200.0f, 12.0f, 30.0f)},
        {"a lift onto the block as far as the reach", Rect(200.0f, 162.0f, 12.0f, 30.0f),
         Rect(200.0f, 130.0f, 12.0f, 30.0f)},
        {"a lift a pixel beyond it", Rect(200.0f, 163.0f, 12.0f, 30.0f), Rect(200.0f, 163.0f, 12.0f, 30.0f)},
        {"on a roof's ridge", Rect(482.0f, 282.0f, 12.0f, 30.0f), Rect(482.0f, 282.0f, 12.0f, 30.0f)},
        {"in a roof by the tolerance", Rect(482.0f, 282.0f + tolerance, 12.0f, 30.0f),
         Rect(482.0f, 282.0f + tolerance, 12.0f, 30.0f)},
        {"in a roof by twice the tolerance", Rect(482.0f, 282.0f + 2.0f * tolerance, 12.0f, 30.0f),
         Rect(482.0f, 282.0f, 12.0f, 30.0f)},
        {"in a roof's side by twice the tolerance", Rect(490.0f, 284.0f + 2.0f * tolerance, 12.0f, 30.0f),
         Rect(490.0f, 284.0f, 12.0f, 30.0f)},
        {"on a slope's diagonal, read at its right edge", Rect(636.0f, 282.0f, 12.0f, 30.0f),
         Rect(636.0f, 282.0f, 12.0f, 30.0f)},
        {"in a slope by the tolerance", Rect(636.0f, 282.0f + tolerance, 12.0f, 30.0f),
         Rect(636.0f, 282.0f + tolerance, 12.0f, 30.0f)},
        {"in a slope by twice the tolerance", Rect(636.0f, 282.0f + 2.0f * tolerance, 12.0f, 30.0f),
         Rect(636.0f, 282.0f, 12.0f, 30.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(physics->outOfGround(*of(probe), c.box), c.out);
    }
}

}  // namespace

namespace {

class PhysicsSpatialTest : public test::PhysicsRealm {
protected:
    // The keys of the cells the entity is filed under.
    static std::vector<int> cellsOf(const EntitySpatial& index, const boost::shared_ptr<Entity>& entity)
    {
        std::vector<int> keys;
        for (const auto& [key, entities] : index.getCells()) {
            if (entities.count(entity) > 0) {
                keys.push_back(key);
            }
        }
        return keys;
    }
};

TEST_F(PhysicsSpatialTest, BodiesAreFiledByTheirBodyAcrossTheSeam)
{
    // 8192 by 2048: two cell rows per column.
    PhysicsDefinition small;
    small.body = Rect(0.0f, 0.0f, 10.0f, 10.0f);
    auto edge = body(Vector(WIDTH - 5.0f, 100.0f), small);
    EXPECT_EQ(cellsOf(physics->getBodies(), edge), (std::vector<int>{0, 1, 14, 15}));
    EXPECT_TRUE(physics->getBodies().getInRect(Rect(1.0f, 100.0f, 2.0f, 2.0f)).count(edge) > 0);

    // No explicit body and an empty picture: nothing to file.
    PhysicsDefinition thin;
    thin.body = Rect(4.0f, 8.0f, 0.0f, 16.0f);
    auto unfiled = body(Vector(100.0f, 100.0f), thin);
    EXPECT_FALSE(physics->has(unfiled));

    realm->remove(edge);
    EXPECT_FALSE(physics->has(edge));
    EXPECT_TRUE(cellsOf(physics->getBodies(), edge).empty());
    auto plain = boost::make_shared<Entity>("plain", 77, nullptr);
    EXPECT_THROW(physics->getBodies().getNearby(plain), BasicException);
}

TEST_F(PhysicsSpatialTest, OnlyCollidersAreOfferedAsObstacles)
{
    PhysicsDefinition solid = box();
    solid.collision = collision::ALL;
    auto wall = body(Vector(100.0f, 100.0f), solid);
    auto ghost = body(Vector(300.0f, 100.0f));
    EXPECT_TRUE(physics->getColliders().has(wall));
    EXPECT_FALSE(physics->getColliders().has(ghost));
    EXPECT_TRUE(physics->getBodies().has(ghost));
}

}  // namespace
