/*
 * Checks a realm from its creation and saved header through to the queries made on what it holds,
 * plus the segment storage of a single tile layer. The fixture registers the core subsystems and
 * puts the network in its hosting role before a realm is made, because that role decides whether
 * the realm gets a region loader. Its helpers build realms, players and one-pixel entities, and
 * the component ids on an entity decide which handlers take it in when it is added. The render
 * system and its resize event outlive a single realm, so tests count listeners relative to an
 * earlier count and clear the renderables before comparing them. The tile layer tests at the end
 * need no game and use plain layers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <initializer_list>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Images.h"
#include "support/Python.h"
#include "util/KeyError.h"
#include "vd/characters/CombatComponent.h"
#include "vd/characters/Player.h"
#include "vd/characters/StatsComponent.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/LightHandler.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/ParticleSystem.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/BackLayer.h"
#include "vd/terrain/BackLayerDetails.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/BiomeTracker.h"
#include "vd/world/NearbyEnemies.h"
#include "vd/world/PlacementHandler.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmArea.h"
#include "vd/world/RealmLoader.h"

namespace bp = boost::python;
using namespace vd;

namespace {

// A component of any kind, for the kinds whose own classes the realm only counts.
class KindComponent : public Component {
public:
    KindComponent(std::uint16_t cid, std::string key) : m_cid(cid), m_key(std::move(key)) {}
    std::string getType() const override { return m_key; }
    std::uint16_t getCid() const override { return m_cid; }
    std::uint16_t getVersion() const override { return 1; }

private:
    std::uint16_t m_cid;
    std::string m_key;
};

// Component ids as getCid() reports them. A KindComponent carries nothing else the realm could
// sort by, so these values must match the ids the realm looks for, or an entity would be added
// without reaching its handler.
enum Kind : std::uint16_t { PHYSICS = 4, HULL = 17, LIGHT = 20, PLACEMENT = 22 };

class RealmTest : public testing::Test {
protected:
    // Runs before each test body. Both steps must precede make(), which passes the game on to the
    // realm and relies on the network role being set.
    void SetUp() override
    {
        m_game = GameManager::get();
        m_game->registerCoreSubsystems();
        m_network.setupPassthrough();
    }

    // The default width of 8192 is two regions of 4096 pixels. The 7 is the uid and the 100 the
    // ground level, the values the header test expects back.
    boost::shared_ptr<Realm> make(int width = 8192, const std::string& name = "Home")
    {
        return Realm::create(m_game, 7, name, RealmSize(PixelVector(width, 2048)), nullptr, 100);
    }

    // Builds an entity without adding it to a realm. The render component goes on before the kinds
    // are handled, because a PhysicsComponent is constructed from the entity's render component.
    static boost::shared_ptr<Entity> entity(LayerType layer, Vector position, std::initializer_list<Kind> kinds = {})
    {
        auto made = boost::make_shared<Entity>("thing", ++s_id, nullptr);
        made->setLayer(static_cast<int>(layer));
        // One opaque pixel: the picture covers exactly the point it stands on.
        static const boost::shared_ptr<Texture> dot =
            test::makeTexture(test::makeImage(1, 1, [](unsigned, unsigned) { return true; }));
        made->addRender(boost::make_shared<RenderComponent>(RenderDefinition(), dot, dot));
        made->setPosition(position);
        for (Kind kind : kinds) {
            // The physics handler files bodies only.
            if (kind == PHYSICS) {
                made->add(boost::make_shared<PhysicsComponent>(PhysicsDefinition(), made->getRender()));
            } else {
                // The enum value is promoted to an integer here, so HULL gives the key "kind17".
                made->add(boost::make_shared<KindComponent>(kind, "kind" + std::to_string(kind)));
            }
        }
        return made;
    }

    // The entity goes on the Active layer, which is where tests look for a player after adding it
    // to a realm.
    static boost::shared_ptr<Player> player(std::uint64_t id, Vector position)
    {
        auto made = boost::make_shared<Player>();
        made->networkId = NetworkId(id);
        made->entity = entity(LayerType::Active, position);
        return made;
    }

    static void interactive(const boost::shared_ptr<Entity>& target)
    {
        EventDefinition definition;
        // Indexing alone creates the entry, with no handlers in it; having the "interact" key is
        // enough for getInteracted() to consider the entity.
        definition["interact"];
        target->add(boost::make_shared<EventComponent>(definition));
    }

    boost::shared_ptr<GameManager> m_game;
    NetworkManager m_network;
    // Shared by all tests of the fixture and raised before use, so the first entity gets 1001 and
    // no two entities built here have the same id.
    static inline std::uint32_t s_id = 1000;
};

}  // namespace

TEST_F(RealmTest, HeaderRoundTrip)
{
    auto realm = make();
    realm->surfaceLevel = 12;
    // Fractions and a negative coordinate are chosen to show how the area is rounded when saved as
    // whole pixels.
    realm->startArea = Rect(10.75f, -3.5f, 100.9f, 64.0f);
    realm->getBiomeTracker()->undergroundThreshold.append(40);
    realm->getBiomeTracker()->undergroundThreshold.append(41);
    DataStream stream;
    realm->save(stream);

    DataStream expected;
    expected.writeString("Home");
    // After the name come the uid, width, height, ground level and surface level, in this order.
    // Changing the order breaks the reading of headers already saved.
    for (std::uint32_t value : {7u, 8192u, 2048u, 100u, 12u}) {
        expected.writeUint32(value);
    }
    // Saving cuts fractions off toward zero: 10.75 becomes 10, 100.9 becomes 100, and -3.5 becomes
    // -3, where rounding down would give -4.
    expected.writePixelRect(PixelRect(10, -3, 100, 64));
    // The 2 is the number of underground thresholds appended above, and 40 and 41 are the
    // thresholds themselves.
    for (std::uint32_t value : {0u, 2u, 40u, 41u}) {
        expected.writeUint32(value);
    }
    ASSERT_EQ(stream.size(), expected.size());
    EXPECT_EQ(std::string(stream.data(), stream.size()), std::string(expected.data(), expected.size()));

    // The name in the stream wins over the string passed here: both the name and the path below
    // come out as "Home", not "elsewhere".
    auto loaded = Realm::load(m_game, "elsewhere", nullptr, stream);
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(loaded->name, "Home");
    EXPECT_EQ(loaded->uid, 7u);
    EXPECT_EQ(loaded->size.width, 8192);
    EXPECT_EQ(loaded->size.height, 2048);
    EXPECT_EQ(loaded->size.regionWidth, 2);
    EXPECT_EQ(loaded->groundLevel, 100u);
    EXPECT_EQ(loaded->surfaceLevel, 12u);
    EXPECT_EQ(loaded->startArea, Rect(10, -3, 100, 64));
    EXPECT_EQ(loaded->getPath(), boost::filesystem::path("worlds/Home"));
    EXPECT_EQ(bp::len(loaded->getBiomeTracker()->undergroundThreshold), 2);

    // Saved again, the header is the same bytes.
    DataStream again;
    // The start area is already whole after loading, so a second save loses nothing more and the
    // bytes can be compared directly.
    loaded->save(again);
    EXPECT_EQ(std::string(again.data(), again.size()), std::string(expected.data(), expected.size()));
}

TEST_F(RealmTest, ACreatedRealmIsSetUpAndOnTheHostHasEveryRegionLoaded)
{
    auto realm = make(3 * 4096);
    EXPECT_EQ(realm->surfaceLevel, 0u);
    EXPECT_EQ(realm->startArea, Rect(0, 0, 0, 0));
    EXPECT_EQ(realm->groundLevel, 100u);
    EXPECT_EQ(realm->path, boost::filesystem::path("worlds/Home"));
    // Casting to a pointer to void gives the seven handlers one common type, which the braced list
    // needs.
    for (auto handler : {boost::shared_ptr<void>(realm->getLayers()), boost::shared_ptr<void>(realm->getAutomata()),
                         boost::shared_ptr<void>(realm->getBiomeTracker()), boost::shared_ptr<void>(realm->getDropped()),
                         boost::shared_ptr<void>(realm->getLighting()), boost::shared_ptr<void>(realm->getPhysics()),
                         boost::shared_ptr<void>(realm->getPlacement())}) {
        EXPECT_TRUE(handler);
    }
    // The layers and the physics must share the same objects: the layer manager points at the
    // realm's physics handler, and that handler's ground is the realm's own Ground tile layer.
    EXPECT_EQ(realm->getLayers()->getPhysicsHandler(), realm->getPhysics());
    EXPECT_EQ(realm->getPhysics()->getGround(), realm->getLayers()->getTileLayer(LayerType::Ground));
    ASSERT_TRUE(realm->getLoader());
    std::vector<std::uint32_t> loaded;
    for (auto& entry : realm->getLoader()->loadedRegions) {
        loaded.push_back(entry.first);
    }
    // Three times 4096 pixels is three regions, and they are loaded by creation itself, before the
    // first update().
    EXPECT_EQ(loaded, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_TRUE(realm->getLoader()->unloadedSince.empty());
    realm->update(16);
}

TEST_F(RealmTest, OnAClientARealmHasNoLoader)
{
    NetworkManager client;
    // The realm is handed neither manager, so it sees the role through state the managers share.
    // Setting up this second one as a client is enough to change what make() does, and the
    // passthrough call below switches the role back. The loader is decided at creation and is not
    // made later, so update() has to cope with hosting without one.
    client.setupClient("127.0.0.1", 0, "");
    auto realm = make();
    EXPECT_FALSE(realm->getLoader());
    realm->update(16);
    m_network.setupPassthrough();
    // Hosting later finds no loader to step.
    realm->update(16);
}

TEST_F(RealmTest, TheLightingFollowsTheWindowSize)
{
    auto render = m_game->getSubsystem<RenderSystem>();
    // Other listeners may already be registered on the shared render system, so the test looks for
    // one more than before.
    std::size_t before = render->getOnResize().size();
    auto realm = make();
    ASSERT_EQ(render->getOnResize().size(), before + 1);
    // The newest listener is last. It is a bound Python method, so its __self__ is the object that
    // will be told of the resize. The comparison below is by address, which holds even if the
    // extracted pointer has an owner of its own.
    bp::object listener = render->getOnResize().listeners().back();
    boost::shared_ptr<LightHandler> owner = bp::extract<boost::shared_ptr<LightHandler>>(listener.attr("__self__"));
    EXPECT_EQ(owner, realm->getLighting());
}

TEST_F(RealmTest, ADroppedRealmFreesItsLightHandler)
{
    Event& onResize = m_game->getRenderSystem()->getOnResize();
    const std::size_t listeners = onResize.size();
    // Weak pointers watch the two objects without keeping them alive, so they expire only if
    // nothing else still owns them once the realm is gone.
    boost::weak_ptr<LightHandler> lighting;
    boost::weak_ptr<LayerManager> layers;
    {
        boost::shared_ptr<Realm> realm = make();
        lighting = realm->getLighting();
        layers = realm->getLayers();
        ASSERT_EQ(onResize.size(), listeners + 1);
    }
    // The listener has to leave the event along with the realm. A listener left behind that owned
    // the handler would keep it alive and have it resized for a realm that no longer exists.
    EXPECT_EQ(onResize.size(), listeners);
    EXPECT_TRUE(lighting.expired());
    EXPECT_TRUE(layers.expired());
}

TEST_F(RealmTest, ARealmNotAWholeNumberOfRegionsWideIsRefused)
{
    // Divisibility alone is not the rule: 0 and -4096 both leave no remainder when divided by 4096
    // and are still refused, so the width must also be positive. 12287 is one pixel short of three
    // regions.
    for (int width : {0, 2048, 4095, 5000, 12287, -4096}) {
        EXPECT_THROW(make(width), InvalidRealm) << width;
    }
    for (int width : {4096, 8192, 40960}) {
        EXPECT_NO_THROW(make(width)) << width;
    }
}

TEST_F(RealmTest, ARealmNameMustBeAPlainFolderName)
{
    // The name becomes one folder directly below "worlds", so empty names, the two dot names and
    // both kinds of slash are refused. The width is valid here, which leaves the name as the only
    // reason to throw.
    for (const char* name : {"", ".", "..", "../up", "a/b", "a\\b"}) {
        EXPECT_THROW(make(4096, name), InvalidRealm) << name;
    }
    EXPECT_EQ(make(4096, "Deep Caves")->path, boost::filesystem::path("worlds/Deep Caves"));
}

TEST_F(RealmTest, ScriptsGetAValueErrorForARefusedRealm)
{
    // The C++ InvalidRealm must reach Python as a ValueError. If nothing is raised, message stays
    // None and extracting a string from it fails the test.
    bp::dict ns = test::runScript(
        "from vardo.world.realm import Realm, RealmSize\n"
        "from vardo.util import PixelVector\n"
        "try:\n"
        "    Realm.create(vardo.game, 1, 'Home', RealmSize(PixelVector(5000, 2048)), None, 10)\n"
        "    message = None\n"
        "except ValueError as error:\n"
        "    message = str(error)\n");
    std::string message = bp::extract<std::string>(ns["message"]);
    EXPECT_NE(message.find("whole number of regions"), std::string::npos) << message;
}

TEST_F(RealmTest, ClosestPlayerAcrossTheWrap)
{
    auto realm = make(4096);
    // Without players the result is a null player at the largest float, so a caller can compare
    // the distance without a special case but must check the pointer before using it.
    auto [none, far] = realm->getClosestPlayer(Vector(10, 100));
    EXPECT_FALSE(none);
    EXPECT_EQ(far, FLT_MAX);

    auto middle = player(1, Vector(2000, 100));
    auto edge = player(2, Vector(4090, 100));
    realm->add(middle);
    realm->add(edge);
    auto [closest, distance] = realm->getClosestPlayer(Vector(10, 100));
    EXPECT_EQ(closest, edge);
    // Measured directly, 4090 is 4080 pixels from 10, and the middle player at 1990 would win.
    // Across the seam it is 4096 - 4090 + 10 = 16.
    EXPECT_FLOAT_EQ(distance, 16.0f);

    // Equal distances keep the one added first.
    auto twin = player(3, Vector(2000, 100));
    realm->add(twin);
    // Both players at x 2000 are 50 pixels away, so only a strictly smaller distance may replace
    // the best one found so far.
    EXPECT_EQ(realm->getClosestPlayer(Vector(2000, 150)).first, middle);
}

TEST_F(RealmTest, EntitiesJoinTheirLayerAndTheHandlersOfTheirComponents)
{
    auto realm = make();
    // An entity on the Wall layer joins the physics but none of the entity layers, as the loop
    // below confirms.
    auto wall = entity(LayerType::Wall, Vector(100, 100), {PHYSICS});
    auto item = entity(LayerType::Item, Vector(300, 100), {LIGHT, PLACEMENT});
    auto hull = entity(LayerType::Fore, Vector(500, 100), {HULL});
    for (auto& e : {wall, item, hull}) {
        realm->add(e);
        EXPECT_EQ(e->realm(), realm);
    }
    auto layers = realm->getLayers();
    EXPECT_TRUE(realm->getPhysics()->has(wall));
    for (LayerType type : {LayerType::Back, LayerType::Item, LayerType::Active, LayerType::Fore, LayerType::Dropped}) {
        EXPECT_FALSE(layers->getEntityLayer(type)->has(wall));
    }
    EXPECT_TRUE(layers->getEntityLayer(LayerType::Item)->has(item));
    EXPECT_TRUE(realm->getLighting()->has(item));
    EXPECT_TRUE(realm->getPlacement()->has(item));
    EXPECT_FALSE(realm->getPhysics()->has(item));
    // Hulls and lights are filed with the same light handler, so either kind is enough to be
    // listed there.
    EXPECT_TRUE(realm->getLighting()->has(hull));

    for (auto& e : {wall, item, hull}) {
        realm->remove(e);
        // Removal takes the entity out of the layers and handlers but leaves its realm pointer
        // set, so a non-null realm() does not prove that the entity is still in the realm.
        EXPECT_EQ(e->realm(), realm);
    }
    EXPECT_FALSE(realm->getPhysics()->has(wall));
    EXPECT_FALSE(layers->getEntityLayer(LayerType::Item)->has(item));
    EXPECT_FALSE(realm->getLighting()->has(item));
    EXPECT_FALSE(realm->getPlacement()->has(item));
    EXPECT_FALSE(realm->getLighting()->has(hull));
}

TEST_F(RealmTest, AnEntityIsFoundByAnyPointerToIt)
{
    auto realm = make();
    auto body = entity(LayerType::Item, Vector(300, 100), {PHYSICS, LIGHT, PLACEMENT});
    realm->add(body);
    // As a script call hands it in: the same entity under an owner of its own.
    boost::shared_ptr<Entity> handed(body.get(), [keep = body](Entity*) {});
    // The two pointers hold the same address but have separate reference counts. Lookups must
    // therefore compare addresses; ordering by owner would treat this as a different entity and
    // leave the body filed.
    realm->remove(handed);
    EXPECT_FALSE(realm->getPhysics()->has(body));
    EXPECT_FALSE(realm->getLighting()->has(body));
    EXPECT_FALSE(realm->getPlacement()->has(body));
}

TEST_F(RealmTest, PlayersAreListedAsAddedAndRemovedByNetworkId)
{
    auto realm = make();
    auto first = player(1, Vector(10, 10));
    auto second = player(2, Vector(20, 10));
    realm->add(first);
    realm->add(second);
    // Adding does not check for duplicates, so the same player is listed twice.
    realm->add(first);
    EXPECT_EQ(realm->players, (std::vector<boost::shared_ptr<Player>>{first, second, first}));
    auto active = realm->getLayers()->getEntityLayer(LayerType::Active);
    EXPECT_TRUE(active->has(first->entity));

    realm->remove(first);
    // One removal takes out only the first matching entry, turning first, second, first into
    // second, first. The entity leaves its layer all the same, although its player is still
    // listed.
    EXPECT_EQ(realm->players, (std::vector<boost::shared_ptr<Player>>{second, first}));
    EXPECT_FALSE(active->has(first->entity));

    // Another object with the same network id is the same player.
    auto again = boost::make_shared<Player>();
    again->networkId = NetworkId(2);
    again->entity = second->entity;
    // Matching goes by network id and not by object, so the entry for second is dropped although a
    // different Player is passed.
    realm->remove(again);
    EXPECT_EQ(realm->players, (std::vector<boost::shared_ptr<Player>>{first}));

    // A player not in the list still leaves the layers.
    auto stranger = player(9, Vector(30, 10));
    realm->add(stranger->entity);
    // The stranger's entity was added on its own, so removing the player must clear the entity
    // from its layer even when the search of the list finds nothing.
    realm->remove(stranger);
    EXPECT_EQ(realm->players.size(), 1u);
    EXPECT_FALSE(active->has(stranger->entity));
}

TEST_F(RealmTest, ShowRegistersTheRenderablesAtTheirPrioritiesAndHideWithdrawsThem)
{
    auto realm = make();
    auto render = m_game->getSubsystem<RenderSystem>();
    // Empties what is already registered, so that the comparison below sees only what show() adds.
    render->clearRenderables();
    auto layers = realm->getLayers();
    bp::dict ns = test::runScript("centered = []\n");
    (*m_game->getEvents())["camera_centered"].listen(ns["centered"].attr("append"));

    // The entity passed to show() is the one the camera centres on, hence the (640, 320) expected
    // of the views and of the event.
    realm->show(entity(LayerType::Active, Vector(640, 320)));
    // Lower priorities come first in the list. Each background's previous picture sits one below
    // its current one, such as 99 and 100, so the current one lies over it during a transition.
    std::vector<std::pair<std::uint32_t, boost::shared_ptr<Renderable>>> expected = {
        {99, layers->getBackLayer(LayerType::BG3)->getPrevious()},
        {100, layers->getBackLayer(LayerType::BG3)->getCurrent()},
        {199, layers->getBackLayer(LayerType::BG2)->getPrevious()},
        {200, layers->getBackLayer(LayerType::BG2)->getCurrent()},
        {299, layers->getBackLayer(LayerType::BG1)->getPrevious()},
        {300, layers->getBackLayer(LayerType::BG1)->getCurrent()},
        {400, layers->getTileLayer(LayerType::Wall)},
        {500, layers->getEntityLayer(LayerType::Back)},
        {600, layers->getEntityLayer(LayerType::Item)},
        {700, layers->getEntityLayer(LayerType::Active)},
        {750, realm->getAutomata()},
        {800, layers->getTileLayer(LayerType::Ground)},
        {900, layers->getEntityLayer(LayerType::Dropped)},
        {1000, layers->getEntityLayer(LayerType::Fore)},
        {2000, m_game->getParticleSystem()},
        {3000, realm->getLighting()},
    };
    std::vector<std::pair<std::uint32_t, boost::shared_ptr<Renderable>>> registered;
    for (auto& renderable : render->getRenderables()) {
        registered.emplace_back(renderable->priority, renderable);
    }
    EXPECT_EQ(registered, expected);
    for (auto& [priority, renderable] : expected) {
        if (priority <= RenderSystem::BACKGROUND_LAST) {
            continue;  // backgrounds are centred by their transitions
        }
        EXPECT_EQ(renderable->getView().getCenter(), sf::Vector2f(640, 320)) << priority;
    }
    // The event must fire once per show(), with the centre as its argument. The comparison runs
    // through Python's equality, as a script would do it.
    ASSERT_EQ(bp::len(ns["centered"]), 1);
    EXPECT_TRUE(bp::extract<bool>(ns["centered"][0] == bp::object(Vector(640, 320)))());

    realm->hide();
    EXPECT_TRUE(render->getRenderables().empty());
}

TEST_F(RealmTest, MovingTheCameraMovesEveryViewAndTellsTheScripts)
{
    auto realm = make();
    bp::dict ns = test::runScript("moved = []\ndef record(offset, zoom):\n    moved.append((offset.x, offset.y, zoom))\n");
    (*m_game->getEvents())["camera_moved"].listen(ns["record"]);
    realm->centerCamera(Vector(100, 100));
    auto back = realm->getLayers()->getBackLayer(LayerType::BG3);
    // Gives the current picture a different scroll from the previous one, so that the two must
    // move by different amounts.
    back->getCurrent()->scroll = Vector(0.5f, 1.0f);
    realm->moveCamera(Vector(10, 10), 0.5f);
    // Backgrounds move by the offset times their scroll: 10 * 0.5 = 5 across and 10 * 1 = 10 down.
    // The 100 from centerCamera() does not appear, because that call leaves the backgrounds alone.
    EXPECT_EQ(back->getCurrent()->getView().getCenter(), sf::Vector2f(5, 10));
    EXPECT_EQ(back->getCurrent()->getView().getSize(), sf::Vector2f(500, 500));
    EXPECT_EQ(back->getPrevious()->getView().getCenter(), sf::Vector2f(10, 10));
    // Views that do follow centerCamera() end at 100 + 10 = 110, as no scroll factor applies to
    // them.
    EXPECT_EQ(realm->getLighting()->getView().getCenter(), sf::Vector2f(110, 110));
    EXPECT_EQ(realm->getAutomata()->getView().getCenter(), sf::Vector2f(110, 110));
    EXPECT_EQ(m_game->getParticleSystem()->getView().getCenter(), sf::Vector2f(110, 110));
    EXPECT_EQ(bp::extract<std::string>(bp::str(ns["moved"]))(), "[(10.0, 10.0, 0.5)]");
}

TEST_F(RealmTest, TheInteractedEntityIsTheFrontMostWithinReach)
{
    auto realm = make(4096);
    auto user = player(1, Vector(4090, 500));
    auto stats = boost::make_shared<StatsComponent>();
    // The user's reach of 100 pixels comes from this stat, and the distances below are chosen
    // around it.
    stats->add(boost::make_shared<Stat>("reach", "Reach", 100.0f, 1000.0f, true, true));
    user->entity->add(stats);
    realm->add(user);

    auto item = entity(LayerType::Item, Vector(70, 500));
    auto fore = entity(LayerType::Fore, Vector(70, 500));
    // Shares the front layer and the point with fore but has no "interact" event, so it must be
    // passed over and not block what lies behind or beside it.
    auto plain = entity(LayerType::Fore, Vector(70, 500));
    interactive(item);
    interactive(fore);
    for (auto& e : {item, fore, plain}) {
        realm->add(e);
    }
    // 76 pixels away across the seam.
    EXPECT_EQ(realm->getInteracted(user, Vector(70, 500)), fore);
    realm->remove(fore);
    EXPECT_EQ(realm->getInteracted(user, Vector(70, 500)), item);
    // Inside the same cell, but the sprite does not cover the point.
    EXPECT_FALSE(realm->getInteracted(user, Vector(72, 500)));

    // Exactly at reach still searches; one pixel further does not.
    auto atReach = entity(LayerType::Item, Vector(94, 500));
    interactive(atReach);
    realm->add(atReach);
    EXPECT_EQ(realm->getInteracted(user, Vector(94, 500)), atReach);
    auto beyond = entity(LayerType::Item, Vector(95, 500));
    interactive(beyond);
    realm->add(beyond);
    EXPECT_FALSE(realm->getInteracted(user, Vector(95, 500)));
}

TEST_F(RealmTest, NearbyEnemiesAreOtherTeamsOfTheActiveAndItemLayers)
{
    auto realm = make();
    // Builds a fighter at (200, 200), inside the search area, so only its layer, team and two
    // flags can decide whether it is found.
    auto fighter = [&](LayerType layer, CombatTeam team, bool alive, bool targetable) {
        auto made = entity(layer, Vector(200, 200));
        auto combat = boost::make_shared<CombatComponent>(team);
        combat->getAlive().set(alive);
        combat->getTargetable().set(targetable);
        made->add(combat);
        realm->add(made);
        return made;
    };
    auto friendOf = fighter(LayerType::Active, CombatTeam::ALPHA, true, true);
    auto foe = fighter(LayerType::Active, CombatTeam::DELTA, true, true);
    auto dead = fighter(LayerType::Item, CombatTeam::NONE, false, false);
    auto hidden = fighter(LayerType::Item, CombatTeam::ZETA, true, false);
    // These three are on another team, alive and targetable, and are left out of every result only
    // because their layers are not searched.
    fighter(LayerType::Fore, CombatTeam::DELTA, true, true);
    fighter(LayerType::Back, CombatTeam::DELTA, true, true);
    fighter(LayerType::Dropped, CombatTeam::DELTA, true, true);
    // Has no combat component, so the search must skip it without asking for its team.
    realm->add(entity(LayerType::Active, Vector(200, 200)));

    Rect area(150, 150, 100, 100);
    struct Case {
        bool alive, targetable;
        EntitySet expected;
    };
    // The flags narrow the result: asking for live fighters drops dead, and asking for targetable
    // ones drops both hidden and dead, since dead was made untargetable too.
    const Case cases[] = {
        {false, false, EntitySet{foe, dead, hidden}},
        {true, false, EntitySet{foe, hidden}},
        {false, true, EntitySet{foe}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getNearbyEnemies(CombatTeam::ALPHA, realm->getLayers(), area, c.alive, c.targetable), c.expected);
    }
    // NONE is compared like any other team, so dead, which is on NONE, is left out here while
    // friendOf now counts as an enemy.
    EXPECT_EQ(getNearbyEnemies(CombatTeam::NONE, realm->getLayers(), area, false, false),
              (EntitySet{friendOf, foe, hidden}));
    EXPECT_TRUE(getNearbyEnemies(CombatTeam::ALPHA, realm->getLayers(), Rect(3000, 1500, 10, 10), false, false).empty());
}

TEST_F(RealmTest, AnUndergroundAreaDrawsColumnsByWeightAndStartsAtTheThreshold)
{
    auto realm = make(4096);
    auto tracker = realm->getBiomeTracker();
    std::vector<std::uint32_t> weights(256, 0);
    weights[2] = 10;
    // 4096 pixels make 256 columns of 16. Column 2 is the only one with a weight, so it is the
    // only one that can be drawn; its threshold of 6 lies below the area's first row, 4.
    for (int column = 0; column < 256; ++column) {
        tracker->undergroundThreshold.append(column == 2 ? 6 : 0);
    }
    tracker->thresholdWrg.setWeights(weights);
    std::vector<std::pair<int, int>> visits;
    RealmArea area(Rect(0, 64, 64, 64), false, true);
    // Rows 4..7; column 2 starts at its threshold row 6. Four draws, each of column 2.
    area.randomDistribute(tracker, [&](int column, int row) {
        visits.emplace_back(column, row);
        return DISTRIBUTE_NEXT;
    }, 1);
    // Four draws, each visiting rows 6 and 7, make 8 visits. The same column may be drawn more
    // than once, as nothing removes it after a draw.
    ASSERT_EQ(visits.size(), 8u);
    for (auto [column, row] : visits) {
        EXPECT_EQ(column, 2);
        EXPECT_TRUE(row == 6 || row == 7) << row;
    }
}

TEST(TileLayerSegments, ASlotPerSegmentOfTheRealmAndNoneBeyond)
{
    // 16 segments wide, 8 high: segments 0 to 127.
    TileLayer layer(LayerType::Ground, RealmSize(PixelVector(4096, 2048)));
    const TilePosition last(255, 127, layer.getRealmSize());
    ASSERT_EQ(last.segment, 127u);

    // The segment does not exist yet, so the write is dropped: the tile reads 0, the region stays
    // clean and no segment is created as a side effect.
    layer.setTile(last, 9);
    EXPECT_EQ(layer.getTile(last), 0u);
    EXPECT_FALSE(layer.isRegionDirty(0));
    EXPECT_EQ(layer.tiles.find(127), nullptr);

    layer.tiles[127] = TileSegment();
    // Indexing creates a missing segment only within the realm's 128. Past the end it throws and
    // adds nothing, while find() simply returns null.
    EXPECT_THROW(layer.tiles[128], util::KeyError);
    EXPECT_EQ(layer.tiles.find(128), nullptr);
    EXPECT_EQ(layer.tiles.size(), 1u);
    layer.setTile(last, 9);
    EXPECT_EQ(layer.getTile(last), 9u);
    EXPECT_TRUE(layer.isRegionDirty(0));

    layer.tiles[3] = TileSegment();
    // size() counts the segments present, not the slots the realm has room for.
    EXPECT_EQ(layer.tiles.size(), 2u);
    layer.tiles.erase(127);
    // Erasing a segment that is already gone does nothing, so the size drops only once.
    layer.tiles.erase(127);
    EXPECT_EQ(layer.tiles.size(), 1u);
    EXPECT_EQ(layer.getTile(last), 0u);
    // at() throws for an absent segment even when its index is in range, unlike getTile(), which
    // reads 0.
    EXPECT_THROW(layer.tiles.at(127), util::KeyError);
    layer.tiles.clear();
    EXPECT_EQ(layer.tiles.count(3), 0u);
    EXPECT_EQ(layer.tiles.size(), 0u);
}

// A segment loaded into a slot another segment left behind comes back whole: the ids of
// the file, every drawing choice of the tiles that were there undone.
TEST(TileLayerSegments, ALoadedSegmentKeepsNothingOfTheSlotItReuses)
{
    TileLayer layer(LayerType::Ground, RealmSize(PixelVector(4096, 2048)));
    // Kept to compare addresses later, once the segment has been filled with recognisable
    // leftovers and erased.
    TileSegment& old = layer.tiles[5];
    old.fillIds(77);
    std::fill_n(old.frames(), TileSegment::COUNT, 3);
    std::fill_n(old.edgeMasks(), TileSegment::COUNT, 15);
    layer.tiles.erase(5);

    DataStream file;
    // One segment follows, number 9, and then its 256 tile ids.
    file.writeUint32(1);
    file.writeUint32(9);
    for (std::uint32_t id = 0; id < 256; ++id) {
        file.writeUint32(id + 1);
    }
    layer.load(file);
    ASSERT_TRUE(file.good());
    const TileSegment& loaded = layer.tiles.at(9);
    // Without this the checks below could pass on fresh storage, where no leftovers exist to be
    // cleared.
    EXPECT_EQ(&loaded, &old);  // the slot was reused
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 16; ++y) {
            // Ids are stored column by column, so tile [1][0] is the seventeenth in the file and
            // holds 17.
            EXPECT_EQ(loaded[x][y].id, static_cast<std::uint32_t>(x * 16 + y + 1));
            // A frame of -1 and an edge mask of 0 are the blank values. Loading must restore them
            // because the file carries ids only, and the slot still held 3 and 15.
            EXPECT_EQ(loaded[x][y].frame, -1);
            EXPECT_EQ(loaded[x][y].edgeMask, 0);
        }
    }

    // A segment made without a file is blank, whatever its slot held.
    layer.tiles.erase(9);
    const TileSegment& made = layer.tiles[2];
    EXPECT_EQ(made[4][4].id, 0u);
    EXPECT_EQ(made[4][4].frame, -1);
}
