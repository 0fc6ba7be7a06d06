#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <SFML/Graphics/View.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/RealmSize.h"
#include "vd/frontend/Camera.h"
#include "vd/physics/PhysicsComponent.h"

using vd::Vector;

namespace {

// A body whose centre the test moves by hand.
class StandingBody : public vd::PhysicsComponent {
public:
    vd::Vector getCenter() const override { return center; }
    vd::Rect getBody() const override { return body; }

    vd::Vector center;
    vd::Rect body{8.0f, 4.0f, 16.0f, 40.0f};
};

// A 1000 x 2000 pixel realm seen through an 800 x 600 view; the dead zone is the
// margin (56, 56) less the body's offset (8, 4): x within 48 and y within 52 of the centre.
struct Rig {
    Rig()
    {
        entity->add(body);
    }

    // Follows the body from a start point, then moves it and runs one frame.
    Vector frame(Vector start, Vector moved)
    {
        body->center = start;
        camera.follow(entity, view, Vector(56.0f, 56.0f), realm);
        body->center = moved;
        camera.update(16, realm);
        return camera.getMovement();
    }

    vd::RealmSize realm{vd::PixelVector(1000, 2000)};
    boost::shared_ptr<StandingBody> body = boost::make_shared<StandingBody>();
    boost::shared_ptr<vd::Entity> entity = boost::make_shared<vd::Entity>("player", 1, nullptr);
    boost::shared_ptr<sf::View> view = boost::make_shared<sf::View>(sf::Vector2f(0, 0), sf::Vector2f(800, 600));
    vd::Camera camera;
};

struct FrameCase {
    const char* name;
    Vector start;
    Vector moved;
    Vector movement;
};

class CameraFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(CameraFrame, MovesTheViewByTheOverflowOfTheDeadZone)
{
    const FrameCase& c = GetParam();
    Rig rig;
    sf::Vector2f before = [&] {
        rig.body->center = c.start;
        rig.camera.follow(rig.entity, rig.view, Vector(56.0f, 56.0f), rig.realm);
        return rig.view->getCenter();
    }();
    rig.body->center = c.moved;
    rig.camera.update(16, rig.realm);

    EXPECT_FLOAT_EQ(rig.camera.getMovement().x, c.movement.x);
    EXPECT_FLOAT_EQ(rig.camera.getMovement().y, c.movement.y);
    EXPECT_FLOAT_EQ(rig.view->getCenter().x, before.x + c.movement.x);
    EXPECT_FLOAT_EQ(rig.view->getCenter().y, before.y + c.movement.y);
}

INSTANTIATE_TEST_SUITE_P(Camera, CameraFrame, testing::Values(
    FrameCase{"StillInside", {500, 1000}, {500, 1000}, {0, 0}},
    FrameCase{"OnTheRightEdge", {500, 1000}, {548, 1000}, {0, 0}},
    FrameCase{"TenPastTheRightEdge", {500, 1000}, {558, 1000}, {10, 0}},
    FrameCase{"TenPastTheLeftEdge", {500, 1000}, {442, 1000}, {-10, 0}},
    FrameCase{"TenBelowTheDeadZone", {500, 1000}, {500, 1062}, {0, 10}},
    FrameCase{"TenAboveTheDeadZone", {500, 1000}, {500, 938}, {0, -10}},
    // Rising past the dead zone at the realm's top: the view's top edge stays at 0.
    FrameCase{"ClampedAtTheTop", {500, 300}, {500, 100}, {0, 0}},
    FrameCase{"StoppedAtTheTop", {500, 320}, {500, 200}, {0, -20}},
    // Falling past it at the bottom: the view's bottom edge stays at the realm's height.
    FrameCase{"ClampedAtTheBottom", {500, 1700}, {500, 1900}, {0, 0}},
    FrameCase{"StoppedAtTheBottom", {500, 1680}, {500, 1800}, {0, 20}},
    // Across the seam the view jumps a whole realm width to keep the target's coordinates.
    FrameCase{"AcrossTheRightSeam", {999, 1000}, {0, 1000}, {-1000, 0}},
    FrameCase{"AcrossTheLeftSeam", {0, 1000}, {999, 1000}, {1000, 0}},
    // Half a realm away is still this side of the seam.
    FrameCase{"HalfARealmAway", {0, 1000}, {500, 1000}, {452, 0}},
    FrameCase{"JustOverHalfARealmAway", {0, 1000}, {501, 1000}, {549, 0}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

struct FollowCase {
    const char* name;
    Vector center;
    Vector position;
};

class CameraFollow : public testing::TestWithParam<FollowCase> {};

TEST_P(CameraFollow, CentresTheViewInsideTheRealmVertically)
{
    const FollowCase& c = GetParam();
    Rig rig;
    rig.body->center = c.center;
    rig.camera.follow(rig.entity, rig.view, Vector(56.0f, 56.0f), rig.realm);
    EXPECT_FLOAT_EQ(rig.camera.getPosition().x, c.position.x);
    EXPECT_FLOAT_EQ(rig.camera.getPosition().y, c.position.y);
    EXPECT_FLOAT_EQ(rig.view->getCenter().x, c.position.x);
    EXPECT_FLOAT_EQ(rig.view->getCenter().y, c.position.y);
}

INSTANTIATE_TEST_SUITE_P(Camera, CameraFollow, testing::Values(
    FollowCase{"Middle", {640, 1000}, {640, 1000}},
    FollowCase{"AtTheTopEdge", {10, 300}, {10, 300}},
    FollowCase{"AboveTheTopEdge", {10, 299}, {10, 300}},
    FollowCase{"AtTheBottomEdge", {10, 1700}, {10, 1700}},
    FollowCase{"BelowTheBottomEdge", {10, 1701}, {10, 1700}},
    // Never clamped horizontally: the realm wraps.
    FollowCase{"PastTheRightEdge", {1200, 1000}, {1200, 1000}}),
    [](const testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

TEST(CameraTest, AStandingTargetNeverMovesTheView)
{
    Rig rig;
    rig.frame(Vector(500, 1000), Vector(520, 1010));
    for (int i = 0; i < 3; ++i) {
        rig.camera.update(16, rig.realm);
        EXPECT_EQ(rig.camera.getMovement(), Vector(0, 0));
    }
    EXPECT_EQ(rig.camera.getPosition(), Vector(520, 1010));
}

TEST(CameraTest, AfterCrossingTheSeamTheTargetKeepsItsOwnCoordinates)
{
    Rig rig;
    rig.frame(Vector(999, 1000), Vector(0, 1000));
    EXPECT_EQ(rig.camera.getPosition(), Vector(1000, 1000));
    // The view now sits at the target's own side: walking on needs no further jump.
    rig.body->center = Vector(20, 1000);
    rig.camera.update(16, rig.realm);
    EXPECT_EQ(rig.camera.getMovement(), Vector(0, 0));
    EXPECT_EQ(rig.camera.getPosition(), Vector(20, 1000));
}

TEST(CameraTest, WithoutABodyNothingMoves)
{
    vd::RealmSize realm(vd::PixelVector(1000, 2000));
    auto entity = boost::make_shared<vd::Entity>("ghost", 2, nullptr);
    auto view = boost::make_shared<sf::View>(sf::Vector2f(5, 5), sf::Vector2f(800, 600));
    vd::Camera camera;
    camera.follow(entity, view, Vector(56.0f, 56.0f), realm);
    camera.update(16, realm);
    EXPECT_EQ(camera.getMovement(), Vector(0, 0));
    EXPECT_EQ(view->getCenter(), sf::Vector2f(5, 5));
}

}  // namespace
