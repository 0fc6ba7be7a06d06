#include "vd/world/PlacementHandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <boost/make_shared.hpp>

#include "physics/PhysicsRealm.h"
#include "vd/physics/PlacementComponent.h"
#include "vd/terrain/EntityLayer.h"

using namespace vd;

namespace {

using T = PlacementAxisType;

class PlacementHandlerTest : public test::PhysicsRealm {
protected:
    static constexpr std::uint32_t LOOSE = 8;
    static constexpr std::uint32_t PLANKS = 9;

    void SetUp() override
    {
        PhysicsRealm::SetUp();
        TileDefinition loose = test::TileKinds::plain();
        loose.support = false;
        kinds.add(LOOSE, loose, "sand");
        kinds.add(PLANKS, test::TileKinds::plain(false), "planks");
        handler = realm->getPlacement();
        wall = realm->getLayers()->getTileLayer(LayerType::Wall);
    }

    static PlacementAxis axis(T type, int width, int height, PlacementSupportList supports = {})
    {
        PlacementAxis made(type, PixelRect(0, 0, width, height), LayerType::Item);
        made.supports = std::move(supports);
        return made;
    }

    // An entity with a picture of the size and the axes, not yet in the realm.
    boost::shared_ptr<Entity> thing(int width, int height, const PlacementAxisList& axes)
    {
        auto made = boost::make_shared<Entity>("thing", ++nextId, nullptr);
        auto render = boost::make_shared<RenderComponent>();
        render->getSprite().setTextureRect(sf::IntRect(0, 0, width, height));
        made->addRender(render);
        PlacementDefinition definition;
        definition.axes = axes;
        made->add(boost::make_shared<PlacementComponent>(definition, made));
        return made;
    }

    // Places the entity where the point asks, as the host does for an item use.
    Vector place(const boost::shared_ptr<Entity>& entity, Vector point)
    {
        const Vector at = handler->calculatePosition(point, entity);
        if (at.x != 0.0f || at.y != 0.0f) {
            handler->createPlacement(at, entity, false);
        }
        return at;
    }

    void putWall(int x, int y, std::uint32_t id = PLANKS)
    {
        TilePosition position(x, y, realm->getRealmSize());
        TileRef tile = wall->tiles[position.segment][position.x][position.y];
        tile.id = id;
    }

    static boost::shared_ptr<PlacementComponent> placementOf(const boost::shared_ptr<Entity>& entity)
    {
        return entity->getComponent<PlacementComponent>();
    }

    boost::shared_ptr<PlacementHandler> handler;
    boost::shared_ptr<TileLayer> wall;
};

TEST_F(PlacementHandlerTest, AFloorAxisStandsOnTheGroundBelowThePointWithinItsHeight)
{
    floor(0, 20, 3);
    auto table = thing(32, 16, {axis(T::AXIS_FLOOR, 32, 16)});
    auto component = placementOf(table);

    // Distance 8 to the ground: the table stands on row 3, centred on the point.
    EXPECT_EQ(handler->calculatePosition(Vector(100, 40), table), Vector(84 + 16, 32 + 8));
    EXPECT_EQ(component->getAxis().axis, T::AXIS_FLOOR);
    EXPECT_EQ(component->getArea(), Rect(84, 32, 32, 16));
    EXPECT_EQ(component->getSupportTiles(),
              (std::vector<PixelVector>{PixelVector(80, 48), PixelVector(96, 48), PixelVector(112, 48)}));

    // A lap to the side the same tiles hold it, recorded where they lie; many laps off,
    // the point is taken back into the realm.
    EXPECT_EQ(handler->calculatePosition(Vector(100 + WIDTH, 40), table), Vector(WIDTH + 84 + 16, 32 + 8));
    EXPECT_EQ(component->getSupportTiles().front(), PixelVector(80, 48));
    EXPECT_EQ(handler->calculatePosition(Vector(100 + 5 * WIDTH, 40), table), Vector(84 + 16, 32 + 8));

    struct Case {
        Vector point;
        const char* why;
    };
    for (const Case& c : {Case{Vector(100, 28), "the empty row 2 puts the ground 20 pixels away"},
                          Case{Vector(100, 50), "the point lies inside a solid tile"},
                          Case{Vector(std::numeric_limits<float>::quiet_NaN(), 40), "not a number"},
                          Case{Vector(std::numeric_limits<float>::infinity(), 40), "infinite"}}) {
        EXPECT_EQ(handler->calculatePosition(c.point, table), Vector(0, 0)) << c.why;
    }
    // The support tiles of a calculation that found nothing are not kept.
    EXPECT_TRUE(component->getSupportTiles().empty());
}

TEST_F(PlacementHandlerTest, APointMustLieOnTheRealmsRows)
{
    // Ground under the top row and a ceiling over the bottom row.
    floor(0, 20, 1);
    floor(0, 20, HEIGHT / 16 - 2);
    auto lamp = thing(16, 16, {axis(T::AXIS_FLOOR, 16, 16), axis(T::AXIS_CEILING, 16, 16)});
    struct Case {
        float y;
        bool placed;
    };
    for (const Case& c : {Case{-0.5f, false}, Case{0.0f, true}, Case{HEIGHT - 1.0f, true}, Case{HEIGHT, false}}) {
        const Vector at = handler->calculatePosition(Vector(100, c.y), lamp);
        EXPECT_EQ(at != Vector(0, 0), c.placed) << c.y;
    }
}

TEST_F(PlacementHandlerTest, AWallAxisBesideARightWallHangsOnTheRight)
{
    for (int y = 0; y < 20; ++y) {
        put(10, y);
    }
    auto torch = thing(16, 48, {axis(T::AXIS_WALL, 16, 48)});
    auto component = placementOf(torch);
    EXPECT_EQ(handler->calculatePosition(Vector(150, 100), torch), Vector(144 + 8, 76 + 24));
    EXPECT_EQ(component->getAxis().axis, T::AXIS_RIGHT);
    EXPECT_EQ(component->getSupportTiles(), (std::vector<PixelVector>{PixelVector(160, 64), PixelVector(160, 80),
                                                                      PixelVector(160, 96), PixelVector(160, 112)}));
}

TEST_F(PlacementHandlerTest, AtEqualDistancesTheEarlierAxisIsTriedFirst)
{
    // The point is 16 pixels from the ground below and from the ceiling above.
    floor(0, 20, 5);
    floor(0, 20, 2);
    struct Case {
        PlacementAxisList axes;
        T chosen;
        float y;
    };
    for (const Case& c : {Case{{axis(T::AXIS_FLOOR, 32, 16), axis(T::AXIS_CEILING, 32, 16)}, T::AXIS_FLOOR, 64 + 8},
                          Case{{axis(T::AXIS_CEILING, 32, 16), axis(T::AXIS_FLOOR, 32, 16)}, T::AXIS_CEILING,
                               48 + 8}}) {
        auto shelf = thing(32, 16, c.axes);
        EXPECT_EQ(handler->calculatePosition(Vector(100, 64), shelf), Vector(84 + 16, c.y));
        EXPECT_EQ(placementOf(shelf)->getAxis().axis, c.chosen);
    }
}

TEST_F(PlacementHandlerTest, AGapAtOrAfterTheAnchorMovesTheRectangleBack)
{
    // Column 7 is missing: the table's right part would stand over it.
    floor(0, 6, 3);
    auto table = thing(32, 16, {axis(T::AXIS_FLOOR, 32, 16)});
    EXPECT_EQ(handler->calculatePosition(Vector(100, 40), table), Vector(79 + 16, 32 + 8));
    EXPECT_EQ(placementOf(table)->getArea(), Rect(79, 32, 32, 16));
    EXPECT_EQ(placementOf(table)->getSupportTiles(),
              (std::vector<PixelVector>{PixelVector(64, 48), PixelVector(80, 48), PixelVector(96, 48)}));
}

TEST_F(PlacementHandlerTest, TileSupportNeedsSupportingSolidTilesUnderTheWholeStretch)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::uint32_t>> row3;
        Vector answer;
    };
    // The anchor is column 6; the walk covers columns 5 to 7.
    const std::vector<Case> cases = {
        // A gap before the anchor moves the table forward onto columns 6 to 8.
        {"gap before", {{5, 0}, {6, DIRT}, {7, DIRT}, {8, DIRT}}, Vector(96 + 16, 40)},
        // Moved forward, the far side is walked again: column 8 is missing too.
        {"gap before and beyond", {{5, 0}, {6, DIRT}, {7, DIRT}, {8, 0}}, Vector(0, 0)},
        {"gaps on both sides", {{4, 0}, {5, 0}, {6, DIRT}, {7, 0}}, Vector(0, 0)},
        {"a solid tile that gives no support", {{5, DIRT}, {6, DIRT}, {7, LOOSE}, {8, DIRT}, {4, 0}},
         Vector(0, 0)},
    };
    for (const Case& c : cases) {
        floor(0, 20, 3);
        for (auto [x, id] : c.row3) {
            put(x, 3, id);
        }
        auto table = thing(32, 16, {axis(T::AXIS_FLOOR, 32, 16)});
        EXPECT_EQ(handler->calculatePosition(Vector(100, 40), table), c.answer) << c.name;
    }
}

TEST_F(PlacementHandlerTest, ObstaclesMoveTheRectangleOnceAndBlockInTheAnchorsColumn)
{
    floor(0, 30, 6);
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> solid;
        Vector answer;
        Vector point = Vector(100, 90);
    };
    // A 48 x 32 bench on row 6 under the point (100, 90): anchor column 6, rectangle
    // x 76 to 124 over rows 4 and 5.
    const std::vector<Case> cases = {
        {"free", {}, Vector(76 + 24, 64 + 16)},
        {"a block to the right ends the bench where it begins", {{7, 4}}, Vector(64 + 24, 64 + 16)},
        {"a block to the left starts the bench where it ends", {{4, 4}}, Vector(80 + 24, 64 + 16)},
        {"a block in the anchor's column", {{6, 4}}, Vector(0, 0)},
        {"blocks on both sides", {{4, 4}, {7, 4}}, Vector(0, 0)},
        // Moved away from the first, the bench meets the second: one retry only.
        {"a block after the move", {{5, 4}, {8, 4}}, Vector(0, 0), Vector(104, 90)},
    };
    for (const Case& c : cases) {
        auto bench = thing(48, 32, {axis(T::AXIS_FLOOR, 48, 32)});
        for (auto [x, y] : c.solid) {
            put(x, y);
        }
        EXPECT_EQ(handler->calculatePosition(c.point, bench), c.answer) << c.name;
        for (auto [x, y] : c.solid) {
            put(x, y, 0);
        }
    }
}

TEST_F(PlacementHandlerTest, AVaseStandsOnATableThatOffersItsTop)
{
    floor(0, 20, 3);
    auto table = thing(32, 16,
                       {axis(T::AXIS_FLOOR, 32, 16, {PlacementSupport(PlacementSupportType::SUPPORT_TOP,
                                                                      PixelVector(0, 32))})});
    ASSERT_NE(place(table, Vector(100, 40)), Vector(0, 0));
    auto vase = thing(16, 16, {axis(T::AXIS_FLOOR, 16, 16)});
    EXPECT_EQ(handler->calculatePosition(Vector(100, 20), vase), Vector(92 + 8, 16 + 8));
    EXPECT_EQ(placementOf(vase)->getSupportEntity(), table->getId());
    EXPECT_TRUE(placementOf(vase)->getSupportTiles().empty());

    // Off the table's edge the vase moves back onto it.
    EXPECT_EQ(handler->calculatePosition(Vector(114, 20), vase), Vector(100 + 8, 16 + 8));
    // A point on the table itself gives no support and blocks.
    EXPECT_EQ(handler->calculatePosition(Vector(100, 36), vase), Vector(0, 0));

    // A support just as wide as the axis's range holds it, a pixel narrower does not.
    // The table's top lies at y 32, within a tray's height of the point.
    auto tray = thing(32, 8, {axis(T::AXIS_FLOOR, 32, 8)});
    EXPECT_EQ(handler->calculatePosition(Vector(100, 28), tray), Vector(84 + 16, 24 + 4));
    EXPECT_EQ(placementOf(tray)->getSupportEntity(), table->getId());
    auto board = thing(33, 8, {axis(T::AXIS_FLOOR, 33, 8)});
    EXPECT_EQ(handler->calculatePosition(Vector(100, 28), board), Vector(0, 0));
    EXPECT_EQ(placementOf(board)->getSupportEntity(), 0u);
}

TEST_F(PlacementHandlerTest, APaintingHangsOnSupportingWallOnly)
{
    for (int x = 0; x < 10; ++x) {
        for (int y = 0; y < 10; ++y) {
            putWall(x, y);
        }
    }
    auto painting = thing(32, 32, {axis(T::AXIS_BACKWALL, 32, 32)});
    EXPECT_EQ(handler->calculatePosition(Vector(72, 72), painting), Vector(56 + 16, 56 + 16));
    EXPECT_EQ(placementOf(painting)->getAxis().axis, T::AXIS_BACKWALL);
    EXPECT_EQ(placementOf(painting)->getSupportTiles().size(), 9u);

    // A wall tile that gives no support under the painting refuses it.
    putWall(3, 3, LOOSE);
    EXPECT_EQ(handler->calculatePosition(Vector(72, 72), painting), Vector(0, 0));
    // No wall under the point: no candidate at all.
    EXPECT_EQ(handler->calculatePosition(Vector(200, 72), painting), Vector(0, 0));
}

TEST_F(PlacementHandlerTest, SupportTilesOfAPlacedEntityAreKeptUnlessItAllowsTheirRemoval)
{
    floor(0, 20, 3);
    boost::shared_ptr<LayerManager> layers = realm->getLayers();
    for (bool allow : {false, true}) {
        auto table = thing(32, 16, {axis(T::AXIS_FLOOR, 32, 16)});
        placementOf(table)->setAllowSupportRemoval(allow);
        ASSERT_NE(place(table, Vector(100, 40)), Vector(0, 0));
        // Forcing does not override the placed entity.
        EXPECT_EQ(layers->setTile(LayerType::Ground, at(5, 3), 0, true), allow);
        EXPECT_EQ(layers->canChangeTile(LayerType::Ground, at(6, 3), 0), allow);
        // A tile beside the supports is no concern of the table's.
        EXPECT_TRUE(layers->canChangeTile(LayerType::Ground, at(8, 3), 0));
        EXPECT_EQ(table->isDestroyed(), allow) << allow;
        table->destroy();
        floor(0, 20, 3);
    }
}

TEST_F(PlacementHandlerTest, AnEmptiedSupportTileBringsDownTheStack)
{
    floor(0, 20, 3);
    PlacementSupportList top = {PlacementSupport(PlacementSupportType::SUPPORT_TOP, PixelVector(0, 32))};
    auto table = thing(32, 16, {axis(T::AXIS_FLOOR, 32, 16, top)});
    placementOf(table)->setAllowSupportRemoval(true);
    ASSERT_NE(place(table, Vector(100, 40)), Vector(0, 0));
    auto vase = thing(16, 16, {axis(T::AXIS_FLOOR, 16, 16)});
    ASSERT_NE(place(vase, Vector(100, 20)), Vector(0, 0));
    auto neighbour = thing(16, 16, {axis(T::AXIS_FLOOR, 16, 16)});
    ASSERT_NE(place(neighbour, Vector(200, 40)), Vector(0, 0));
    std::vector<boost::shared_ptr<Entity>> removed;
    handler->onDestroy.listen(boost::python::make_function(
        [&](const boost::shared_ptr<Entity>& entity, boost::python::object) { removed.push_back(entity); },
        boost::python::default_call_policies(),
        boost::mpl::vector<void, const boost::shared_ptr<Entity>&, boost::python::object>()));

    // A wall tile behind is not watched, nor a tile set to something else.
    wall->setTile(at(5, 3), 0);
    ground->setTile(at(5, 3), DIRT);
    EXPECT_FALSE(table->isDestroyed());

    ground->setTile(at(5, 3), 0);
    EXPECT_TRUE(table->isDestroyed());
    EXPECT_TRUE(vase->isDestroyed());
    EXPECT_FALSE(neighbour->isDestroyed());
    // What stood on the table went first.
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0], vase);
    EXPECT_EQ(removed[1], table);
    EXPECT_FALSE(realm->getLayers()->getEntityLayer(LayerType::Item)->has(table));
}

TEST_F(PlacementHandlerTest, AnUnloadDestroysNothingElse)
{
    floor(0, 20, 3);
    PlacementSupportList top = {PlacementSupport(PlacementSupportType::SUPPORT_TOP, PixelVector(0, 32))};
    auto table = thing(32, 16, {axis(T::AXIS_FLOOR, 32, 16, top)});
    ASSERT_NE(place(table, Vector(100, 40)), Vector(0, 0));
    auto vase = thing(16, 16, {axis(T::AXIS_FLOOR, 16, 16)});
    ASSERT_NE(place(vase, Vector(100, 20)), Vector(0, 0));
    EXPECT_TRUE(handler->has(table));
    table->destroy(true);
    EXPECT_FALSE(vase->isDestroyed());
    EXPECT_FALSE(handler->has(table));

    // Taken out of the realm, an entity is no longer watched.
    handler->remove(vase);
    EXPECT_FALSE(handler->has(vase));
}

TEST_F(PlacementHandlerTest, ThePlacedEntityJoinsItsAxisLayerAndTheFlipFollowsTheAxis)
{
    floor(0, 20, 3);
    for (int y = 0; y < 3; ++y) {
        put(10, y);
    }
    struct Case {
        PlacementAxis axis;
        Vector point;
        bool flipped;
    };
    PlacementAxis back = axis(T::AXIS_FLOOR, 16, 16);
    back.layer = LayerType::Back;
    for (const Case& c : {Case{back, Vector(40, 40), true}, Case{axis(T::AXIS_LEFT, 16, 16), Vector(180, 20), false}}) {
        auto thingy = thing(16, 16, {c.axis});
        const Vector at = handler->calculatePosition(c.point, thingy);
        ASSERT_NE(at, Vector(0, 0));
        EXPECT_EQ(handler->createPlacement(at, thingy, true), thingy);
        EXPECT_EQ(thingy->getRender()->getFlipX(), c.flipped);
        EXPECT_EQ(thingy->layer(), static_cast<int>(c.axis.layer));
        EXPECT_TRUE(realm->getLayers()->getEntityLayer(c.axis.layer)->has(thingy));
        EXPECT_EQ(thingy->getPosition(), at);
    }
    auto bare = boost::make_shared<Entity>("bare", ++nextId, nullptr);
    EXPECT_THROW(handler->createPlacement(Vector(1, 1), bare, false), BasicException);
    EXPECT_THROW(handler->destroyPlacement(bare), BasicException);
}

}  // namespace
