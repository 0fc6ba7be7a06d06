/*
 * Checks what a tool hits when it is used at a point of a realm: a tile, an entity or nothing. The
 * fixture builds a small realm and a player; tests place tiles with `put` and entities with
 * `thing`, set position and reach with `stand`, then read the result of `harvest`. What is hit
 * depends on the tool's compatibility list, the distance, the layer aimed at and what lies in
 * front. The last test covers the player's reach and power, which script listeners may change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Components.h"
#include "support/Images.h"
#include "support/Python.h"
#include "terrain/TileKinds.h"
#include "vd/characters/Player.h"
#include "vd/characters/Stat.h"
#include "vd/characters/StatsComponent.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EventComponent.h"
#include "vd/items/ToolComponent.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"

namespace bp = boost::python;
using namespace vd;

namespace {

// A realm of 4096 by 1024 pixels with one tile kind, "dirt", and a player whose entity
// stands at the given place with a "reach" stat.
class ToolHarvestTest : public testing::Test {
protected:
    static constexpr std::uint32_t DIRT = 7;

    void SetUp() override
    {
        game = GameManager::get();
        game->registerCoreSubsystems();
        network.setupPassthrough();
        kinds.add(DIRT, test::TileKinds::plain(), "dirt");
        game->registerSubsystem(kinds.system, "tile", "tile");
        realm = Realm::create(game, 3, "Tools", RealmSize(PixelVector(4096, 1024)), nullptr, 10);
        layers = realm->getLayers();
        player = boost::make_shared<Player>();
        player->entity = boost::make_shared<Entity>("hero", ++nextId, nullptr);
        player->entity->addRender(boost::make_shared<RenderComponent>());
        StatsDefinition stats;
        // `stand` finds this stat by its name "reach" and sets it for each test.
        stats.stats.emplace_back("reach", "Reach", 0.0f, 100000.0f, false, true);
        player->entity->add(boost::make_shared<StatsComponent>(stats));
    }

    void TearDown() override { network.reset(); }

    // Writes the id straight into the layer's segment, so the tile is there at once; id 0 clears
    // the place again.
    void put(LayerType layer, int x, int y, std::uint32_t id = DIRT)
    {
        TilePosition position(x, y, realm->getRealmSize());
        // TileRef refers to the stored tile, so assigning to its field changes the layer and not a
        // copy.
        TileRef tile = layers->getTileLayer(layer)->tiles[position.segment][position.x][position.y];
        tile.id = id;
    }

    // The player at (x, y) with a stat "reach" of that value.
    void stand(float x, float y, float reach)
    {
        player->entity->setInitialPosition(Vector(x, y));
        player->entity->getComponent<StatsComponent>()->find("reach")->set(reach);
    }

    // A thing of the layer whose 16 by 16 picture at (x, y) is opaque in its left half;
    // "placement" or a "harvest" event makes it a target.
    boost::shared_ptr<Entity> thing(LayerType layer, float x, float y, bool placed, bool harvested)
    {
        // Made once and shared by every thing. For one at x = 160, columns 0 to 7 are opaque, so a
        // point at 165 hits it and one at 170 does not.
        static const boost::shared_ptr<Texture> half =
            test::makeTexture(test::makeImage(16, 16, [](unsigned column, unsigned) { return column < 8; }));
        auto made = boost::make_shared<Entity>("thing", ++nextId, nullptr);
        made->addRender(boost::make_shared<RenderComponent>(RenderDefinition(), half, half));
        if (placed) {
            made->add(boost::make_shared<test::ValueComponent>("placement", 22));
        }
        if (harvested) {
            // Indexing by name is enough to create the event; it needs no listener to make the
            // thing a target.
            auto events = boost::make_shared<EventComponent>(EventDefinition());
            (*events)["harvest"];
            made->add(events);
        }
        made->setInitialPosition(Vector(x, y));
        // Position and layer are set first, so the realm receives the thing already in its place.
        made->setLayer(static_cast<int>(layer));
        realm->add(made);
        return made;
    }

    // The list is given as Python source and evaluated, which lets a test write entries that are
    // not strings.
    boost::shared_ptr<ToolComponent> tool(const std::string& compatible, std::int32_t reach = 0)
    {
        ToolDefinition definition(0, reach, bp::list(bp::eval(bp::str(compatible))));
        return boost::make_shared<ToolComponent>(definition);
    }

    HarvestResult harvest(const boost::shared_ptr<ToolComponent>& used, float x, float y,
                          LayerType layer = LayerType::Ground)
    {
        return used->harvest(layers, player, Vector(x, y), layer);
    }

    boost::shared_ptr<GameManager> game;
    NetworkManager network;
    test::TileKinds kinds;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<LayerManager> layers;
    boost::shared_ptr<Player> player;
    static inline std::uint32_t nextId = 8000;
};

// Tile (10, 20) spans pixels 160..176 by 320..336; its centre is (168, 328).
constexpr float TILE_X = 165;
// The point lies inside the tile but off its centre, so a distance measured from the wrong one
// would differ. From (168, 228) the centre is exactly 100 away.
constexpr float TILE_Y = 330;

TEST_F(ToolHarvestTest, AnEmptyListHitsEveryTileButNoEntity)
{
    stand(168, 228, 200);
    put(LayerType::Ground, 10, 20);
    // In front, opaque at the point and marked as both kinds of target, yet passed over: an entity
    // has to be named by the list, and an empty list names none.
    thing(LayerType::Fore, 160, 325, true, true);
    const HarvestResult result = harvest(tool("[]"), TILE_X, TILE_Y);
    EXPECT_TRUE(result.found);
    EXPECT_FALSE(result.entity);
    EXPECT_FALSE(result.harvestCompatible || result.itemCompatible);
    EXPECT_EQ(result.layer, static_cast<std::int32_t>(LayerType::Ground));
    EXPECT_EQ(result.tile, TilePosition(10, 20, realm->getRealmSize()));
}

TEST_F(ToolHarvestTest, CompatibilityNamesIgnoreCaseAndPickTiles)
{
    stand(168, 228, 200);
    put(LayerType::Ground, 10, 20);
    struct Case {
        const char* compatible;
        bool harvest, item, found;
    };
    // The two flags come from the list alone, as no entity stands here. Names match whole:
    // 'harvests' sets no flag, and 'stone' does not pick dirt.
    const Case cases[] = {
        {"['HARVEST']", true, false, false}, {"['Item', 'stone']", false, true, false},
        {"['DiRt']", false, false, true},    {"['harvest', 'item', 'dirt']", true, true, true},
        {"['harvests']", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compatible);
        const HarvestResult result = harvest(tool(c.compatible), TILE_X, TILE_Y);
        EXPECT_EQ(result.harvestCompatible, c.harvest);
        EXPECT_EQ(result.itemCompatible, c.item);
        EXPECT_EQ(result.found, c.found);
        // An incompatible tile still names its layer.
        EXPECT_EQ(result.layer, static_cast<std::int32_t>(LayerType::Ground));
    }
}

TEST_F(ToolHarvestTest, AReachExactlyEqualIsWithinReach)
{
    put(LayerType::Ground, 10, 20);
    thing(LayerType::Fore, 1000, 500, false, true);
    // The tool adds 30 to the stat; tiles measure from the tile's centre, entities from the point.
    struct Case {
        float stat;
        bool tile, entity;
    };
    // Both distances are 100: 70 + 30 just reaches, 69.9 + 30 = 99.9 does not.
    for (const Case& c : {Case{70.0f, true, true}, Case{69.9f, false, false}}) {
        SCOPED_TRACE(c.stat);
        stand(168, 228, c.stat);
        const HarvestResult onTile = harvest(tool("['dirt']", 30), TILE_X, TILE_Y);
        EXPECT_EQ(onTile.found, c.tile);
        // Out of reach, the result names no layer, unlike a tile within reach that the list merely
        // leaves out.
        EXPECT_EQ(onTile.layer, static_cast<std::int32_t>(c.tile ? LayerType::Ground : LayerType::None));
        stand(1003, 405, c.stat);
        // The point is column 3, row 5 of the thing's picture, in the opaque half, so distance
        // alone decides.
        const HarvestResult onThing = harvest(tool("['harvest']", 30), 1003, 505);
        EXPECT_EQ(onThing.found, c.entity);
        EXPECT_EQ(static_cast<bool>(onThing.entity), c.entity);
    }
}

TEST_F(ToolHarvestTest, AWallCoveredByGroundIsNoTarget)
{
    stand(168, 228, 200);
    put(LayerType::Wall, 10, 20);
    put(LayerType::Ground, 10, 20);
    // Reach is ample and the empty list accepts every tile, so the ground in front is the only
    // obstacle; clearing it exposes the wall.
    EXPECT_FALSE(harvest(tool("[]"), TILE_X, TILE_Y, LayerType::Wall).found);
    put(LayerType::Ground, 10, 20, 0);
    const HarvestResult result = harvest(tool("[]"), TILE_X, TILE_Y, LayerType::Wall);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.layer, static_cast<std::int32_t>(LayerType::Wall));
}

TEST_F(ToolHarvestTest, FrontEntitiesWinAndPlacedOnesBehindTheGroundLose)
{
    stand(168, 228, 200);
    put(LayerType::Ground, 10, 20);
    auto placed = thing(LayerType::Item, 160, 325, true, false);
    // A placed thing behind a compatible ground tile: the tile wins; behind an
    // incompatible one, the thing.
    HarvestResult result = harvest(tool("['item', 'dirt']"), TILE_X, TILE_Y);
    EXPECT_TRUE(result.found);
    EXPECT_FALSE(result.entity);
    EXPECT_EQ(harvest(tool("['item']"), TILE_X, TILE_Y).entity, placed);
    // Where the picture is transparent, nothing but the tile is hit either.
    auto front = thing(LayerType::Fore, 160, 325, false, true);
    // 170 is column 10 of the picture, in the clear half, though still over the same tile.
    EXPECT_FALSE(harvest(tool("['harvest']"), 170, TILE_Y).entity);
    // The placed thing lies under this point as well, but the list names only 'harvest', which the
    // front one answers.
    result = harvest(tool("['harvest']"), TILE_X, TILE_Y);
    EXPECT_EQ(result.entity, front);
    // Aiming at the wall, no entity is a target.
    EXPECT_FALSE(harvest(tool("['harvest', 'item']"), TILE_X, TILE_Y, LayerType::Wall).found);
    // Without the ground tile the placed thing is reached.
    put(LayerType::Ground, 10, 20, 0);
    EXPECT_EQ(harvest(tool("['item']"), TILE_X, TILE_Y).entity, placed);
}

TEST_F(ToolHarvestTest, AnEntryThatIsNoStringIsAScriptError)
{
    stand(168, 228, 200);
    // The tile would match 'dirt', the first entry, but the bad entry after it still raises.
    EXPECT_THROW(harvest(tool("['dirt', 3]"), TILE_X, TILE_Y), bp::error_already_set);
    PyErr_Clear();
}

TEST_F(ToolHarvestTest, ReachAndPowerGoThroughTheEntityEvents)
{
    stand(0, 0, 2.9f);
    auto used = tool("[]", 3);
    used->power = 7;
    // Without an event component the plain values count: 2.9 from the stat and 3 from the tool
    // make 5.9, cut to 5.
    EXPECT_EQ(player->getToolReach(used), 5);
    EXPECT_EQ(player->getToolPower(used), 7);
    auto events = boost::make_shared<EventComponent>(EventDefinition());
    player->entity->add(events);
    // A listener reads `arg.start` and answers through `arg.final`, which replaces the value.
    bp::dict script = test::runScript("seen = []\n"
                                      "def lower(tool, arg):\n"
                                      "    seen.append((tool.reach, arg.start))\n"
                                      "    arg.final = -5\n"
                                      "def raise_(tool, arg):\n"
                                      "    arg.final = arg.start + 2.7\n");
    (*events)["tool_reach"].listen(script["raise_"]);
    (*events)["tool_power"].listen(script["lower"]);
    // The listener starts from the whole number 5, not 5.9: 5 + 2.7 = 7.7, cut to 7. From 5.9 it
    // would have been 8.
    EXPECT_EQ(player->getToolReach(used), 7);
    // The listener's -5 is raised to 0, so power does not go negative.
    EXPECT_EQ(player->getToolPower(used), 0);
    // The power listener got the tool itself, with its own reach of 3, and the unchanged power 7
    // as the start.
    EXPECT_EQ(bp::extract<std::string>(bp::str(script["seen"]))(), "[(3, 7)]");
}

}  // namespace
