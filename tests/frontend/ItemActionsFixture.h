/*
 * Sets up a hosted world with content written for the purpose, so that tests can play the gameplay
 * scene and look at the item messages it sends. SetUp() builds the world, the floor and the
 * recording handlers; a test then calls play() to add the local player and start the scene, and
 * drives it with aim(), button(), frames() and the held keys. Messages pass through the recorder
 * on their way to the host's real handler, so a test can check both the bytes and their effect.
 * The byte helpers build the bodies to compare with.
 */
#pragma once
// A hosted world played by the gameplay scene, for the tests of the player's item actions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Window/Event.hpp>
#include <SFML/Window/Keyboard.hpp>
#include <SFML/Window/Mouse.hpp>

#include "frontend/GameplayUiStub.h"
#include "support/LogCapture.h"
#include "vd/characters/CombatComponent.h"
#include "vd/characters/Player.h"
#include "vd/characters/Skill.h"
#include "vd/characters/Talent.h"
#include "vd/entity/Content.h"
#include "vd/frontend/Gameplay.h"
#include "vd/frontend/InputDevices.h"
#include "vd/items/DroppedHandler.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/items/ToolbarComponent.h"
#include "vd/network/Server.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/world/ItemCommunication.h"
#include "vd/world/PlacementHandler.h"
#include "world/WorldFixture.h"

namespace vd::test {

namespace bp = boost::python;

// Keys the test holds down; everything else of the devices is released.
class HeldKeys : public DeviceState {
public:
    bool isKeyPressed(int key) const override { return held.count(key) > 0; }
    std::set<int> held;
};

// An item message as the host's handler got it: its id and the bytes after the id.
struct Sent {
    std::uint8_t id;
    std::vector<std::uint8_t> body;
    // The value of the fixture's frame counter on arrival, which lets a test measure how many
    // frames lie between two messages.
    int frame;
};

inline void appendFloat(std::vector<std::uint8_t>& bytes, float value)
{
    // Copies the bytes as they lie in memory, without swapping, so the expected body matches only
    // what was written in the same machine order.
    std::uint8_t raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// ITEM_USE after its id: the entry big-endian, the target's floats in machine order, then
// side, wall flag and flip.
inline std::vector<std::uint8_t> useBody(std::uint16_t entry, Vector target, std::uint8_t side, std::uint8_t wall,
                                         std::uint8_t flip)
{
    // High byte first: entry 0x0102 becomes 1, 2. The whole body is 13 bytes long: 2 for the
    // entry, 8 for the target and 3 for the flags.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(entry >> 8), static_cast<std::uint8_t>(entry & 0xFF)};
    appendFloat(bytes, target.x);
    appendFloat(bytes, target.y);
    bytes.insert(bytes.end(), {side, wall, flip});
    return bytes;
}

// Just the target, 8 bytes; unlike a use, an interaction carries no toolbar entry.
inline std::vector<std::uint8_t> interactBody(Vector target)
{
    std::vector<std::uint8_t> bytes;
    appendFloat(bytes, target.x);
    appendFloat(bytes, target.y);
    return bytes;
}

constexpr int TILE = 16;

inline Vector tileCentre(int x, int y)
{
    // Half a tile is added to the tile's corner: tile (22, 39) gives (360, 632).
    return Vector(static_cast<float>(x * TILE + 8), static_cast<float>(y * TILE + 8));
}

// A hosted world played by the gameplay scene: the local player stands on a floor of mud
// (row 40, columns 10 to 30) with mud in toolbar entry 0 and a pick in entry 1; a shrine
// one may interact with stands nearby. Every item message reaches the host's handler
// through the passthrough link and is recorded on the way.
class ItemActionsFixture : public WorldFixture {
public:
    void SetUp() override
    {
        // Comes first, as the mods folder, the game and the network used below belong to the base
        // fixture.
        WorldFixture::SetUp();
        const std::string picture = "vardo.component.Render('mods/stones/tiles/mud.png')";
        // Content is a Python expression, which can't hold an assignment. The lambda therefore
        // puts setattr and the component in a tuple and takes the second item, the tile with its
        // dropped item set.
        mods.content("stones/tiles/mud.ce", "mud",
                     "[" + picture + ", vardo.component.Item(stack=10, useTime=32),\n"
                     "     (lambda d: (setattr(d, 'dropped', 'mud'), d)[1])(\n"
                     "         vardo.component.Tile(layer=vardo.world.realm.Layer.WallAndGround, durability=40))]");
        mods.content("stones/things/pick.ce", "pick",
                     "[" + picture + ", vardo.component.Item(useTime=40), vardo.component.Tool(power=25, reach=100)]");
        mods.content("stones/things/vase.ce", "vase",
                     "[" + picture + ", vardo.component.Item(),\n"
                     "     vardo.component.Placement(vardo.component.PlacementAxis(vardo.component.AxisType.AXIS_FLOOR,\n"
                     "         vardo.util.PixelRect(0, 0, 16, 16), vardo.world.realm.Layer.Item), True, True)]");
        mods.content("stones/things/pouch.ce", "pouch", "[vardo.component.Item(), vardo.component.Bag(capacity=3)]");
        mods.content("stones/things/shrine.ce", "shrine", "[" + picture + ", vardo.component.Event()]");
        const std::string reach = "vardo.component.Stat('reach', 'Reach', 200, 1000, False, False)";
        const std::string pickup = "vardo.component.Stat('pickup', 'Pickup', 200, 1000, False, False)";
        // The same trick for a list of stats: the appends run inside a list that is thrown away,
        // and the index 1 picks the filled Stats component.
        auto stats = [](const std::string& list) {
            return "(lambda d: ([d.stats.append(s) for s in [" + list + "]], d)[1])(vardo.component.Stats())";
        };
        const std::string bags = "vardo.component.Inventory(bags=['']), ";
        const std::string events = ", vardo.component.Event()";
        // Four heroes, each but the first lacking something: all stats, the reach stat alone, or
        // the toolbar. A test picks one by name in play() to see how an action copes without it.
        hero("hero", picture + ", " + bags + "vardo.component.Toolbar(), " + stats(reach + ", " + pickup) + events);
        hero("nostats", picture + ", " + bags + "vardo.component.Toolbar()" + events);
        hero("noreach", picture + ", " + bags + "vardo.component.Toolbar(), " + stats(pickup) + events);
        hero("notoolbar", picture + ", " + bags + stats(reach + ", " + pickup) + events);

        sf::Image image;
        image.create(16, 16, sf::Color(90, 60, 30));
        // Written before the world is created and the prototypes are fetched, since the content
        // above names this picture. A failure ends SetUp() here, but TearDown() still runs, with
        // the scene and the stub unset.
        ASSERT_TRUE(image.saveToFile("mods/stones/tiles/mud.png"));
        world = World::create(game, "actions", TileVector(256, 64));
        realm = world->realm;
        layers = realm->getLayers();
        ground = layers->getTileLayer(LayerType::Ground);
        wall = layers->getTileLayer(LayerType::Wall);
        // Visits x 0, 16, 32 and y 16, 32, 48. The bare index expressions are there for their
        // effect, an entry for the segment in both layers, so the area around the player exists
        // before any tile is set or asked for.
        for (int x = 0; x < 48; x += 16) {
            for (int y = 16; y < 64; y += 16) {
                const TilePosition position(x, y, realm->getRealmSize());
                ground->tiles[position.segment];
                wall->tiles[position.segment];
            }
        }
        // Must come before the floor is laid, because mudId() reads the tile id from this
        // prototype.
        mud = prototype("mud");
        pick = prototype("pick");
        vase = prototype("vase");
        for (int x = 10; x <= 30; ++x) {
            ground->setTile(TilePosition(x, 40, realm->getRealmSize()), mudId());
        }
        shrine = game->getEntityManager()->createEntity(game->getContentStash()->get("shrine"));
        world->move(shrine, realm, 7);
        shrine->setPosition(Vector(28 * TILE, 38 * TILE));
        // The outer lambda takes the list and returns the listener, which then holds on to it. An
        // evaluated expression has no other way to reach a list made in C++.
        bp::object(shrine).attr("event")["interact"].attr("listen")(
            bp::eval("lambda seen: (lambda player, entity, position: seen.append(position))")(interactions));

        std::shared_ptr<Server> server = network->getServer();
        boost::shared_ptr<ItemCommunication> items = world->getItemCommunication();
        // Pairs each message id with the member function that handles it, so one recording wrapper
        // serves all three.
        const std::pair<std::uint8_t, void (ItemCommunication::*)(const NetworkId&, DataStream&)> handlers[] = {
            {ITEM_DROP_GRAB, &ItemCommunication::handleDropGrab},
            {ITEM_USE, &ItemCommunication::handleUse},
            {ITEM_INTERACT, &ItemCommunication::handleInteract}};
        for (const auto& [id, handler] : handlers) {
            // The wrapper takes the place of a direct registration and captures the fixture
            // itself, so no message may arrive once the fixture is gone.
            server->registerHandler(id, [this, id, items, handler](const NetworkId& from, DataStream& stream) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
                // Copied before the real handler runs, because the handler moves the read
                // position. The id has been read by then, so the copy starts right after it.
                sent.push_back(Sent{id, std::vector<std::uint8_t>(bytes + stream.readPosition(), bytes + stream.size()),
                                    frame});
                ((*items).*handler)(from, stream);
            });
        }
        keys = std::make_shared<HeldKeys>();
        DeviceState::replace(keys);
        // Has to be in place before play() creates the scene, which finds its user interface
        // through the script module.
        ui = std::make_unique<GameplayUiStub>();
    }

    void TearDown() override
    {
        // The order matters. The scene goes first, while the stubbed module and the held keys are
        // still there; member destruction alone would end the stub before the scene, as it is
        // declared later.
        scene.reset();
        ui.reset();
        DeviceState::replace(nullptr);
        // Focus and renderables belong to the game, which the base fixture takes down last, so
        // they are put back while it still exists.
        game->setFocus(true);
        game->getRenderSystem()->clearRenderables();
        WorldFixture::TearDown();
    }

    void hero(const std::string& name, const std::string& components)
    {
        mods.content("stones/things/" + name + ".ce", name, "[" + components + "]");
    }

    boost::shared_ptr<Entity> prototype(const std::string& name) const
    {
        // The entity the content itself holds, not a new one; things placed in the world are made
        // with createEntity() instead.
        return game->getContentStash()->get(name)->getEntity();
    }

    std::uint32_t mudId() const { return mud->getComponent<TileComponent>()->getTileId(); }

    // The local player, of the hero content given, standing at (20, 38) with its goods;
    // then the scene's first played frame, with the cursor at the given world position.
    void play(Vector cursor, const std::string& content = "hero", bool fighter = true)
    {
        // Builds the player completely before the scene exists: entity, place, goods and the
        // prepare hook come first, so the first frame already sees them.
        player = boost::make_shared<Player>();
        player->info.name = "Ann";
        player->entity = game->getEntityManager()->createEntity(game->getContentStash()->get(content));
        world->move(player->entity, realm, 7);
        player->entity->setPosition(Vector(20 * TILE, 38 * TILE));
        world->players.push_back(player);
        world->player = player;
        // The component is made through script, and __import__ is used because eval takes an
        // expression and not an import statement.
        if (fighter) {
            bp::object(player->entity).attr("add")(bp::eval("__import__('vardo').component.CombatComponent")(
                bp::eval("__import__('vardo').component.Combat()")));
        }
        auto inventory = player->entity->getComponent<InventoryComponent>();
        // The slots can be filled only once the bag is there. The pouch has room for three; mud
        // takes slot 0 and the pick slot 1, the same order as in the toolbar.
        inventory->addBag(0, prototype("pouch"));
        inventory->getBag(0)->set(0, Item(mud, 5));
        inventory->getBag(0)->set(1, Item(pick, 1));
        // The hero without a toolbar gives null here and goes on with a filled bag only.
        if (auto toolbar = player->entity->getComponent<ToolbarComponent>()) {
            toolbar->set(0, Tool::LEFT, ToolItem(Item(mud, 5)));
            toolbar->set(1, Tool::LEFT, ToolItem(Item(pick, 1)));
        }
        if (prepare) {
            prepare(*player->entity);
        }
        world->setLoaded(true);
        scene = createGameplayScene("Gameplay", game);
        scene->create();
        scene->show();
        // The frame counter stands at 1 when play() returns. The aim comes after that frame, so
        // the cursor is exact for whatever the test does next.
        frames(1);
        aim(cursor);
    }

    // The cursor's world position follows the realm's view (without a window the mouse is
    // at its top left corner): the view moves by what the cursor lacks.
    void aim(Vector cursor)
    {
        // If the cursor is at (100, 100) and (360, 632) is wanted, the camera's centre moves by
        // (260, 532), and the cursor's world position moves with it.
        const Vector now = world->getMousePosition();
        const sf::Vector2f centre = realm->getAutomata()->getView().getCenter();
        realm->centerCamera(Vector(centre.x, centre.y) + (cursor - now));
        // Compares the floats exactly. A failure returns from this function alone; the caller
        // carries on.
        ASSERT_EQ(world->getMousePosition(), cursor);
    }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            // Counted before the update, so a message sent during the first frame is recorded with
            // frame 1, not 0.
            ++frame;
            scene->update(16);
        }
    }

    void button(sf::Mouse::Button which, bool pressed)
    {
        sf::Event event;
        event.type = pressed ? sf::Event::MouseButtonPressed : sf::Event::MouseButtonReleased;
        // The pixel stays at (0, 0), in line with a mouse that rests at the top left corner; where
        // the click lands in the world is set by aim().
        event.mouseButton = sf::Event::MouseButtonEvent{which, 0, 0};
        scene->handleEvent(event);
    }

    // Unchecked, and usable only after play(), which creates the scene as a Gameplay.
    Gameplay& gameplay() const { return static_cast<Gameplay&>(*scene); }
    // Null for the hero without a toolbar.
    boost::shared_ptr<ToolbarComponent> toolbar() const { return player->entity->getComponent<ToolbarComponent>(); }

    // Puts the item straight into the player's hand; no grab message is sent, so the record stays
    // as it was.
    void hold(const Item& item) { player->grabbed.item = ToolItem(item); }

    // A toolbar item that is a skill and not a thing, with empty script lists, for actions that
    // must tell the two apart.
    static ToolItem skill()
    {
        TalentDefinition talent("mining", "", bp::list());
        SkillDefinition dig("dig", SkillType::Active, "", bp::list());
        return ToolItem(boost::make_shared<Talent>(talent), boost::make_shared<Skill>(dig));
    }

    // The message ids alone, in order of arrival, for tests that care about what was sent and not
    // about the bytes.
    std::vector<std::uint8_t> ids() const
    {
        std::vector<std::uint8_t> found;
        for (const Sent& message : sent) {
            found.push_back(message.id);
        }
        return found;
    }

    boost::shared_ptr<World> world;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<LayerManager> layers;
    boost::shared_ptr<TileLayer> ground;
    boost::shared_ptr<TileLayer> wall;
    boost::shared_ptr<Entity> mud;
    boost::shared_ptr<Entity> pick;
    boost::shared_ptr<Entity> vase;
    boost::shared_ptr<Entity> shrine;
    boost::shared_ptr<Player> player;
    boost::shared_ptr<Scene> scene;
    std::unique_ptr<GameplayUiStub> ui;
    std::shared_ptr<HeldKeys> keys;
    // Filled by the handlers from SetUp(), in order of arrival; it is never cleared here, so a
    // test that wants only later messages clears it itself.
    std::vector<Sent> sent;
    // Runs on the player's entity before the first played frame.
    std::function<void(Entity&)> prepare;
    // Shared with the shrine's listener, which appends the position of each interaction.
    bp::list interactions;
    int frame = 0;
};

// Row 39 lies directly on the floor of row 40, so a tile put here has mud beneath it.
inline const Vector ABOVE_FLOOR = tileCentre(22, 39);
// The same column ten rows above the floor, with no tile next to it.
inline const Vector IN_THE_AIR = tileCentre(22, 30);
// The tile whose corner the shrine's position is set to.
inline const Vector AT_THE_SHRINE = tileCentre(28, 38);
inline const Vector VASE_SPOT = tileCentre(25, 39);

}  // namespace vd::test
