/*
 * Runs the realm's placement handler from finding a position to dropping what is left of a placed
 * entity. The fixture writes small content files, builds a world from them and lays ground tiles
 * by hand. Tests then place prototypes through calculatePosition and createPlacement. Entities end
 * by losing a support tile, by damage or by destroyPlacement, and the outcome is read from the
 * realm's dropped entities. The order in the setup matters, because contents need their pictures
 * before their placements can be measured.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "terrain/TileKinds.h"
#include "vd/items/DroppedHandler.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/physics/PlacementComponent.h"
#include "vd/physics/PlacementSystem.h"
#include "vd/world/PlacementHandler.h"
#include "vd/world/RealmArea.h"
#include "world/WorldFixture.h"

namespace bp = boost::python;
using namespace vd;

namespace {

// A picture of the definition's size (attributes w and h), so that contents of these
// tests have a render component before their placement component.
class ShapeSystem : public Subsystem {
public:
    // Takes w and h from the Python definition that the Shape class in the content files makes. A
    // definition without them would raise a Python error here.
    void create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition) override
    {
        auto render = boost::make_shared<RenderComponent>();
        render->getSprite().setTextureRect(
            sf::IntRect(0, 0, bp::extract<int>(definition.attr("w")), bp::extract<int>(definition.attr("h"))));
        entity->addRender(render);
    }
};

// The head of the content files of these tests: a picture of a size and a floor axis on
// the item layer that may offer its top.
const char* const PRELUDE =
    "import vardo\n"
    "from vardo.component import (AxisType, ComponentDefinition, Placement, PlacementAxis, PlacementSupport,\n"
    "                             SupportType)\n"
    "from vardo.util import PixelRect\n"
    "from vardo.world.realm import Layer\n"
    "class Shape(ComponentDefinition):\n"
    "    def __init__(self, w, h):\n"
    "        super().__init__()\n"
    "        self.w, self.h = w, h\n"
    "    def getType(self):\n"
    "        return 'shape'\n"
    "def floor(w, h, top=False, dropped=''):\n"
    "    axis = PlacementAxis(AxisType.AXIS_FLOOR, PixelRect(0, 0, w, h), Layer.Item)\n"
    "    if top:\n"
    "        axis.addSupport(PlacementSupport(SupportType.SUPPORT_TOP))\n"
    "    made = Placement(axis, True, True)\n"
    "    made.dropped = dropped\n"
    "    return made\n";

// The tile id that the fixture registers as a plain kind and that put() writes unless told
// otherwise.
constexpr std::uint32_t DIRT = 7;

class PlacementRealmTest : public test::WorldFixture {
protected:
    // The steps depend on one another: content files are written before the world is created, the
    // shape system is registered before the prototypes are reloaded, and the tile kinds are added
    // before tiles are laid.
    void SetUp() override
    {
        WorldFixture::SetUp();
        // The contents differ in what they may leave behind. The lamp has no Item component and
        // names the apple instead; the ghost is an item but names a content that does not exist.
        // The table alone offers its top as a support.
        content("apple", "Shape(16, 16), vardo.component.Item(stack=10)");
        content("pouch", "vardo.component.Item(), vardo.component.Bag(capacity=3)");
        content("table", "Shape(32, 16), floor(32, 16, top=True), vardo.component.Item()");
        content("vase", "Shape(16, 16), floor(16, 16), vardo.component.Item()");
        content("chest", "Shape(32, 16), floor(32, 16), vardo.component.Item(), "
                         "vardo.component.Inventory(bags=['pouch', 'pouch'])");
        content("lamp", "Shape(16, 16), floor(16, 16, dropped='apple')");
        content("ghost", "Shape(16, 16), floor(16, 16, dropped='nothing'), vardo.component.Item()");
        world = World::create(game, "beta", TileVector(512, 256));
        game->registerSubsystem(boost::make_shared<ShapeSystem>(), "shape", "shape");
        // The prototypes were built before the pictures had a system.
        game->getEntityManager()->requestCid("shape", bp::object());
        // Reloading builds the prototypes again, this time with a render component of their size.
        // The pouch is left out because it has no Shape.
        for (const char* name : {"apple", "table", "vase", "chest", "lamp", "ghost"}) {
            game->getEntityManager()->reloadContentEntities(game->getContentStash()->get(name));
        }
        kinds.add(DIRT, test::TileKinds::plain(), "dirt");
        realm = world->realm;
        ground = realm->getLayers()->getTileLayer(LayerType::Ground);
        // Tiles find their kinds through their layer's tile system.
        ground->tileSystem = kinds.system;
        realm->getLayers()->getTileLayer(LayerType::Wall)->tileSystem = kinds.system;
        handler = realm->getPlacement();
    }

    // The components text is pasted into a Python list, so it must be a comma-separated list of
    // expressions that use the names from PRELUDE.
    void content(const std::string& name, const std::string& components)
    {
        mods.write("mods/stones/things/" + name + ".ce",
                   std::string(PRELUDE) + "class _Content:\n"
                                          "    name = '" + name + "'\n"
                                          "    components = [" + components + "]\n"
                                          "    _onCreate = None\n"
                                          "    _onDestroy = None\n"
                                          "vardo.game.entity.associate(_Content())\n");
    }

    // Writes the tile straight into storage, so no support event or tile_changed check runs.
    // Indexing creates the segment when it is absent, so an id of 0 is useful too: it makes loaded
    // air. The TileRef refers to the stored tile, so setting its id changes the layer.
    void put(int x, int y, std::uint32_t id = DIRT)
    {
        TilePosition position(x, y, realm->getRealmSize());
        TileRef tile = ground->tiles[position.segment][position.x][position.y];
        tile.id = id;
    }

    boost::shared_ptr<Entity> prototype(const std::string& name)
    {
        return game->getEntityManager()->getContentEntity(name);
    }

    // A new entity of the content placed where the point asks; empty when there is no room.
    boost::shared_ptr<Entity> place(const std::string& name, Vector point, bool flipped = false)
    {
        // The handler answers (0, 0) when nothing fits, so that point serves as the "no room"
        // value and is tested before anything is created.
        const Vector at = handler->calculatePosition(point, prototype(name));
        if (at.x == 0.0f && at.y == 0.0f) {
            return nullptr;
        }
        return handler->createPlacement(at, prototype(name), flipped);
    }

    std::size_t dropped() const { return realm->getDropped()->getDropped().size(); }

    // The contents of the dropped entities, by name.
    std::vector<std::string> droppedNames() const
    {
        // The names are sorted so that comparisons do not depend on the container's order.
        // Repeated names stay, so three dropped apples give three entries.
        std::vector<std::string> names;
        for (const auto& entry : realm->getDropped()->getDropped()) {
            names.push_back(entry.first->getContent()->getName());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A lambda carries no signature that Boost.Python can work out, so the return and argument
    // types are spelled out. The result can be listened with like a Python function taking one
    // entity.
    template <class Listener>
    static bp::object listener(Listener listen)
    {
        return bp::make_function(listen, bp::default_call_policies(),
                                 boost::mpl::vector<void, boost::shared_ptr<Entity>>());
    }

    // Declared first and so destroyed last, after the world and the layer that use its tile
    // system.
    test::TileKinds kinds;
    boost::shared_ptr<World> world;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<TileLayer> ground;
    boost::shared_ptr<PlacementHandler> handler;
};

TEST_F(PlacementRealmTest, PlacingAPrototypeMakesANewEntityWithItsPlacement)
{
    for (int x = 0; x < 20; ++x) {
        put(x, 3);
    }
    std::vector<boost::shared_ptr<Entity>> created;
    std::vector<boost::shared_ptr<Entity>> announced;
    // Both listeners write into local vectors by reference. The one on the game's placed_entity
    // event is cleared further down, before those vectors go out of scope.
    handler->onCreate.listen(listener([&](boost::shared_ptr<Entity> e) { created.push_back(e); }));
    (*game->getEvents())["placed_entity"].listen(listener([&](boost::shared_ptr<Entity> e) { announced.push_back(e); }));

    boost::shared_ptr<Entity> table = place("table", Vector(100, 40), true);
    ASSERT_TRUE(table);
    EXPECT_NE(table->getId(), 0u);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]->getId(), table->getId());
    // The game hears of the content's prototype, the way the placing was asked.
    ASSERT_EQ(announced.size(), 1u);
    // Id 0 marks the prototype, while the entity handed to onCreate carries the new entity's own
    // id.
    EXPECT_EQ(announced[0]->getId(), 0u);
    (*game->getEvents())["placed_entity"].clear();

    auto placement = table->getComponent<PlacementComponent>();
    // The ground row 3 starts at y 48, so a table 16 high stands at 32..48. Its 32 pixels are
    // centred on x 100 and cover 84..116, which touches columns 5, 6 and 7: three support tiles.
    EXPECT_EQ(placement->getArea(), Rect(84, 32, 32, 16));
    EXPECT_EQ(placement->getSupportTiles().size(), 3u);
    EXPECT_TRUE(table->getRender()->getFlipX());
    EXPECT_EQ(table->getPosition(), Vector(100, 40));
    EXPECT_TRUE(realm->getLayers()->getEntityLayer(LayerType::Item)->has(table));
}

TEST_F(PlacementRealmTest, ATableLosingItsLeftGroundTileFallsWithTheVaseOnIt)
{
    for (int x = 0; x < 20; ++x) {
        put(x, 3);
    }
    boost::shared_ptr<Entity> table = place("table", Vector(100, 40));
    ASSERT_TRUE(table);
    // The table's top is at y 32, so a vase asked for at (100, 20) rests on the table and records
    // its id as the support entity.
    boost::shared_ptr<Entity> vase = place("vase", Vector(100, 20));
    ASSERT_TRUE(vase);
    EXPECT_EQ(vase->getComponent<PlacementComponent>()->getSupportEntity(), table->getId());

    // Column 5 covers 80..96, under the table's left end at 84. Tiles 6 and 7 still hold, yet
    // losing one support tile is enough to bring the table down, and the vase follows because its
    // support entity is gone.
    EXPECT_TRUE(realm->getLayers()->setTile(LayerType::Ground, TilePosition(5, 3, realm->getRealmSize()), 0));
    EXPECT_TRUE(table->isDestroyed());
    EXPECT_TRUE(vase->isDestroyed());
    EXPECT_EQ(droppedNames(), (std::vector<std::string>{"table", "vase"}));
}

TEST_F(PlacementRealmTest, AnUnloadDestroysNothingAndDropsNothing)
{
    for (int x = 0; x < 20; ++x) {
        put(x, 3);
    }
    boost::shared_ptr<Entity> table = place("table", Vector(100, 40));
    boost::shared_ptr<Entity> vase = place("vase", Vector(100, 20));
    ASSERT_TRUE(table && vase);
    // With true the entity goes as in an unload, so the vase keeps standing though its support has
    // gone, and neither leaves a drop.
    table->destroy(true);
    EXPECT_FALSE(vase->isDestroyed());
    EXPECT_EQ(dropped(), 0u);
}

TEST_F(PlacementRealmTest, ThreeHitsOnAChestDropItAndEveryBagsContents)
{
    for (int x = 0; x < 20; ++x) {
        put(x, 3);
    }
    boost::shared_ptr<Entity> chest = place("chest", Vector(100, 40));
    ASSERT_TRUE(chest);
    auto inventory = chest->getComponent<InventoryComponent>();
    ASSERT_EQ(inventory->getBagCount(), 2u);
    boost::shared_ptr<Entity> apple = prototype("apple");
    // Three filled slots across two bags, with gaps between them, show that the walk covers both
    // bags and does not stop at an empty slot.
    inventory->getBag(0)->set(0, Item(apple, 4));
    inventory->getBag(0)->set(2, Item(apple, 1));
    inventory->getBag(1)->set(1, Item(apple, 7));

    std::vector<boost::shared_ptr<Entity>> results;
    // This event passes two entities, the destroyed one and its drop, so the one-argument
    // listener() helper does not fit.
    handler->onDestroy.listen(bp::make_function(
        [&](boost::shared_ptr<Entity>, boost::shared_ptr<Entity> result) { results.push_back(result); },
        bp::default_call_policies(),
        boost::mpl::vector<void, boost::shared_ptr<Entity>, boost::shared_ptr<Entity>>()));
    auto system = game->getSubsystem<PlacementSystem>();
    system->damage(chest);
    system->damage(chest);
    EXPECT_FALSE(chest->isDestroyed());
    // Two hits leave the chest standing; the third destroys it.
    system->damage(chest);
    EXPECT_TRUE(chest->isDestroyed());

    // The chest itself is the result; the three slots of both bags drop beside it.
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->getContent()->getName(), "chest");
    // The stacks of 4, 1 and 7 stay apart: three apple entities, although 4 and 1 would fit in one
    // stack of 10.
    EXPECT_EQ(droppedNames(), (std::vector<std::string>{"apple", "apple", "apple", "chest"}));
    for (std::uint32_t bag = 0; bag < 2; ++bag) {
        EXPECT_TRUE(inventory->getBag(bag)->isEmpty()) << bag;
    }
    // A second call cannot drop the contents again.
    handler->destroyPlacement(chest);
    // The repeated call drops the chest itself once more, 4 + 1 = 5, but no apples, because the
    // first call emptied the bags.
    EXPECT_EQ(dropped(), 5u);
}

TEST_F(PlacementRealmTest, TheDroppedContentStandsInForTheEntityAndAnUnknownOneIsReported)
{
    for (int x = 0; x < 20; ++x) {
        put(x, 3);
    }
    boost::shared_ptr<Entity> lamp = place("lamp", Vector(100, 40));
    boost::shared_ptr<Entity> ghost = place("ghost", Vector(200, 40));
    ASSERT_TRUE(lamp && ghost);
    // The capture starts before the ghost is destroyed, so the warning about its unknown drop is
    // caught.
    test::LogCapture log;
    boost::shared_ptr<Entity> apple = handler->destroyPlacement(lamp);
    ASSERT_TRUE(apple);
    EXPECT_EQ(apple->getContent()->getName(), "apple");
    // An unknown drop name falls back to the entity's own content, so the item is not lost.
    boost::shared_ptr<Entity> itself = handler->destroyPlacement(ghost);
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->getContent()->getName(), "ghost");
    ASSERT_EQ(log.find("drops the unknown content nothing").size(), 1u);
    EXPECT_EQ(log.find("drops the unknown content nothing").front().level, log4cplus::WARN_LOG_LEVEL);

    // A client leaves the drops to the host.
    network->reset();
    // Without the network object the handler no longer acts as host and returns nothing. This
    // comes last, since the drops above need the host.
    EXPECT_FALSE(handler->destroyPlacement(lamp));
}

TEST_F(PlacementRealmTest, FindSpacePlacesAHundredVasesOnGeneratedGround)
{
    // Hills of 256 x 64 tiles: a surface that rises and falls by steps, ground below it,
    // and floating ledges with air under them; loaded air beyond them, so a vase reaching
    // across the seam meets air, not an unloaded segment (which would end its support walk).
    for (int x = 0; x < 512; ++x) {
        // The surface row stays between 38 and 44. For x = 40 it is 40 + (6 % 5) - (2 % 3) = 40 +
        // 1 - 2 = 39. The ledges are the first 8 of each 40 columns in row 25.
        const int surface = 40 + ((x / 6) % 5) - ((x / 17) % 3);
        for (int y = 0; y < 64; ++y) {
            put(x, y, x < 256 && (y >= surface || (y == 25 && x % 40 < 8)) ? DIRT : 0);
        }
    }
    const RealmArea area(Rect(0, 0, 256 * 16, 64 * 16));
    boost::shared_ptr<Content> vase = game->getContentStash()->get("vase");
    // No axis of that type: no tile is visited.
    EXPECT_EQ(handler->findSpace(vase, area, PlacementAxisType::AXIS_CEILING), Vector(0, 0));

    std::vector<boost::shared_ptr<Entity>> vases;
    // Each vase is created before the next search, so findSpace has to avoid the ones already
    // standing.
    for (int i = 0; i < 100; ++i) {
        const Vector at = handler->findSpace(vase, area, PlacementAxisType::AXIS_FLOOR);
        ASSERT_NE(at.x, 0.0f) << i;
        ASSERT_NE(at.y, 0.0f) << i;
        vases.push_back(handler->createPlacement(at, prototype("vase"), false));
    }
    // Checks the finished layout as a whole: a vase must have support tiles, each of them solid
    // ground, and its area must not overlap that of a later vase. Starting j at i + 1 compares
    // each pair once.
    for (std::size_t i = 0; i < vases.size(); ++i) {
        auto placement = vases[i]->getComponent<PlacementComponent>();
        const Rect& mine = placement->getArea();
        ASSERT_FALSE(placement->getSupportTiles().empty()) << i << " at " << vases[i]->getPosition().x;
        for (const PixelVector& tile : placement->getSupportTiles()) {
            EXPECT_TRUE(ground->isSolid(ground->getTilePosition(Vector(tile.x, tile.y)))) << i;
        }
        for (std::size_t j = i + 1; j < vases.size(); ++j) {
            EXPECT_FALSE(mine.intersects(vases[j]->getComponent<PlacementComponent>()->getArea())) << i << " " << j;
        }
    }
}

}  // namespace
