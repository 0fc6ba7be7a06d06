#include <gtest/gtest.h>

#include <string>

#include <boost/make_shared.hpp>
#include <SFML/Graphics/View.hpp>

#include "frontend/ItemActionsFixture.h"
#include "vd/physics/PhysicsComponent.h"

using namespace vd;
using namespace vd::test;

namespace {

// A body whose centre the test moves by hand.
class StandingBody : public PhysicsComponent {
public:
    Vector getCenter() const override { return center; }
    Rect getBody() const override { return Rect(8.0f, 4.0f, 16.0f, 40.0f); }

    Vector center;
};

// The player's body starts somewhere and moves before one more frame; the realm's layers
// and the scene's own view move as the camera did. The realm is 4096 x 1024 pixels, seen
// through a 400 x 300 view; the dead zone reaches 48 pixels either way from the centre.
struct CameraCase {
    const char* name;
    Vector start;
    Vector centre;
    Vector moved;
    Vector movement;
};

void PrintTo(const CameraCase& c, std::ostream* out)
{
    *out << c.name;
}

class GameplayCameraTest : public ItemActionsFixture, public testing::WithParamInterface<CameraCase> {
protected:
    void SetUp() override
    {
        ItemActionsFixture::SetUp();
        view = game->getRenderSystem()->getView();
        previous = *view;
        view->setSize(400, 300);
    }
    void TearDown() override
    {
        *view = previous;
        ItemActionsFixture::TearDown();
    }

    boost::shared_ptr<sf::View> view;
    sf::View previous;
};

const CameraCase CASES[] = {
    {"InsideTheDeadZone", {1000, 600}, {1000, 600}, {1040, 600}, {0, 0}},
    {"TenPastTheDeadZone", {1000, 600}, {1000, 600}, {1058, 600}, {10, 0}},
    // A body high up is seen with the view's top edge at the realm's top.
    {"ClampedAtTheTop", {1000, 100}, {1000, 150}, {1000, 40}, {0, 0}},
    // Across the seam the view jumps a realm's width back, keeping the body's coordinates.
    {"AcrossTheSeam", {4090, 600}, {4090, 600}, {4, 600}, {-4096, 0}},
};

}  // namespace

TEST_P(GameplayCameraTest, TheViewsOfTheRealmAndTheSceneFollowThePlayer)
{
    const CameraCase& c = GetParam();
    auto body = boost::make_shared<StandingBody>();
    body->center = c.start;
    prepare = [body](Entity& entity) { entity.add(body); };
    const sf::View& layers = realm->getAutomata()->getView();

    play(IN_THE_AIR);
    EXPECT_EQ(gameplay().getView().getCenter(), sf::Vector2f(c.centre.x, c.centre.y));
    const sf::Vector2f scene = gameplay().getView().getCenter();
    const sf::Vector2f seen = layers.getCenter();

    body->center = c.moved;
    frames(1);
    EXPECT_EQ(layers.getCenter(), seen + sf::Vector2f(c.movement.x, c.movement.y));
    EXPECT_EQ(gameplay().getView().getCenter(), scene + sf::Vector2f(c.movement.x, c.movement.y));
}

INSTANTIATE_TEST_SUITE_P(Camera, GameplayCameraTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<CameraCase>& info) { return std::string(info.param.name); });
