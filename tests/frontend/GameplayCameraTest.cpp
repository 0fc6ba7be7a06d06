#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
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

// The scene's view made small, and put back after the test.
class SmallViewFixture : public ItemActionsFixture {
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

class GameplayCameraTest : public SmallViewFixture, public testing::WithParamInterface<CameraCase> {};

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

namespace {

// The camera moves between the frame the player saw and the use: after a walk, in the
// frame of the press; following a fall, while the button stays down on a still pointer.
// Every use names the point aimed at in the frame seen, and only its tile changes.
struct AimCase {
    const char* name;
    std::uint16_t entry;
    Vector aim;
    Vector walked;
    Vector fallen;
    TileVector changed;
    TileVector spared;
};

void PrintTo(const AimCase& c, std::ostream* out)
{
    *out << c.name;
}

class GameplayAimTest : public SmallViewFixture, public testing::WithParamInterface<AimCase> {};

// Past the dead zone by 16 pixels walking, by 18 falling: a tile's worth of view.
const AimCase AIMS[] = {
    {"DigAfterAWalk", 1, tileCentre(21, 40), {64, 0}, {0, 0}, {21, 40}, {22, 40}},
    {"PlaceAfterAWalk", 0, ABOVE_FLOOR, {64, 0}, {0, 0}, {22, 39}, {23, 39}},
    {"DigFollowingAFall", 1, tileCentre(21, 40), {0, 0}, {0, 70}, {21, 40}, {21, 41}},
};

}  // namespace

TEST_P(GameplayAimTest, TheUseActsOnTheTileUnderTheCursorAsDrawn)
{
    const AimCase& c = GetParam();
    auto body = boost::make_shared<StandingBody>();
    // Where the player stands, so that the tiles are within its reach.
    body->center = Vector(20 * TILE + 16, 38 * TILE + 24);
    prepare = [body](Entity& entity) { entity.add(body); };
    play(c.aim);
    ground->setTile(TilePosition(21, 41, realm->getRealmSize()), mudId());
    auto tileAt = [this](TileVector at) { return ground->getTile(TilePosition(at.x, at.y, realm->getRealmSize())); };
    const std::uint32_t before = tileAt(c.changed);
    const std::uint32_t spared = tileAt(c.spared);
    toolbar()->setSelected(c.entry);

    body->center += c.walked;
    button(sf::Mouse::Left, true);
    frames(3);
    body->center += c.fallen;
    frames(4);
    button(sf::Mouse::Left, false);
    frames(2);

    ASSERT_FALSE(sent.empty());
    for (const Sent& use : sent) {
        EXPECT_EQ(use.body, useBody(c.entry, c.aim, 0, 0, 0)) << "frame " << use.frame;
    }
    EXPECT_NE(tileAt(c.changed), before);
    EXPECT_EQ(tileAt(c.spared), spared);
}

INSTANTIATE_TEST_SUITE_P(Aim, GameplayAimTest, testing::ValuesIn(AIMS),
                         [](const testing::TestParamInfo<AimCase>& info) { return std::string(info.param.name); });
