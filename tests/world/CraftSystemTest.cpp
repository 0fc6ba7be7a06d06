/*
 * Tests how crafting finds inventories and services around a player, and how recipes written in
 * content scripts arrive as components. The fixture writes small content files, creates a world
 * that runs them, and keeps one player whose reach is 100 pixels. The range tests place entities
 * at exact distances from that player and ask the system which inventories or services it finds on
 * the given layers. The recipe tests make entities from the same content files and read back the
 * component their script built. The log is captured before the world is created, because the
 * content files write their messages at that moment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <log4cplus/loglevel.h>

#include "support/Images.h"
#include "support/LogCapture.h"
#include "util/Set.h"
#include "vd/characters/Stat.h"
#include "vd/characters/StatsComponent.h"
#include "vd/entity/Content.h"
#include "vd/foundation/Exception.h"
#include "vd/items/CraftComponent.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/SurfaceComponent.h"
#include "vd/world/CraftSystem.h"
#include "world/WorldFixture.h"

namespace bp = boost::python;
using namespace vd;
using vd::test::LogCapture;

namespace {

// A real world of 4096 pixels' width whose contents are a chest, two surfaces offering
// "forge", a player and recipes.
class CraftSystemTest : public vd::test::WorldFixture {
protected:
    // Content files are written first, as creating the world runs them; the player is placed last,
    // as it needs the realm. Its position of x 50, y 300 is the point from which the range tests
    // work out their distances.
    void SetUp() override
    {
        WorldFixture::SetUp();
        mods.content("stones/things/chest.ce", "chest", "[vardo.component.Inventory()]");
        // The workbench has both a surface and an inventory, so one entity can offer services and
        // hold items.
        mods.content("stones/things/workbench.ce", "workbench",
                     "[vardo.component.Surface(['saw', 'forge']), vardo.component.Inventory()]");
        // The service is named twice on purpose: a surface that repeats itself must still yield it
        // once.
        mods.content("stones/things/anvil.ce", "anvil", "[vardo.component.Surface(services=['forge', 'forge'])]");
        // The hero content carries no stats. Its reach comes only from withReach, which lets a
        // test make a player that lacks it.
        mods.content("stones/things/hero.ce", "hero", "[vardo.component.Inventory()]");
        // A recipe that never calls result, for the test of the default result.
        mods.content("stones/things/plank.ce", "plank", "[vardo.component.Craft('wood', level=2)]");
        // Written as a whole script because the recipe is built by calls on the component. The
        // order of those calls matters: three materials are appended and then one is inserted, and
        // the recipe test expects that one at the front.
        mods.write("mods/stones/things/pick.ce",
                   "import vardo\n"
                   "craft = vardo.component.Craft(category='tools', serviceRequired='forge')\n"
                   "craft.material('rock', 1)\n"
                   "craft.material('nothing', 7)\n"
                   "craft.material('plank', 2)\n"
                   "craft.insertMaterial('stones:chest', 3)\n"
                   "craft.result([{'item': '', 'quantity': 3}, {'item': 'rock', 'quantity': 1}], 1)\n"
                   "craft.result(5, 2)\n"
                   "craft.onCraft = lambda *args: None\n"
                   "class _Content:\n"
                   "    name = 'pick'\n"
                   "    components = [craft]\n"
                   "    _onCreate = None\n"
                   "    _onDestroy = None\n"
                   "vardo.game.entity.associate(_Content())\n");
        // Must stand before World::create. Started later, the capture would miss the message about
        // the unknown material, which is logged while the content files run.
        log = std::make_unique<LogCapture>();
        world = World::create(game, "alpha", TileVector(256, 64));
        realm = world->realm;
        system = game->getSubsystem<CraftSystem>();
        ASSERT_TRUE(system);
        player = place("hero", LayerType::Active, Vector(50, 300));
        withReach(player, 100);
    }

    // The references held here are dropped before the base fixture tears down, so that they do not
    // keep the player, realm and world alive past it.
    void TearDown() override
    {
        player.reset();
        realm.reset();
        world.reset();
        log.reset();
        WorldFixture::TearDown();
    }

    // The entity belongs to no realm yet; place adds it to one, while tests that only need
    // components or a player without stats use it as it is.
    boost::shared_ptr<Entity> make(const std::string& content)
    {
        return game->getEntityManager()->createEntity(game->getContentStash()->get(content));
    }

    // An entity of the content whose centre is the position: a 2 x 2 picture about its middle.
    boost::shared_ptr<Entity> place(const std::string& content, LayerType layer, Vector position)
    {
        // Built on the first call and then shared by every placed entity, in later tests too.
        static const boost::shared_ptr<Texture> square =
            test::makeTexture(test::makeImage(2, 2, [](unsigned, unsigned) { return true; }));
        boost::shared_ptr<Entity> made = make(content);
        auto render = boost::make_shared<RenderComponent>(RenderDefinition(), square, square);
        render->setOrigin(1, 1);
        made->addRender(render);
        made->setLayer(static_cast<int>(layer));
        made->setPosition(position);
        // Added last, so the entity enters the realm with its picture, layer and position already
        // set.
        realm->add(made);
        return made;
    }

    // Call it once for an entity that has no stats yet: it adds a whole stats component holding
    // just the reach.
    static void withReach(const boost::shared_ptr<Entity>& entity, float reach)
    {
        auto stats = boost::make_shared<StatsComponent>();
        stats->add(boost::make_shared<Stat>("reach", "Reach", reach, 1000, false, false));
        entity->add(stats);
    }

    // Builds the Python list that the system's calls take. The items are enum values; the test of
    // refused layers also passes a plain number in a list of its own.
    bp::list layers(std::initializer_list<LayerType> types)
    {
        bp::list list;
        for (LayerType type : types) {
            list.append(type);
        }
        return list;
    }

    // Searches from the fixture's player and returns the owner of each inventory found, so tests
    // can compare entities. Order and repeats are kept, which the test of a layer listed twice
    // relies on.
    std::vector<boost::shared_ptr<Entity>> inventoriesOn(std::initializer_list<LayerType> types)
    {
        bp::list found = system->getAvailableInventories(realm->getLayers(), layers(types), player);
        std::vector<boost::shared_ptr<Entity>> owners;
        for (bp::ssize_t i = 0; i < bp::len(found); ++i) {
            boost::shared_ptr<InventoryComponent> inventory = bp::extract<boost::shared_ptr<InventoryComponent>>(found[i]);
            owners.push_back(inventory->getParent());
        }
        return owners;
    }

    // Compares pointers, so another chest of the same content does not count as a match.
    static bool contains(const std::vector<boost::shared_ptr<Entity>>& entities, const boost::shared_ptr<Entity>& one)
    {
        return std::count(entities.begin(), entities.end(), one) > 0;
    }

    // The script error the call raised, as "type: value", and none pending afterwards.
    template <class Call>
    static std::string scriptError(Call call)
    {
        // Only Python errors are caught. A C++ exception passes through, which is why the test of
        // the layer None uses EXPECT_THROW instead.
        try {
            call();
        } catch (const bp::error_already_set&) {
            PyObject *type, *value, *traceback;
            // Fetching clears the pending error and hands over ownership of the three references.
            // Normalizing then makes the value a real exception object, whose text can be read.
            PyErr_Fetch(&type, &value, &traceback);
            PyErr_NormalizeException(&type, &value, &traceback);
            // The handles take over the references to type and value; the traceback is not needed
            // and may be null, hence xdecref.
            bp::object error{bp::handle<>(type)};
            bp::object argument{bp::handle<>(bp::allow_null(value))};
            bp::xdecref(traceback);
            // Python prints a KeyError's argument in quotes and a ValueError's message plainly, so
            // a missing reach reads KeyError: 'reach'.
            return bp::extract<std::string>(error.attr("__name__"))() + ": " +
                   bp::extract<std::string>(bp::str(argument))();
        }
        return "no error";
    }

    boost::shared_ptr<World> world;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<CraftSystem> system;
    boost::shared_ptr<Entity> player;
    // From before the world was made, which ran the content files.
    std::unique_ptr<LogCapture> log;
};

}  // namespace

TEST_F(CraftSystemTest, InventoriesWithinReachCountTheEdgeAcrossTheSeam)
{
    // The player stands 50 pixels right of the seam of a 4096-pixel realm.
    boost::shared_ptr<Entity> atReach = place("chest", LayerType::Item, Vector(4046, 300));
    // From x 4045 the way across the seam is 51 + 50 = 101 pixels, one too many; from 4046 it is
    // 50 + 50 = 100, exactly the reach.
    boost::shared_ptr<Entity> beyond = place("chest", LayerType::Item, Vector(4045, 300));
    boost::shared_ptr<Entity> below = place("chest", LayerType::Item, Vector(50, 400));
    // Straight down, 401 - 300 = 101 is out of reach, while 400 gives 100 and counts.
    boost::shared_ptr<Entity> under = place("chest", LayerType::Item, Vector(50, 401));
    std::vector<boost::shared_ptr<Entity>> found = inventoriesOn({LayerType::Item});
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(contains(found, atReach));
    EXPECT_TRUE(contains(found, below));
    EXPECT_FALSE(contains(found, beyond));
    EXPECT_FALSE(contains(found, under));
    // Only the listed layers count; a layer listed twice lists its inventories twice, and
    // the player's own layer lists its own inventory.
    EXPECT_TRUE(inventoriesOn({LayerType::Back}).empty());
    // Two chests are within reach and the layer is searched twice: 2 x 2 = 4.
    EXPECT_EQ(inventoriesOn({LayerType::Item, LayerType::Item}).size(), 4u);
    EXPECT_EQ(inventoriesOn({LayerType::Active}), std::vector<boost::shared_ptr<Entity>>{player});
    EXPECT_TRUE(inventoriesOn({}).empty());
}

TEST_F(CraftSystemTest, ServicesOfSurfacesWithinReachComeOnceAndSorted)
{
    // 70 pixels away, so its saw and forge both count.
    place("workbench", LayerType::Item, Vector(120, 300));
    // Across the seam: 6 + 50 = 56 pixels, within reach.
    place("anvil", LayerType::Back, Vector(4090, 300));
    // 151 - 50 = 101 pixels, just out of reach, so on this layer only the anvil across the seam
    // can supply the forge.
    place("anvil", LayerType::Back, Vector(151, 300));
    util::Set<std::string> services =
        system->getAvailableServices(realm->getLayers(), layers({LayerType::Item, LayerType::Back}), player);
    // Comparing as vectors checks order and repeats as well: forge is offered by the workbench and
    // twice by the anvil, yet appears once, ahead of saw.
    EXPECT_EQ(std::vector<std::string>(services.begin(), services.end()), (std::vector<std::string>{"forge", "saw"}));
    EXPECT_TRUE(system->getAvailableServices(realm->getLayers(), layers({LayerType::Back}), player).count("forge"));
    EXPECT_TRUE(system->getAvailableServices(realm->getLayers(), layers({}), player).empty());
    // A surface's own additions count at once.
    place("anvil", LayerType::Fore, Vector(60, 300))->getComponent<SurfaceComponent>()->addService("smelt");
    EXPECT_TRUE(system->getAvailableServices(realm->getLayers(), layers({LayerType::Fore}), player).count("smelt"));
}

TEST_F(CraftSystemTest, AReachOfZeroFindsOnlyWhatStandsOnThePlayer)
{
    // Changes the stat the player already has, so the search must read the current value.
    player->getComponent<StatsComponent>()->find("reach")->set(0);
    boost::shared_ptr<Entity> on = place("chest", LayerType::Item, Vector(50, 300));
    // One pixel off in either direction is already too far, while a distance of 0 still counts as
    // within a reach of 0.
    place("chest", LayerType::Item, Vector(51, 300));
    place("chest", LayerType::Item, Vector(50, 299));
    EXPECT_EQ(inventoriesOn({LayerType::Item}), std::vector<boost::shared_ptr<Entity>>{on});
    EXPECT_EQ(inventoriesOn({LayerType::Active}), std::vector<boost::shared_ptr<Entity>>{player});
}

TEST_F(CraftSystemTest, APlayerWithoutReachRaisesKeyErrorAndGainsNoStat)
{
    place("chest", LayerType::Item, Vector(50, 300));
    // Made but not placed, and without withReach: it has an inventory and no stats component.
    boost::shared_ptr<Entity> bare = make("hero");
    auto list = layers({LayerType::Item});
    EXPECT_EQ(scriptError([&] { system->getAvailableInventories(realm->getLayers(), list, bare); }),
              "KeyError: 'reach'");
    // The second way to lack a reach: the stats component exists but holds no such stat. The error
    // must be the same.
    auto stats = boost::make_shared<StatsComponent>();
    bare->add(stats);
    EXPECT_EQ(scriptError([&] { system->getAvailableServices(realm->getLayers(), list, bare); }), "KeyError: 'reach'");
    // Asking for the missing stat must not create it as a side effect.
    EXPECT_FALSE(stats->has("reach"));
    // With no layers no reach is needed.
    EXPECT_EQ(scriptError([&] { system->getAvailableServices(realm->getLayers(), layers({}), bare); }), "no error");
    // A number that names a tile layer, or none, is refused.
    bp::list ground;
    // A plain number instead of the enum value, which must be refused in the same way. The player
    // has a reach here, so the error can only come from the layer.
    ground.append(static_cast<int>(LayerType::Ground));
    EXPECT_EQ(scriptError([&] { system->getAvailableInventories(realm->getLayers(), ground, player); }),
              "ValueError: Layer 8 is no entity layer");
    EXPECT_EQ(scriptError([&] { system->getAvailableInventories(realm->getLayers(), layers({LayerType::BG1}), player); }),
              "ValueError: Layer 3 is no entity layer");
    EXPECT_THROW(system->getAvailableInventories(realm->getLayers(), layers({LayerType::None}), player),
                 BasicException);
}

TEST_F(CraftSystemTest, EntitiesOfOneContentShareOneCraftComponent)
{
    // Two entities of one content, to show that the component belongs to the content and is not
    // copied for each entity.
    boost::shared_ptr<Entity> first = make("pick");
    boost::shared_ptr<Entity> second = make("pick");
    boost::shared_ptr<Content> pick = game->getContentStash()->get("pick");
    boost::shared_ptr<CraftComponent> craft = first->getComponent<CraftComponent>();
    ASSERT_TRUE(craft);
    EXPECT_EQ(second->getComponent<CraftComponent>(), craft);
    EXPECT_EQ(pick->getEntity()->getComponent<CraftComponent>(), craft);
    // The system registers recipes by content id, and what it holds is the very object the
    // entities share.
    EXPECT_EQ(system->getComponents().get(pick->getId()), craft);
    // A change a script makes through one entity is seen through the other.
    bp::object(first->get(std::string("craft"))).attr("level") = 9;
    EXPECT_EQ(bp::extract<std::uint32_t>(bp::object(second->get(std::string("craft"))).attr("level"))(), 9u);
    // The registration's clear forgets them; the entities keep theirs.
    system->clear();
    EXPECT_TRUE(system->getComponents().empty());
    EXPECT_EQ(first->getComponent<CraftComponent>(), craft);
}

TEST_F(CraftSystemTest, RecipesKeepTheirOrdersResultsAndUnknownMaterials)
{
    // The expected values below all follow from the script that SetUp writes for pick.
    boost::shared_ptr<Entity> made = make("pick");
    boost::shared_ptr<CraftComponent> craft = made->getComponent<CraftComponent>();
    ASSERT_TRUE(craft);
    EXPECT_EQ(craft->category, "tools");
    EXPECT_EQ(craft->serviceRequired, "forge");
    EXPECT_EQ(craft->onCraft.size(), 1u);
    auto stash = game->getContentStash();
    auto entities = game->getEntityManager();

    // insertMaterial went before the three that material appended in order.
    ASSERT_EQ(craft->materials.size(), 4u);
    // The script appends rock 1, nothing 7 and plank 2, then inserts chest 3 in front, giving 3,
    // 1, 7, 2.
    const std::vector<std::uint32_t> quantities{3, 1, 7, 2};
    for (std::size_t i = 0; i < quantities.size(); ++i) {
        EXPECT_EQ(craft->materials[i].quantity, quantities[i]) << i;
    }
    // The script names this material as stones:chest, with its mod in front, and it resolves to
    // the same content as plain chest.
    EXPECT_EQ(craft->materials[0].content, stash->get("chest"));
    EXPECT_EQ(craft->materials[0].entity, entities->getContentEntity(stash->get("chest")));
    EXPECT_EQ(craft->materials[1].entity, stash->get("rock")->getEntity());
    // The unknown one is logged by the stash and kept without content or entity.
    EXPECT_FALSE(craft->materials[2].content);
    EXPECT_FALSE(craft->materials[2].entity);
    EXPECT_EQ(craft->materials[3].entity, stash->get("plank")->getEntity());

    // The list form: an empty "item" is the crafted content itself, held by the entity
    // the component was made for, the content's prototype.
    ASSERT_EQ(craft->results.size(), 2u);
    // Results keep the order of the script's calls; the second argument of result is the quality,
    // here 1.
    const CraftResult& mixed = craft->results[0];
    EXPECT_EQ(mixed.quality, 1);
    ASSERT_EQ(mixed.items.size(), 2u);
    EXPECT_EQ(mixed.items[0].content, stash->get("pick"));
    EXPECT_EQ(mixed.items[0].entity, stash->get("pick")->getEntity());
    EXPECT_EQ(mixed.items[0].quantity, 3u);
    EXPECT_EQ(mixed.items[1].content, stash->get("rock"));
    EXPECT_EQ(mixed.items[1].entity, stash->get("rock")->getEntity());
    EXPECT_EQ(craft->results[1].quality, 2);
    ASSERT_EQ(craft->results[1].items.size(), 1u);
    EXPECT_EQ(craft->results[1].items[0].content, stash->get("pick"));
    // The number form: result(5, 2) means five of the crafted content itself at quality 2.
    EXPECT_EQ(craft->results[1].items[0].quantity, 5u);
}

TEST_F(CraftSystemTest, ARecipeWithoutResultsCraftsOneOfItself)
{
    boost::shared_ptr<Content> plank = game->getContentStash()->get("plank");
    boost::shared_ptr<CraftComponent> craft = make("plank")->getComponent<CraftComponent>();
    ASSERT_TRUE(craft);
    EXPECT_EQ(craft->level, 2u);
    EXPECT_TRUE(craft->isResearchable);
    EXPECT_EQ(craft->onCraft.size(), 0u);
    // The script never called result, so the component supplies one itself: quality 0, with a
    // single plank.
    ASSERT_EQ(craft->results.size(), 1u);
    EXPECT_EQ(craft->results[0].quality, 0);
    ASSERT_EQ(craft->results[0].items.size(), 1u);
    const Item& item = craft->results[0].items[0];
    EXPECT_EQ(item.content, plank);
    EXPECT_EQ(item.entity, plank->getEntity());
    EXPECT_EQ(item.quantity, 1u);
}

TEST_F(CraftSystemTest, UnknownMaterialsAreLoggedAtInfo)
{
    // The test does nothing of its own first: the message dates from SetUp, when the world ran the
    // content files. One record is expected, as only pick names an unknown material, and does so
    // once.
    std::vector<vd::test::LogRecord> found = log->find("Could not find content: nothing");
    ASSERT_EQ(found.size(), 1u) << testing::PrintToString(log->messages());
    EXPECT_EQ(found[0].message, "Could not find content: nothing");
    EXPECT_EQ(found[0].level, log4cplus::INFO_LOG_LEVEL);
}
