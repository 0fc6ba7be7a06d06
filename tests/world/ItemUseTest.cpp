/*
 * Drives item use against a hosted world: a hero placing a mud tile and hitting one with a pick.
 * SetUp writes small content files and a picture, creates a world from them and equips the hero;
 * each test then lays supporting tiles by hand and acts in one of two ways. place() asks the item
 * code directly and returns its verdict, while use() builds the request a player would send and
 * leaves its results in the layers, the bag and the raised events. Python listeners record or veto
 * those events, and TearDown unhooks them before the game goes away.
 */
#include <gtest/gtest.h>

#include <SFML/Graphics/Image.hpp>

#include "support/LogCapture.h"
#include "vd/characters/Player.h"
#include "vd/characters/Stat.h"
#include "vd/characters/StatsComponent.h"
#include "vd/entity/Content.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/items/ToolbarComponent.h"
#include "vd/terrain/TileComponent.h"
#include "vd/world/ItemCommunication.h"
#include "world/WorldFixture.h"

using namespace vd;
namespace bp = boost::python;

namespace {

// A hero in a hosted world next to a patch of loaded terrain, with mud tiles, which go to
// the wall or the ground, in its bag and in toolbar entry 0.
class ItemUseTest : public vd::test::WorldFixture {
protected:
    // The order matters: content and picture are written before the world is created, the world
    // gives the layers, and the hero is equipped once its entity is in the realm.
    void SetUp() override
    {
        WorldFixture::SetUp();
        const std::string picture = "vardo.component.Render('mods/stones/tiles/mud.png')";
        // A content file is one Python expression, so the field is set through a tuple: setattr
        // gives None, and [1] picks the tile description itself. Durability 40 against the pick's
        // power of 25 is what makes a tile last one hit and break on the second.
        mods.content("stones/tiles/mud.ce", "mud",
                     "[" + picture + ", vardo.component.Item(stack=10),\n"
                     "     (lambda d: (setattr(d, 'dropped', 'mud'), d)[1])(\n"
                     "         vardo.component.Tile(layer=vardo.world.realm.Layer.WallAndGround, durability=40))]");
        mods.content("stones/things/pick.ce", "pick",
                     "[" + picture + ", vardo.component.Item(), vardo.component.Tool(power=25, reach=100)]");
        mods.content("stones/things/pouch.ce", "pouch", "[vardo.component.Item(), vardo.component.Bag(capacity=3)]");
        // The same tuple trick appends the pickup stat, because append returns None. Its value of
        // 64 is the placing reach that one test overrides.
        mods.content("stones/things/hero.ce", "hero",
                     "[" + picture + ", vardo.component.Inventory(bags=['']), vardo.component.Toolbar(),\n"
                     "     (lambda d: (d.stats.append(vardo.component.Stat('pickup', 'Pickup', 64, 1000, False, False)),"
                     " d)[1])(vardo.component.Stats())]");
        sf::Image image;
        image.create(16, 16, sf::Color(90, 60, 30));
        ASSERT_TRUE(image.saveToFile("mods/stones/tiles/mud.png"));
        world = World::create(game, "alpha", TileVector(256, 64));
        layers = world->realm->getLayers();
        ground = layers->getTileLayer(LayerType::Ground);
        wall = layers->getTileLayer(LayerType::Wall);
        target = TilePosition(20, 30, ground->getRealmSize());
        // The indexing is done for its side effect: it makes the target's segment exist in both
        // layers, so the tests work on loaded, empty terrain.
        ground->tiles[target.segment];
        wall->tiles[target.segment];

        mud = game->getContentStash()->get("mud")->getEntity();
        player = boost::make_shared<Player>();
        player->info.name = "Ann";
        player->entity = game->getEntityManager()->createEntity(game->getContentStash()->get("hero"));
        world->move(player->entity, world->realm, 7);
        // The target (20, 30) starts at pixel (320, 480), so the hero stands at (360, 488), 32
        // pixels right of the tile centre the tests aim at and within both the pickup of 64 and
        // the pick's reach of 100.
        player->entity->setPosition(toPixels(target) + Vector(40, 8));
        world->players.push_back(player);
        bp::object hero(player->entity);
        hero.attr("add")(bp::eval("__import__('vardo').component.CombatComponent")(
            bp::eval("__import__('vardo').component.Combat()")));
        auto inventory = player->entity->getComponent<InventoryComponent>();
        // The pouch must be in slot 0 before getBag(0) can be filled. Toolbar entries 0 and 1 then
        // mirror the bag's places 0 and 1.
        inventory->addBag(0, game->getContentStash()->get("pouch")->getEntity());
        inventory->getBag(0)->set(0, Item(mud, 5));
        player->entity->getComponent<ToolbarComponent>()->set(0, Tool::LEFT, ToolItem(Item(mud, 5)));
        pick = game->getContentStash()->get("pick")->getEntity();
        inventory->getBag(0)->set(1, Item(pick, 1));
        player->entity->getComponent<ToolbarComponent>()->set(1, Tool::LEFT, ToolItem(Item(pick, 1)));
    }

    // The listeners are removed while the game and its event table still exist, so the base
    // teardown comes last.
    void TearDown() override
    {
        for (const auto& [event, listener] : listeners) {
            (*game->getEvents())[event].remove(listener);
        }
        WorldFixture::TearDown();
    }

    // Keeps the arguments of every raise of a named event.
    bp::list record(const std::string& event)
    {
        bp::list seen;
        // The outer lambda binds the list into the inner one, since evaluated code cannot see C++
        // locals. The returned list is the same Python object, so it grows with later raises:
        // seen[i][j] is argument j of raise i.
        bp::object listener = bp::eval("lambda seen: (lambda *args: seen.append(args))")(seen);
        (*game->getEvents())[event].listen(listener);
        listeners.emplace_back(event, listener);
        return seen;
    }

    static Vector toPixels(const TilePosition& position)
    {
        const TileVector at = position.getWorld();
        return Vector(static_cast<float>(at.x) * 16.0f, static_cast<float>(at.y) * 16.0f);
    }

    Vector centre() const { return toPixels(target) + Vector(8, 8); }

    std::uint32_t mudId() const { return mud->getComponent<TileComponent>()->getTileId(); }

    bool place(LayerType layer)
    {
        return world->getItemCommunication()->placeItem(player, mud, layers, layer, centre());
    }

    // Entry 0 is the mud and entry 1 the pick. The fields are written in the order the handler
    // reads them, and the timer is reset so that uses made back to back do not wait on each other.
    void use(bool wallFlag, std::uint16_t entry = 0)
    {
        player->useTimer.reset(0);
        DataStream request;
        request.writeUint16(entry);
        request.writeVector(centre());
        request.writeUint8(0);
        request.writeBool(wallFlag);
        request.writeBool(false);
        world->getItemCommunication()->handleUse(player->networkId, request);
    }

    boost::shared_ptr<World> world;
    boost::shared_ptr<LayerManager> layers;
    boost::shared_ptr<TileLayer> ground;
    boost::shared_ptr<TileLayer> wall;
    TilePosition target;
    boost::shared_ptr<Entity> mud;
    boost::shared_ptr<Player> player;
    boost::shared_ptr<Entity> pick;
    std::vector<std::pair<std::string, bp::object>> listeners;
};

}  // namespace

TEST_F(ItemUseTest, ATileNeedsSupportAndTheWallMayLeanOnTheGround)
{
    EXPECT_FALSE(place(LayerType::Ground));
    EXPECT_FALSE(place(LayerType::Wall));
    // A ground neighbour supports ground but not wall. The wall is still refused after the ground
    // was accepted, so place() does not fill the target; setTile does, and then the wall can lean
    // on it.
    ground->setTile(target.getNeighbor(-1, 0), mudId());
    EXPECT_TRUE(place(LayerType::Ground));
    EXPECT_FALSE(place(LayerType::Wall));
    ground->setTile(target, mudId());
    EXPECT_TRUE(place(LayerType::Wall));
    // Filled and not replaceable.
    EXPECT_FALSE(place(LayerType::Ground));
}

TEST_F(ItemUseTest, TheReachIsThePickupStatAndItsEdgeIsOutside)
{
    // The neighbour gives support, so distance alone decides the result. A pickup equal to the
    // distance is refused, half a pixel more is accepted.
    ground->setTile(target.getNeighbor(-1, 0), mudId());
    boost::shared_ptr<Stat> pickup = player->entity->getComponent<StatsComponent>()->find("pickup");
    const float distance = layers->distanceFromTile(player->entity, centre());
    pickup->set(distance);
    EXPECT_FALSE(place(LayerType::Ground));
    pickup->set(distance + 0.5f);
    EXPECT_TRUE(place(LayerType::Ground));
}

TEST_F(ItemUseTest, AWallAndGroundTileFollowsTheWallFlag)
{
    // Both layers get a neighbour of their own, so either could take the tile and the flag alone
    // chooses. The wall goes first, while the ground at the target is still empty; two placements
    // take the bag from 5 to 3.
    ground->setTile(target.getNeighbor(-1, 0), mudId());
    wall->setTile(target.getNeighbor(-1, 0), mudId());
    use(true);
    EXPECT_EQ(wall->getTile(target), mudId());
    EXPECT_TRUE(ground->isEmpty(target));
    use(false);
    EXPECT_EQ(ground->getTile(target), mudId());
    EXPECT_EQ(player->entity->getComponent<InventoryComponent>()->getBag(0)->get(0).quantity, 3u);
}

TEST_F(ItemUseTest, APickHitsATileUnlessVetoedAndBreaksItWithItsDrop)
{
    ground->setTile(target, mudId());
    bp::list hits = record("hit_tile");
    bp::list gathered = record("gather_tile");
    // The listener vetoes by writing to the shared argument object; its return value is just None.
    bp::object veto = bp::eval("lambda player, tile, position, arg: setattr(arg, 'final', False)");
    (*game->getEvents())["can_hit_tile"].listen(veto);
    listeners.emplace_back("can_hit_tile", veto);
    use(false, 1);
    EXPECT_EQ(bp::len(hits), 0);
    EXPECT_EQ(ground->getTile(target), mudId());
    (*game->getEvents())["can_hit_tile"].remove(veto);

    // The vetoed use did no damage: this hit takes 40 to 15 and is not the breaking one, while the
    // next takes the remaining 15. Had the veto let damage through, the tile would break here.
    use(false, 1);
    ASSERT_EQ(bp::len(hits), 1);
    EXPECT_FALSE(bp::extract<bool>(hits[0][5])());
    EXPECT_EQ(ground->getTile(target), mudId());
    use(false, 1);
    ASSERT_EQ(bp::len(hits), 2);
    EXPECT_TRUE(bp::extract<bool>(hits[1][5])());
    EXPECT_TRUE(ground->isEmpty(target));
    ASSERT_EQ(bp::len(gathered), 1);
    boost::shared_ptr<Entity> dropped = bp::extract<boost::shared_ptr<Entity>>(gathered[0][2])();
    const Vector corner = toPixels(target);
    // The drop appears at most 3 pixels right of the tile's left edge, here x from 320 to 323.
    EXPECT_TRUE(dropped->getPosition().x >= corner.x && dropped->getPosition().x <= corner.x + 3);
    // The pick is a tool, not a tile: it stays.
    EXPECT_EQ(player->entity->getComponent<InventoryComponent>()->getBag(0)->get(1).quantity, 1u);
}
