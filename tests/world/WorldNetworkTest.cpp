// A host's world with players who join, move, leave and come back, over the in-process
// link and over UDP on 127.0.0.1; a client's world fed with what its host sent.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <fstream>
#include <chrono>
#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <log4cplus/loglevel.h>
#include <boost/make_shared.hpp>
#include <boost/mpl/vector.hpp>
#include <boost/python.hpp>

#include "support/CharacterKit.h"
#include "support/Components.h"
#include "support/CorePackage.h"
#include "support/Links.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/Loopback.h"
#include "support/TempFolder.h"
#include "vd/characters/CharacterInfo.h"
#include "vd/characters/CombatComponent.h"
#include "vd/characters/Player.h"
#include "vd/characters/ReservesComponent.h"
#include "vd/characters/Skill.h"
#include "vd/characters/Stat.h"
#include "vd/characters/StatsComponent.h"
#include "vd/characters/Talent.h"
#include "vd/characters/TalentsComponent.h"
#include "vd/core/GameManager.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/Log.h"
#include "vd/items/GrabbedItem.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/render/RenderComponent.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmInfo.h"
#include "vd/world/RealmLoader.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/World.h"
#include "vd/world/WorldNetwork.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;
using namespace vd;
using vd::test::characterInfo;
using vd::test::InProcessLink;
using vd::test::Link;
using vd::test::Peer;
using vd::test::pumpUntil;
using vd::test::UdpLink;

namespace {

// A package with a body for characters, whose body component kind is written in script.
const char* KIT_INIT = "title = 'Kit'\nauthor = 'tests'\ndescription = 'Bodies'\nversion = 1\npriority = 1\n";
// Registers the two component factories and ends by calling kit_register from __main__ if it is
// there. Making a world registers everything anew, so a system added once from C++ would be gone;
// through this hook the fixture's PlaceSystem comes back each time. The default lambda lets the
// package register without a hook.
const std::string KIT_REGISTRATION = std::string(vd::test::BODY_KIT_SCRIPT) + R"(

def make_combat(entity, key, definition):
    from vardo.component import CombatComponent
    combat = CombatComponent(definition=definition)
    entity.add(combat)
    return combat


def register():
    vardo.game.registerComponent("body", ComponentFactory.create(make))
    vardo.game.registerComponent("combat", ComponentFactory.create(make_combat))
    import __main__
    # The test's own systems, registered again at every registration.
    getattr(__main__, "kit_register", lambda: None)()
)";
const char* KIT_HUMAN =
    "from core.define import content\nfrom kit.registration import Body, Render\ncontent('human', [Body([Render()])])\n";
// A body whose components a peer's character may try to overrule.
const char* KIT_KNIGHT = R"(from core.define import content
from vardo import Skill, SkillType, Talent
from vardo.component import Combat, Inventory, Reserves, Stat, Stats, Talents
from kit.registration import Body, Render
combat = Combat()
combat.levels = [10, 20, 30]
stats = Stats()
stats.stats.append(Stat('health', 'Health', 50, 100, True, True))
mining = Talent('mining', '', [100, 200])
mining.skills.append(Skill('dig', SkillType.Active, '', [1]))
talents = Talents()
talents.talents.append(mining)
content('knight', [Body([Render(), combat, stats, Reserves(), Inventory(bags=['pouch']), talents])])
)";

// The one customization kind characters may choose.
const char* KIT_HAT =
    "from core.define import content\nfrom vardo.component import Customization\ncontent('hat', [Customization('head')])\n";

// Gives entities a place: a render component for every render definition.
class PlaceSystem : public Subsystem {
public:
    void create(boost::shared_ptr<Entity> entity, const std::string&, bp::object) override
    {
        entity->addRender(boost::make_shared<RenderComponent>());
    }
};

// The first entry of a player list: the id text and the character's name.
std::pair<std::string, std::string> firstEntry(DataStream stream, std::uint32_t* count = nullptr)
{
    // Works on its own copy of the stream, so the caller's read position stays where it was. Only
    // the first entry is read, up to its character information; with no entries the result is a
    // pair of empty strings. The count is handed out before that return, so a caller can tell an
    // empty list from an unnamed entry.
    const std::uint32_t entries = stream.readUint32();
    if (count) {
        *count = entries;
    }
    if (entries == 0) {
        return {};
    }
    std::string id = stream.readString();
    CharacterInfo info;
    info.read(stream);
    return {id, info.name};
}

// Runs a real host world against scripted peers. SetUp writes the packages into a temporary
// folder, createWorld builds the world, join walks a peer through the handshake over whichever
// Link the test picked, and hostPlayer looks up what the host made of it. The game, its events and
// __main__ are shared by all tests of the process, so what a test adds there has to be recorded or
// removed again in TearDown.
class WorldNetworkTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_game = GameManager::get();
        m_folder.write("mods/kit/__init__.py", KIT_INIT);
        m_folder.write("mods/kit/registration.py", KIT_REGISTRATION);
        m_folder.write("mods/kit/characters/human.ce", KIT_HUMAN);
        m_folder.write("mods/kit/looks/hat.ce", KIT_HAT);
        m_folder.write("mods/kit/characters/knight.ce", KIT_KNIGHT);
        // Each text starts inside the quotes of the content call: from "apple', [Item(stack=99)]"
        // the part before the quote names the file apple.ce, and the whole becomes
        // content('apple', [Item(stack=99)]).
        for (const char* item : {"apple', [Item(stack=99)]", "relic', [Item()]", "pouch', [Item(), Bag(capacity=2)]"}) {
            const std::string text(item);
            m_folder.write("mods/kit/items/" + text.substr(0, text.find('\'')) + ".ce",
                           "from core.define import content\nfrom vardo.component import Bag, Item\ncontent('" + text + ")\n");
        }
        // As the program's own start does, packages are imported from "mods".
        boost::shared_ptr<GameManager> game = m_game;
        // Captures its own pointer to the game instead of the fixture, so the callable kept in
        // __main__ never refers to a fixture that has ended.
        std::function<void()> places = [game] {
            game->registerSubsystem(boost::make_shared<PlaceSystem>(), "places", std::vector<std::string>{"render"});
        };
        bp::import("__main__").attr("kit_register") =
            bp::make_function(places, bp::default_call_policies(), boost::mpl::vector1<void>());
    }

    // Listeners are removed by name and callable, because the events belong to the game and go on
    // into the next test. The world is reset only if the test has not done so itself, and it goes
    // before the network and the file flush. Deleting kit_register at the end keeps PlaceSystem
    // out of registrations made by later tests.
    void TearDown() override
    {
        if (HasFailure()) {
            for (const std::string& message : m_log.messages()) {
                std::cerr << "  log: " << message << "\n";
            }
        }
        for (const auto& [event, listener] : m_listeners) {
            (*m_game->getEvents())[event].remove(listener);
        }
        if (World::get()) {
            World::reset();
        }
        m_game->getNetworkManager()->reset();
        m_game->getFileManager()->flush();
        bp::import("__main__").attr("__dict__")["kit_register"].del();
    }

    NetworkManager& network() { return *m_game->getNetworkManager(); }

    // Two realms: the world's own and a smaller second one.
    boost::shared_ptr<World> createWorld()
    {
        // Tiles are 16 pixels wide, so 512 x 256 tiles make 8192 x 4096 pixels. The start area's
        // top right corner is (100 + 50, 200) = (150, 200), the arrival point many tests compare
        // with. The second realm gets uid 2; the world's own has uid 1.
        boost::shared_ptr<World> world = World::create(m_game, "Arena", TileVector(512, 256));
        world->realm->startArea = Rect(100, 200, 50, 50);
        world->addRealm(Realm::create(m_game, 2, "Depths", RealmSize(PixelVector(4096, 4096)), world->time, 0));
        return world;
    }

    // The character message a client sends of the player it built: no world records, no
    // script blocks, an 800 x 600 viewport.
    static DataStream characterMessage(Player& made)
    {
        // Message layout: the character information, play mode, count of world records, the
        // entity's saved form, count of script blocks and the viewport. The name scope covers
        // everything up to the entity and ends before the rest. Contents stand in the bytes by
        // name, which the item test uses to rename one.
        DataStream message(static_cast<std::uint8_t>(CHARACTER_INFO));
        {
            ContentNameScope names;
            made.info.write(message);
            message.writeUint8(Normal);
            message.writeUint32(0);
            made.entity->write(message);
        }
        message.writeUint8(0);
        message.writePixelVector(PixelVector(800, 600));
        return message;
    }

    // The peer connects, reads the world information and sends its character; true once
    // its own character has come back.
    bool join(Link& link, Peer& peer, const std::map<std::uint32_t, std::uint32_t>& worldUids = {})
    {
        // The table maps a world's uid to the index of the record the character claims in it; an
        // empty one claims nothing, so the host starts a new record.
        return join(link, peer, characterInfo(peer.name, worldUids));
    }

    // The same with the character message given.
    bool join(Link& link, Peer& peer, const DataStream& character)
    {
        // Success is the peer's first CHARACTER_CREATE, counted over all it has received. A
        // character that comes back therefore needs a new connection and a new Peer; with the old
        // one the wait would end at once. A refused or unfinished arrival shows up as false when
        // the limit of 5000 runs out.
        if (!link.waitFor(peer, WORLD_INFO)) {
            return false;
        }
        link.send(peer, character);
        return pumpUntil([&] { pump(link); }, [&] { return peer.count(CHARACTER_CREATE) > 0; }, 5000);
    }

    void pump(Link& link)
    {
        // File callbacks are run as well as messages, because an arrival can wait for region
        // files: pumping the link alone would never admit such a player.
        link.pump();
        m_game->getFileManager()->update();
    }

    boost::shared_ptr<Player> hostPlayer(const std::string& name)
    {
        // Names are taken as unique within a test: the first match wins. Without a match the
        // result is null, and many callers use it directly, so they call it after a successful
        // join.
        for (const auto& present : World::get()->players) {
            if (present->info.name == name) {
                return present;
            }
        }
        return nullptr;
    }

    // The whole road: world information, two arrivals, a move, a departure, a save.
    void playTogether(Link& link)
    {
        boost::shared_ptr<World> world = createWorld();
        Peer& ann = link.connect("Ann");
        ASSERT_TRUE(link.waitFor(ann, WORLD_INFO));
        {
            // Field order matters: packages, world name, uid, number of realms, then each realm.
            // The last check that the read position equals the size shows that nothing more was
            // sent.
            DataStream info = ann.last(WORLD_INFO);
            ContentStash packages;
            packages.unpack(info);
            EXPECT_EQ(info.readString(), "Arena");
            EXPECT_EQ(info.readUint32(), world->uid);
            ASSERT_EQ(info.readUint32(), 2u);
            RealmInfo first, second;
            first.unpack(info);
            second.unpack(info);
            EXPECT_EQ(first.uid, 1u);
            EXPECT_EQ(first.size, PixelVector(8192, 4096));
            // The area goes out in whole tiles: 100 and 200 fall to 96 and 192, multiples of 16,
            // and 50 to 48.
            EXPECT_EQ(first.startArea, PixelRect(96, 192, 48, 48));
            EXPECT_EQ(second.name, "Depths");
            EXPECT_TRUE(info.good());
            EXPECT_EQ(info.readPosition(), info.size());
        }
        ASSERT_TRUE(join(link, ann));
        std::uint32_t count = 99;
        firstEntry(ann.last(CHARACTER_INFO_LIST), &count);
        EXPECT_EQ(count, 0u);
        {
            DataStream create = ann.last(CHARACTER_CREATE);
            // The message leads with the record's index, the entity id and the realm's uid; the
            // first arrival gets record 0.
            EXPECT_EQ(create.readUint32(), 0u);
            const std::uint32_t entityId = create.readUint32();
            EXPECT_EQ(entityId, hostPlayer("Ann")->entity->getId());
            EXPECT_EQ(create.readUint32(), 1u);
            // The top right corner of the start area, wherever no script moved it.
            EXPECT_EQ(create.readVector<Vector>(), Vector(150, 200));
        }

        Peer& bob = link.connect("Bob");
        ASSERT_TRUE(join(link, bob));
        EXPECT_EQ(bob.count(WORLD_INFO), 1u);
        EXPECT_EQ(ann.count(WORLD_INFO), 1u);
        EXPECT_EQ(firstEntry(bob.last(CHARACTER_INFO_LIST), &count), std::make_pair(ann.id.toText(), std::string("Ann")));
        EXPECT_EQ(count, 1u);
        // Ann's first list was the empty one of her own arrival, hence the wait for a second.
        // Present players learn of a newcomer through this list; CHARACTER_CREATE stays at one
        // because it carries a peer's own character.
        ASSERT_TRUE(link.waitFor(ann, CHARACTER_INFO_LIST, 2));
        EXPECT_EQ(firstEntry(ann.last(CHARACTER_INFO_LIST), &count), std::make_pair(bob.id.toText(), std::string("Bob")));
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(ann.count(CHARACTER_CREATE), 1u);
        EXPECT_EQ(world->getPlayerData().size(), 2u);

        boost::shared_ptr<Player> annOnHost = hostPlayer("Ann");
        world->move(annOnHost, world->getRealm(2));
        EXPECT_EQ(annOnHost->entity->realm()->uid, 2u);
        EXPECT_EQ(world->getRealm(2)->players.size(), 1u);
        EXPECT_TRUE(world->realm->players.size() == 1 && world->realm->players[0]->info.name == "Bob");

        link.disconnect(bob);
        ASSERT_TRUE(link.waitFor(ann, CHARACTER_DESTROY));
        EXPECT_EQ(ann.last(CHARACTER_DESTROY).readString(), bob.id.toText());
        // A departure has to clear both the world's list and the realm's, while the player record
        // stays for a return: two records are found after the reload.
        ASSERT_EQ(world->players.size(), 1u);
        EXPECT_EQ(world->players[0]->info.name, "Ann");
        EXPECT_TRUE(world->realm->players.empty());
        EXPECT_TRUE(pumpUntil([&] { pump(link); }, [&] { return ann.count(CHAT_SYSTEM) > 0; }, 2000));

        saveForLoading(*world);
        // The uid is copied before the world is let go, and the local pointer is dropped before
        // World::reset so that it does not keep the old world alive during the load.
        const std::uint32_t uid = world->uid;
        world.reset();
        World::reset();

        boost::shared_ptr<World> loaded = World::load(m_game, "worlds/Arena");
        EXPECT_EQ(loaded->uid, uid);
        ASSERT_EQ(loaded->getPlayerData().size(), 2u);
        EXPECT_EQ(loaded->getPlayerData()[0].homePoint, Vector(150, 200));
        EXPECT_EQ(loaded->getPlayerData()[1].homePoint, Vector(150, 200));
    }

    // Saves the world with the files a load reads before its data: its name and uid, and
    // its contents.
    void saveForLoading(World& world)
    {
        // The data file is flushed to disk before the other files are written and before any load
        // reads it. Name and uid go into info in that order; content holds the stash.
        world.save(false);
        m_game->getFileManager()->flush();
        DataStream info;
        info.writeString(world.name);
        info.writeUint32(world.uid);
        File::save("worlds/" + world.name + "/info", info);
        DataStream content;
        m_game->getContentStash()->write(content);
        File::save("worlds/" + world.name + "/content", content);
    }

    // A script callable that counts its calls, whatever their arguments.
    static bp::object counter(int& calls)
    {
        // Holds calls by reference, so the integer has to outlive every callback that could still
        // come in. The inner function takes no arguments; the Python lambda around it swallows
        // whatever the event or request passes.
        std::function<void()> count = [&calls] { ++calls; };
        bp::object call = bp::make_function(count, bp::default_call_policies(), boost::mpl::vector1<void>());
        return bp::eval("lambda call: (lambda *args: call())")(call);
    }

    // Listens to a named event until the test ends.
    void listen(const std::string& event, const bp::object& listener)
    {
        (*m_game->getEvents())[event].listen(listener);
        // TearDown uses this entry to remove the listener; one added directly to the game's events
        // would stay for later tests.
        m_listeners.emplace_back(event, listener);
    }

    // Keeps the first argument of every raise of a named event.
    bp::list listen(const std::string& event)
    {
        bp::list seen;
        listen(event, seen.attr("append"));
        return seen;
    }

    bool logged(const std::string& text) const { return !m_log.find(text).empty(); }

    vd::test::TempFolder m_folder;
    // Built from the folder's path, so it must stay declared after m_folder: members are
    // constructed in this order and destroyed in the reverse one.
    vd::test::CorePackage m_core{m_folder.path()};
    vd::test::LogCapture m_log;
    std::vector<std::pair<std::string, bp::object>> m_listeners;
    boost::shared_ptr<GameManager> m_game;
};

TEST_F(WorldNetworkTest, TwoPlayersMeetMoveAndPartInProcess)
{
    InProcessLink link(network());
    playTogether(link);
}

TEST_F(WorldNetworkTest, TwoPlayersMeetMoveAndPartOverUdp)
{
    UdpLink link(network());
    playTogether(link);
}


TEST_F(WorldNetworkTest, ReturningPlayerGetsItsOwnRecordButNeverOneInUse)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    bp::list spawned = listen("player_spawn");
    bp::list joined = listen("player_joined");

    Peer& ann = link.connect("Ann");
    ASSERT_TRUE(join(link, ann));
    // Moves her away from the start area, so the record can show two different places: the
    // position she left at and the home point (150, 200) she first arrived at.
    hostPlayer("Ann")->entity->setPosition(Vector(300, 400));
    link.disconnect(ann);
    ASSERT_TRUE(world->players.empty());
    ASSERT_EQ(world->getPlayerData().size(), 1u);
    EXPECT_EQ(world->getPlayerData()[0].position, Vector(300, 400));
    EXPECT_EQ(world->getPlayerData()[0].homePoint, Vector(150, 200));

    // Back with its table: its record's place, no second spawn.
    Peer& back = link.connect("Ann");
    ASSERT_TRUE(join(link, back, {{world->uid, 0}}));
    EXPECT_EQ(hostPlayer("Ann")->uid, 0u);
    EXPECT_EQ(hostPlayer("Ann")->entity->getPosition(), Vector(300, 400));
    // player_spawn is raised for a character new to the world, player_joined for each arrival; so
    // one spawn against two joins is the sign that the old record was used.
    EXPECT_EQ(bp::len(spawned), 1);
    EXPECT_EQ(bp::len(joined), 2);
    EXPECT_EQ(world->getPlayerData().size(), 1u);

    // Another character claiming the record of a player present, or one out of range, starts anew.
    Peer& carl = link.connect("Carl");
    ASSERT_TRUE(join(link, carl, {{world->uid, 0}}));
    EXPECT_TRUE(logged("Refused the record 0 claimed by " + carl.id.toText()));
    Peer& dan = link.connect("Dan");
    // With records 0 and 1 in the world, index 5 names none, so Dan gets the next one, 2. The
    // entry for uid + 1 belongs to a different world and has to be kept untouched in his table.
    ASSERT_TRUE(join(link, dan, {{world->uid, 5}, {world->uid + 1, 0}}));
    EXPECT_EQ(hostPlayer("Carl")->uid, 1u);
    EXPECT_EQ(hostPlayer("Dan")->uid, 2u);
    EXPECT_EQ(hostPlayer("Dan")->worldUids.at(world->uid + 1), 0u);
    EXPECT_EQ(world->getPlayerData().size(), 3u);
    EXPECT_EQ(hostPlayer("Ann")->entity->getPosition(), Vector(300, 400));
    DataStream create = carl.last(CHARACTER_CREATE);
    EXPECT_EQ(create.readUint32(), 1u);
}

// A record names the character it is of: another character's claim of it is refused, and
// that character starts anew as a new one does; the owner's own claim is taken.
TEST_F(WorldNetworkTest, ARecordIsTakenOnlyByItsOwnCharacter)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    Peer& ann = link.connect("Ann");
    ASSERT_TRUE(join(link, ann));
    hostPlayer("Ann")->entity->setPosition(Vector(300, 400));
    link.disconnect(ann);
    ASSERT_EQ(world->getPlayerData().size(), 1u);
    // A copy, because the live record is rewritten each time its player leaves; the loop compares
    // against the state from before the claims.
    const WorldPlayerData annsRecord = world->getPlayerData()[0];
    ASSERT_EQ(annsRecord.owner, "Ann");

    struct Claim {
        const char* name;
        bool taken;
    };
    // The order counts: Bob's refused claim opens record 1, then Ann's claim of the same index 0
    // succeeds. Clearing the log each round keeps Bob's refusal out of Ann's count.
    for (Claim claim : {Claim{"Bob", false}, Claim{"Ann", true}}) {
        SCOPED_TRACE(claim.name);
        m_log.clear();
        Peer& peer = link.connect(claim.name);
        ASSERT_TRUE(join(link, peer, {{world->uid, 0}}));
        boost::shared_ptr<Player> arrived = hostPlayer(claim.name);
        const auto refusals = m_log.find("Refused the record 0 claimed by " + peer.id.toText() + " for " +
                                         claim.name + ": it is another character's");
        ASSERT_EQ(refusals.size(), claim.taken ? 0u : 1u);
        if (!claim.taken) {
            EXPECT_EQ(refusals[0].level, log4cplus::WARN_LOG_LEVEL);
        }
        // The index has to agree in three places, or the character would claim a wrong record on
        // its next visit: the player, its table for this world and the message its peer receives.
        const std::uint32_t record = claim.taken ? 0u : 1u;
        EXPECT_EQ(arrived->uid, record);
        EXPECT_EQ(arrived->worldUids.at(world->uid), record);
        EXPECT_EQ(peer.last(CHARACTER_CREATE).readUint32(), record);
        // Its record's place, or the start area's top right corner.
        EXPECT_EQ(arrived->entity->getPosition(), claim.taken ? Vector(300, 400) : Vector(150, 200));
        link.disconnect(peer);
        const WorldPlayerData& kept = world->getPlayerData()[0];
        EXPECT_EQ(kept.realmUid, annsRecord.realmUid);
        EXPECT_EQ(kept.position, annsRecord.position);
        EXPECT_EQ(kept.homePoint, annsRecord.homePoint);
        EXPECT_EQ(kept.owner, "Ann");
    }
    ASSERT_EQ(world->getPlayerData().size(), 2u);
    EXPECT_EQ(world->getPlayerData()[1].owner, "Bob");
}

// The owners are saved after the realms, where the files of before ended: such a file still
// loads, its records owned by none until a character claims one. A damaged owners section, or
// one of an unknown form, costs the owners only: the world loads with its records unowned,
// and says so at WARN.
TEST_F(WorldNetworkTest, RecordOwnersSurviveASaveAndAnOldFilesRecordsGoToTheirFirstClaimer)
{
    InProcessLink link(network());
    {
        boost::shared_ptr<World> world = createWorld();
        for (const char* name : {"Ann", "Bob"}) {
            Peer& peer = link.connect(name);
            ASSERT_TRUE(join(link, peer));
            // Only Ann is moved, so record 0 can be recognised by its place (300, 400) even in
            // files whose owner names are missing.
            if (peer.name == "Ann") {
                hostPlayer("Ann")->entity->setPosition(Vector(300, 400));
            }
            link.disconnect(peer);
        }
        saveForLoading(*world);
    }
    World::reset();
    DataStream saved;
    File::load("worlds/Arena/data", saved);
    // Form 1, then per record whether it has an owner and its name.
    const std::size_t section = 4 + 2 * (1 + 4 + 3);
    // The section is 4 + 2 * 8 = 20 bytes, since both names have three letters; another name would
    // change the sum. Cutting it off leaves what a file without owners holds, the base to which
    // each case adds its own tail.
    ASSERT_GT(saved.size(), section);
    const std::string before(saved.data(), saved.size() - section);
    // Writes an owners section with a form number and one entry per record; a missing name is a
    // single false. Passing fewer names than the world has records yields a section that ends too
    // early.
    auto owners = [](std::uint32_t form, const std::vector<std::optional<std::string>>& names) {
        DataStream out;
        out.writeUint32(form);
        for (const auto& name : names) {
            out.writeBool(name.has_value());
            if (name) {
                out.writeString(*name);
            }
        }
        return std::string(out.data(), out.size());
    };
    const std::string longest(CharacterInfo::MAX_NAME_LENGTH, 'n');
    struct Case {
        const char* label;
        std::string tail;
        std::optional<std::string> first;
        std::optional<std::string> second;
        // The WARN that the owners were dropped, or none.
        const char* warning;
    };
    // Two records exist, so one name in the list ends the section inside record 1, and three of
    // the four bytes of the form end it inside the form. One letter over the longest name is
    // already damage. In each case with a warning both owners come out empty, also where the first
    // one could be read.
    const Case cases[] = {
        {"as saved", std::string(saved.data() + before.size(), section), "Ann", "Bob", nullptr},
        {"saved before owners", "", std::nullopt, std::nullopt, nullptr},
        {"the longest name", owners(1, {longest, std::nullopt}), longest, std::nullopt, nullptr},
        {"a name too long", owners(1, {longest + "n", std::nullopt}), std::nullopt, std::nullopt,
         "is damaged: the owner of its player record 0 is longer than a character's name"},
        {"an unknown form", owners(2, {"Ann", "Bob"}), std::nullopt, std::nullopt,
         "names the owners of its player records in the unknown form 2"},
        {"cut short in a record", owners(1, {"Ann"}), std::nullopt, std::nullopt,
         "ends inside the owner of its player record 1"},
        {"cut short in its form", owners(1, {}).substr(0, 3), std::nullopt, std::nullopt,
         "ends inside the owners of its player records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each round overwrites the data file with the common part and the case's tail, then loads
        // from disk. The first record's place is compared as well, to show that a bad tail does
        // not cost it.
        DataStream data;
        data.append(before.data(), before.size());
        data.append(c.tail.data(), c.tail.size());
        File::save("worlds/Arena/data", data);
        m_log.clear();
        boost::shared_ptr<World> loaded = World::load(m_game, "worlds/Arena");
        ASSERT_TRUE(loaded->realm);
        ASSERT_EQ(loaded->getPlayerData().size(), 2u);
        EXPECT_EQ(loaded->getPlayerData()[0].position, Vector(300, 400));
        EXPECT_EQ(loaded->getPlayerData()[0].owner, c.first);
        EXPECT_EQ(loaded->getPlayerData()[1].owner, c.second);
        const auto dropped = m_log.find(": its player records are loaded without owners");
        ASSERT_EQ(dropped.size(), c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_EQ(dropped[0].level, log4cplus::WARN_LOG_LEVEL);
            EXPECT_EQ(dropped[0].message, "The world file worlds/Arena/data " + std::string(c.warning) +
                                              ": its player records are loaded without owners");
        }
        World::reset();
    }

    // From the file of before: the first character to claim a record takes it and owns it.
    DataStream old;
    old.append(before.data(), before.size());
    File::save("worlds/Arena/data", old);
    boost::shared_ptr<World> world = World::load(m_game, "worlds/Arena");
    struct Claim {
        const char* name;
        std::uint32_t record;
        Vector position;
    };
    // Carl comes first and takes the unowned record 0 with its place. Ann then claims the same
    // index, but it is Carl's now, so she gets record 2 at the start area, although the place was
    // once hers. Record 1, claimed by nobody, stays unowned.
    for (Claim claim : {Claim{"Carl", 0, Vector(300, 400)}, Claim{"Ann", 2, Vector(150, 200)}}) {
        SCOPED_TRACE(claim.name);
        Peer& peer = link.connect(claim.name);
        ASSERT_TRUE(join(link, peer, {{world->uid, 0}}));
        EXPECT_EQ(hostPlayer(claim.name)->uid, claim.record);
        EXPECT_EQ(hostPlayer(claim.name)->entity->getPosition(), claim.position);
        link.disconnect(peer);
    }
    ASSERT_EQ(world->getPlayerData().size(), 3u);
    EXPECT_EQ(world->getPlayerData()[0].owner, "Carl");
    EXPECT_EQ(world->getPlayerData()[1].owner, std::nullopt);
    EXPECT_EQ(world->getPlayerData()[2].owner, "Ann");
}

TEST_F(WorldNetworkTest, ARecordOnTheRealmsLowerEdgeLiesOutsideIt)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    const float height = static_cast<float>(world->realm->size.height);
    Peer& ann = link.connect("Ann");
    ASSERT_TRUE(join(link, ann));
    link.disconnect(ann);
    ASSERT_EQ(world->getPlayerData().size(), 1u);

    // For a realm of height 4096 this tries 4095.5 and 4096; the upper bound is excluded. The log
    // is not cleared between the rounds, so the record inside has to come first: its round expects
    // no message.
    for (float y : {height - 0.5f, height}) {
        // Written after the disconnect, which stores the player's own place in the record and
        // would overwrite an earlier change.
        world->getPlayerData()[0].position = Vector(300, y);
        Peer& back = link.connect("Ann");
        ASSERT_TRUE(join(link, back, {{world->uid, 0}})) << y;
        const bool inside = y < height;
        EXPECT_EQ(hostPlayer("Ann")->entity->getPosition() == Vector(300, y), inside) << y;
        EXPECT_EQ(logged("The record 0 of Ann lies in no realm of the world"), !inside) << y;
        link.disconnect(back);
    }
}

// A world that lost its last minutes may hold ground where a returning player stood.
TEST_F(WorldNetworkTest, ARecordInsideTheGroundStandsOnItsSurface)
{
    // A body that meets the ground: 16 by 48 pixels from the entity's place.
    m_folder.write("mods/kit/characters/human.ce",
                   "from core.define import content\nfrom vardo.component import Physics\nfrom vardo.util import Rect\n"
                   "from kit.registration import Body, Render\n"
                   "content('human', [Body([Render(), Physics(body=Rect(0, 0, 16, 48))])])\n");
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    Peer& ann = link.connect("Ann");
    ASSERT_TRUE(join(link, ann));
    link.disconnect(ann);
    boost::shared_ptr<TileLayer> ground = world->realm->getLayers()->getTileLayer(LayerType::Ground);
    boost::shared_ptr<Content> dirt = m_game->getContentStash()->get("dirt");
    ASSERT_TRUE(dirt);
    const std::uint32_t dirtId = m_game->getEntityManager()->getContentEntity(dirt)->getComponent<TileComponent>()->getTileId();
    // Dirt from row 40 down; a ceiling of it from row 20 to 24 over columns 30 to 39.
    auto fill = [&](int x, int y) {
        const TilePosition position = ground->getTilePosition(TileVector(x, y));
        // The segment is made as a load would make it.
        ground->tiles[position.segment];
        ground->setTile(position, dirtId);
    };
    // Columns 10 to 39 get the ground, whose surface is at 40 * 16 = 640 pixels. The second loop's
    // condition on x limits the ceiling to columns 30 and up; it covers 320 to 400 pixels.
    for (int x = 10; x < 40; ++x) {
        for (int y = 40; y < 60; ++y) {
            fill(x, y);
        }
        for (int y = 20; y < 25 && x >= 30; ++y) {
            fill(x, y);
        }
    }
    struct Case {
        float x;
        float sink;  // how far the body's feet lie below the surface (row 40)
        float bottom;  // where they are after arriving
    };
    // The last case stands at column 560 / 16 = 35 with its feet at 640 - 250 = 390: the 48 pixel
    // body then spans 342 to 390, inside the ceiling, and is lifted onto its top at 320. With sink
    // 0 the feet just touch the surface and nothing moves.
    for (Case c : {Case{320, 0, 640}, Case{320, 1, 640}, Case{320, 50, 640}, Case{560, -250, 320}}) {
        // The first visit only measures: it tells where the feet lie for the position stored on
        // leaving. Shifting the record by the difference to the wanted height avoids assuming how
        // the body hangs on the entity's position. With feet at 640 and sink 50 the shift is 50.
        Peer& back = link.connect("Ann");
        ASSERT_TRUE(join(link, back, {{world->uid, 0}}));
        boost::shared_ptr<Entity> entity = hostPlayer("Ann")->entity;
        const Rect body = entity->getComponent<PhysicsComponent>()->getWorldBody();
        const float feet = body.top + body.height;
        link.disconnect(back);
        // The record is where the feet lie that far below the surface.
        world->getPlayerData()[0].position.y += 640.0f + c.sink - feet;
        world->getPlayerData()[0].position.x = c.x;
        Peer& again = link.connect("Ann");
        ASSERT_TRUE(join(link, again, {{world->uid, 0}}));
        const Rect placed = hostPlayer("Ann")->entity->getComponent<PhysicsComponent>()->getWorldBody();
        EXPECT_FLOAT_EQ(placed.top + placed.height, c.bottom) << c.x << " " << c.sink;
        EXPECT_FLOAT_EQ(hostPlayer("Ann")->entity->getPosition().x, c.x);
        link.disconnect(again);
    }
}

TEST_F(WorldNetworkTest, ArrivalThatFailsPartWayLeavesNothingBehind)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    int readerCalls = 0;
    bp::object lazyReader = counter(readerCalls);  // reads nothing of its block
    world->addPlayerDataHandlers("notes", lazyReader, bp::object());

    // Takes a complete message apart at its end: the last 9 bytes are the block count of one byte
    // and the viewport of two four-byte numbers. In their place go a count of 1, the reader's
    // name, a block framed by diverge and converge with the number 7 in it, and the viewport
    // again.
    auto withBlock = [](const std::string& reader) {
        DataStream message = characterInfo("Eve");
        DataStream head;
        head.append(message.data(), message.size() - 9);  // without the block count and viewport
        head.writeUint8(1);
        head.writeString(reader);
        head.diverge();
        head.writeUint32(7);
        head.converge();
        head.writePixelVector(PixelVector(800, 600));
        return head;
    };
    DataStream truncated;
    {
        DataStream whole = characterInfo("Eve");
        truncated.append(whole.data(), 20);
    }
    // Claims 4294967295 customizations and sends none, so the arrival has to fail on the count or
    // on the missing entries without leaving a player.
    DataStream tooManyCustomizations(static_cast<std::uint8_t>(CHARACTER_INFO));
    tooManyCustomizations.writeString("Eve");
    tooManyCustomizations.writeString("human");
    tooManyCustomizations.writeUint32(0xFFFFFFFF);
    DataStream tooManyWorlds(static_cast<std::uint8_t>(CHARACTER_INFO));
    {
        CharacterInfo info;
        info.name = "Eve";
        info.body = "human";
        info.write(tooManyWorlds);
        tooManyWorlds.writeUint8(0);
        tooManyWorlds.writeUint32(0x10000000);
    }
    DataStream unknownBody(static_cast<std::uint8_t>(CHARACTER_INFO));
    {
        CharacterInfo info;
        info.name = "Eve";
        info.body = "dragon";
        info.write(unknownBody);
    }

    Peer& eve = link.connect("Eve");
    // One peer sends all of these in turn, so each attempt also runs on whatever the one before it
    // left. Both player lists are checked, as an arrival enters the world's and the realm's.
    for (const DataStream* bad : {&truncated, &tooManyCustomizations, &tooManyWorlds, &unknownBody}) {
        link.send(eve, *bad);
        EXPECT_TRUE(world->players.empty());
        EXPECT_TRUE(world->realm->players.empty());
    }
    link.send(eve, withBlock("notes"));
    // The reader ran, so this arrival got as far as its script block, and it failed because the
    // block was not read to its end. Entities built up to then may not stay alive, which the walk
    // over the entity manager checks.
    EXPECT_EQ(readerCalls, 1);
    EXPECT_TRUE(world->players.empty());
    EXPECT_TRUE(world->realm->players.empty());
    EXPECT_EQ(eve.count(CHARACTER_CREATE), 0u);
    EXPECT_TRUE(world->getPlayerData().empty());
    for (const auto& entry : m_game->getEntityManager()->getEntities()) {
        EXPECT_TRUE(!entry.second || entry.second->isDestroyed()) << entry.first;
    }

    // Nothing of the failed tries stands in the way; an unknown reader's block is passed over.
    link.send(eve, withBlock("diary"));
    // The block's own length lets the host step over it, and the right viewport below proves that
    // reading went on at the correct byte.
    EXPECT_TRUE(logged("Skipping player reader because it could not be found."));
    ASSERT_EQ(world->players.size(), 1u);
    EXPECT_EQ(eve.count(CHARACTER_CREATE), 1u);
    EXPECT_EQ(world->players[0]->viewportSize, PixelVector(800, 600));
}

TEST_F(WorldNetworkTest, PeerThatTimesOutIsRemovedLikeOneThatLeft)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    Peer& ann = link.connect("Ann");
    Peer& bob = link.connect("Bob");
    Peer& ghost = link.connect("Ghost");
    ASSERT_TRUE(join(link, ann));
    ASSERT_TRUE(join(link, bob));
    bp::list left = listen("player_left");

    // Ghost connected and never sent a character, so its loss concerns no player: no message to
    // the others and no event.
    link.notice(ghost, ID_CONNECTION_LOST);
    EXPECT_EQ(ann.count(CHARACTER_DESTROY) + bob.count(CHARACTER_DESTROY), 0u);
    EXPECT_EQ(bp::len(left), 0);

    link.notice(bob, ID_CONNECTION_LOST);
    EXPECT_EQ(ann.count(CHARACTER_DESTROY), 1u);
    EXPECT_EQ(bob.count(CHARACTER_DESTROY), 0u);
    EXPECT_EQ(ann.last(CHARACTER_DESTROY).readString(), bob.id.toText());
    EXPECT_EQ(bp::len(left), 1);
    ASSERT_EQ(world->players.size(), 1u);
    EXPECT_EQ(world->getPlayerData().size(), 2u);
}

TEST_F(WorldNetworkTest, ArrivalsWaitForTheirRegionsAndEachIsAdmittedOnce)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    // As after an unload: the regions come back from their files.
    world->realm->getLoader()->loadedRegions.clear();
    Peer& ann = link.connect("Ann");
    Peer& bob = link.connect("Bob");
    Peer& cid = link.connect("Cid");
    // Sent directly and not through join, which would wait for each admission; here all three have
    // to be pending at the same time.
    link.send(ann, characterInfo("Ann"));
    link.send(bob, characterInfo("Bob"));
    link.send(cid, characterInfo("Cid"));
    EXPECT_EQ(ann.count(CHARACTER_CREATE) + bob.count(CHARACTER_CREATE), 0u);
    EXPECT_TRUE(world->getPlayerData().empty());
    // One leaves before its regions are here: it is never spawned.
    link.disconnect(cid);

    // Bob's regions were already being loaded for Ann: he is admitted all the same.
    ASSERT_TRUE(pumpUntil([&] { pump(link); },
                          [&] { return ann.count(CHARACTER_CREATE) && bob.count(CHARACTER_CREATE); }, 5000));
    // Goes on for 20 frames after both are in, so that a second admission of either would have the
    // time to show up.
    for (int frame = 0; frame < 20; ++frame) {
        pump(link);
    }
    EXPECT_EQ(ann.count(CHARACTER_CREATE), 1u);
    EXPECT_EQ(bob.count(CHARACTER_CREATE), 1u);
    EXPECT_EQ(cid.count(CHARACTER_CREATE), 0u);
    EXPECT_EQ(world->getPlayerData().size(), 2u);
    EXPECT_EQ(m_log.find("Finished loading needed startup regions for client.").size(), 2u);
}

// Each joiner gets its world before the list of players and its own character, also one
// admitted in a step whose changes of the realm were taken already.
TEST_F(WorldNetworkTest, EveryJoinerGetsItsWorldBeforeThePlayersAndItsCharacter)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    boost::shared_ptr<StateCommunication> replication = world->getStateCommunication();
    const std::deque<StateSnapshot>& history = replication->history[world->realm->uid];
    // Where in what the peer got the first message of the id lies; a full state for GAME_STATE.
    auto firstOf = [](const Peer& peer, std::uint8_t id) {
        // The second byte is 1 in a full GAME_STATE, and only such a message counts. A message
        // that never came gives the number of messages, an index past the end, so the caller must
        // check the result against the size before comparing positions.
        for (std::size_t index = 0; index < peer.got.size(); ++index) {
            const std::vector<std::uint8_t>& bytes = peer.got[index];
            if (!bytes.empty() && bytes[0] == id && (id != GAME_STATE || (bytes.size() > 1 && bytes[1] == 1))) {
                return index;
            }
        }
        return peer.got.size();
    };
    // The step counter is shared beyond this test. The destructor puts it back to 0 also when a
    // failed ASSERT leaves the test early.
    struct Restore {
        ~Restore() { test::StepCounter::set(0); }
    } restore;
    std::uint32_t step = 100;
    test::StepCounter::set(step);
    for (const char* name : {"Ann", "Bob", "Cid"}) {
        SCOPED_TRACE(name);
        if (std::string(name) != "Ann") {
            // The realm's changes of this step are taken for the players present.
            do {
                // A step may pass without a snapshot, so steps are advanced until the newest one
                // carries the current number. The bound of 120 ends the loop if that never
                // happens, and the assertion after it then fails. Ann skips this, as nobody is
                // present before her.
                test::StepCounter::set(++step);
                replication->sendStates(0, world);
            } while ((history.empty() || history.back().number != step) && step < 120);
            ASSERT_EQ(history.back().number, step);
        }
        Peer& peer = link.connect(name);
        ASSERT_TRUE(join(link, peer));
        const std::size_t full = firstOf(peer, GAME_STATE);
        ASSERT_LT(full, peer.got.size());
        EXPECT_LT(full, firstOf(peer, CHARACTER_INFO_LIST));
        EXPECT_LT(firstOf(peer, CHARACTER_INFO_LIST), firstOf(peer, CHARACTER_CREATE));
        EXPECT_EQ(peer.count(CHARACTER_CREATE), 1u);
    }
}

TEST_F(WorldNetworkTest, HostRegionRequestsAreAllAnswered)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    boost::shared_ptr<RealmLoader> loader = world->realm->getLoader();
    int first = 0, second = 0, present = 0, outside = 0;
    world->requestRegion(world->realm, Vector(100, 100), counter(present));
    EXPECT_EQ(present, 1);

    loader->loadedRegions.clear();
    world->requestRegion(world->realm, Vector(100, 100), counter(first));
    // Lies in the same region as the request before it, whose load is under way: it has to join
    // that wait and still get an answer of its own.
    world->requestRegion(world->realm, Vector(120, 100), counter(second));
    // One above the realm, one on its lower edge at 4096, which is outside, and one that is no
    // number; a comparison with NaN is false, so a plain test for too small or too large would let
    // it pass. Refused requests never call back.
    for (const Vector& position : {Vector(100, -1), Vector(100, 4096), Vector(NAN, 10)}) {
        world->requestRegion(world->realm, position, counter(outside));
    }
    EXPECT_TRUE(logged("Refused a region request at"));
    EXPECT_EQ(first + second, 0);
    ASSERT_TRUE(pumpUntil([&] { pump(link); }, [&] { return first && second; }, 5000));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(outside, 0);
}

TEST_F(WorldNetworkTest, MovesBetweenRealms)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    boost::shared_ptr<Realm> depths = world->getRealm(2);
    Peer& ann = link.connect("Ann");
    ASSERT_TRUE(join(link, ann));
    boost::shared_ptr<Player> moved = hostPlayer("Ann");
    boost::shared_ptr<EventComponent> events = moved->entity->getComponent<EventComponent>();
    ASSERT_TRUE(events);
    // Each entry holds all arguments of one raise; index 1 is the realm left and index 2 the realm
    // entered.
    bp::list changes;
    (*events)["realm_change"].listen(bp::eval("lambda changes: (lambda *args: changes.append(args))")(changes));

    // The second move goes to the realm the player is already in. The event is raised again, with
    // Depths on both sides, but the player must not be listed twice.
    world->move(moved, depths);
    world->move(moved, depths);
    ASSERT_EQ(bp::len(changes), 2);
    EXPECT_EQ(bp::extract<boost::shared_ptr<Realm>>(changes[0][1])(), world->realm);
    EXPECT_EQ(bp::extract<boost::shared_ptr<Realm>>(changes[1][1])(), depths);
    EXPECT_EQ(bp::extract<boost::shared_ptr<Realm>>(changes[1][2])(), depths);
    EXPECT_EQ(depths->players.size(), 1u);
    EXPECT_TRUE(world->realm->players.empty());
    EXPECT_FALSE(world->player);

    // An entity without a realm is only added; layer 0 keeps its layer.
    boost::shared_ptr<Entity> crate = m_game->getEntityManager()->createEntity(m_game->getContentStash()->get("dirt"));
    crate->setLayer(5);
    // Layer 5 survives because 0 means no change. The calls below name the realm by uid and give
    // layer 6; uid 9 does not exist, so the entity stays in the realm it had, with a log entry.
    world->move(crate, depths, 0);
    EXPECT_EQ(crate->layer(), 5);
    EXPECT_EQ(crate->realm(), depths);
    world->move(crate, 1u, 6);
    EXPECT_EQ(crate->layer(), 6);
    EXPECT_EQ(crate->realm(), world->realm);
    world->move(crate, 9u, 6);
    EXPECT_TRUE(logged("Cannot move an entity into the realm 9"));
    EXPECT_EQ(crate->realm(), world->realm);
}


// A client's world, fed with what a host sent one of its players.
class ClientWorldTest : public WorldNetworkTest {
protected:
    // Two phases in one process. A host world first plays with Ann and Bob so that Ann's messages
    // are recorded, then host and network are reset and a client world is joined from the recorded
    // world information. Bob arrives and leaves so that the recording holds his list entry and his
    // CHARACTER_DESTROY.
    void SetUp() override
    {
        WorldNetworkTest::SetUp();
        {
            InProcessLink link(network());
            boost::shared_ptr<World> host = createWorld();
            Peer& ann = link.connect("Ann");
            Peer& bob = link.connect("Bob");
            ASSERT_TRUE(join(link, ann, character("Ann")));
            ASSERT_TRUE(join(link, bob));
            link.disconnect(bob);
            m_heard = ann;
            m_bob = bob.id;
            World::reset();
        }
        network().reset();
        // Nobody answers there: the messages come from the recording.
        network().setupClient("127.0.0.1", 9, "");
        DataStream info = m_heard.last(WORLD_INFO);
        ContentStash packages;
        packages.unpack(info);
        const std::string name = info.readString();
        const std::uint32_t uid = info.readUint32();
        RealmInfoList realms(info.readUint32());
        for (RealmInfo& realm : realms) {
            realm.unpack(info);
        }
        m_world = World::join(m_game, uid, name, realms);
    }

    // The character message the guest Ann joined the host with.
    virtual DataStream character(const std::string& name) { return characterInfo(name); }

    // Hands a message to the client connection as its host's.
    void deliver(const DataStream& message)
    {
        // The copy is rewound, since a message may have been read or written up to its end. An
        // exception from a handler becomes a log entry, so a test can look for the refusal in the
        // log and go on with the same world.
        DataStream copy(message);
        copy.rewind();
        const std::uint8_t id = copy.readUint8();
        std::shared_ptr<Client> client = network().getClient();
        try {
            client->handlePacket(client->getServerId(), id, copy);
        } catch (const std::exception& error) {
            VD_INFO("Encountered an error while processing a packet: " << error.what());
        }
    }

    // The nth recorded message of the id, whole.
    DataStream heard(std::uint8_t id, std::size_t nth = 0) const
    {
        // The short circuit lets nth go down only for messages of the wanted id: with nth 1 the
        // first match lowers it to 0 and the second is returned.
        for (const auto& bytes : m_heard.got) {
            if (!bytes.empty() && bytes[0] == id && nth-- == 0) {
                DataStream message;
                message.append(bytes.data(), bytes.size());
                return message;
            }
        }
        ADD_FAILURE() << "no message " << int(id);
        return DataStream();
    }

    // The local player made from the host's CHARACTER_CREATE, and its entity's save form.
    boost::shared_ptr<Player> arrive(DataStream& form)
    {
        // The form is written right after the arrival and before any change by the test, so it
        // stands for what the host would send. If the message was refused, the result is null and
        // form stays empty.
        deliver(heard(CHARACTER_CREATE));
        if (m_world->player) {
            m_world->player->writeEntity(form);
        }
        return m_world->player;
    }

    // WORLD_SAVED carrying the form the host saved of the local player's entity.
    static DataStream savedNotice(const DataStream& form)
    {
        // Between diverge and converge the form becomes a block with its length in front, four
        // bytes that other tests write by hand to falsify them.
        DataStream notice(static_cast<std::uint8_t>(WORLD_SAVED));
        notice.diverge();
        notice.append(form);
        notice.converge();
        return notice;
    }

    // Without a window the notice has no handler on the connection: it is handed over here.
    void noticeSaved(DataStream message)
    {
        // The handler expects the bytes after the message id, hence the skipped byte. The message
        // is taken by value, so the caller can send it again.
        message.rewind();
        message.readUint8();
        m_world->getNetwork().handleWorldSaved(NetworkId(), message);
    }

    // The local player's character file, whole.
    static std::string fileBytes()
    {
        DataStream file;
        File::load("characters/Ann.cpf", file);
        return std::string(file.data(), file.size());
    }

    // Whether the local player's character file holds the bytes.
    static bool fileHolds(const DataStream& part)
    {
        // Searches for the bytes anywhere, because the file holds more than the entity's form,
        // such as the character information before it.
        DataStream file;
        File::load("characters/Ann.cpf", file);
        return std::string(file.data(), file.size()).find(std::string(part.data(), part.size())) != std::string::npos;
    }

    Peer m_heard;
    NetworkId m_bob;
    boost::shared_ptr<World> m_world;
};

TEST_F(ClientWorldTest, BuildsThePlayersItsHostTellsOf)
{
    ASSERT_TRUE(m_world);
    EXPECT_EQ(m_world->getRealms().size(), 2u);

    // Records the client cannot hold, or a local player twice, are refused.
    DataStream hugeUid = heard(CHARACTER_CREATE);
    {
        // Rebuilds the message around one changed field: id byte and uid are read off, the uid is
        // written as 4294967295, and the untouched rest follows.
        DataStream tail = heard(CHARACTER_CREATE);
        tail.readUint8();
        tail.readUint32();
        hugeUid.clear();
        hugeUid.writeUint8(CHARACTER_CREATE);
        hugeUid.writeUint32(0xFFFFFFFF);
        hugeUid.append(tail.data() + tail.readPosition(), tail.size() - tail.readPosition());
    }
    deliver(hugeUid);
    EXPECT_FALSE(m_world->player);
    EXPECT_TRUE(m_world->players.empty());
    EXPECT_TRUE(logged("its uid 4294967295 is out of range"));

    // Entry 0 is the empty list Ann received on arriving, entry 1 the one that announced Bob. This
    // order, list before own character, is the one the host uses.
    deliver(heard(CHARACTER_INFO_LIST, 0));
    deliver(heard(CHARACTER_CREATE));
    ASSERT_TRUE(m_world->player);
    EXPECT_EQ(m_world->player->info.name, "Ann");
    EXPECT_TRUE(m_world->isLoaded());
    EXPECT_EQ(m_world->player->uid, 0u);
    EXPECT_EQ(m_world->player->worldUids.at(m_world->uid), 0u);
    ASSERT_EQ(m_world->getPlayerData().size(), 1u);
    EXPECT_EQ(m_world->getPlayerData()[0].homePoint, Vector(150, 200));
    EXPECT_EQ(m_world->player->entity->realm(), m_world->realm);
    deliver(heard(CHARACTER_CREATE));
    EXPECT_EQ(m_world->players.size(), 1u);

    // Bob arrives, and is told of again: one Bob.
    deliver(heard(CHARACTER_INFO_LIST, 1));
    deliver(heard(CHARACTER_INFO_LIST, 1));
    ASSERT_EQ(m_world->players.size(), 2u);
    boost::shared_ptr<Player> bob = m_world->players[1];
    EXPECT_EQ(bob->info.name, "Bob");
    EXPECT_EQ(bob->networkId, m_bob);
    EXPECT_EQ(m_world->realm->players.size(), 2u);
    // The id is kept for later: it shows that after the departure the manager no longer finds the
    // entity, while bob still holds the object and can tell that it is destroyed.
    const std::uint32_t bobEntity = bob->entity->getId();
    EXPECT_EQ(m_game->getEntityManager()->get(bobEntity), bob->entity);

    deliver(heard(CHARACTER_DESTROY));
    ASSERT_EQ(m_world->players.size(), 1u);
    EXPECT_EQ(m_world->players[0], m_world->player);
    EXPECT_TRUE(bob->entity->isDestroyed());
    EXPECT_FALSE(m_game->getEntityManager()->get(bobEntity));
    EXPECT_EQ(m_world->realm->players.size(), 1u);
    deliver(heard(CHARACTER_DESTROY));
    EXPECT_EQ(m_world->players.size(), 1u);

    // A player in a realm the world does not have is refused.
    DataStream lost(static_cast<std::uint8_t>(CHARACTER_INFO_LIST));
    {
        // After the character information an entry carries the entity id and then the realm's uid.
        // The first is copied, the second replaced by 7, and the rest is appended unread.
        DataStream entry = heard(CHARACTER_INFO_LIST, 1);
        entry.readUint8();
        entry.readUint32();
        lost.writeUint32(1);
        lost.writeString(entry.readString());
        CharacterInfo info;
        info.read(entry);
        info.write(lost);
        lost.writeUint32(entry.readUint32());
        entry.readUint32();
        lost.writeUint32(7);
        lost.append(entry.data() + entry.readPosition(), entry.size() - entry.readPosition());
    }
    deliver(lost);
    EXPECT_EQ(m_world->players.size(), 1u);
    EXPECT_FALSE(m_game->getEntityManager()->get(bobEntity));
    EXPECT_TRUE(logged("the world has no realm 7"));
}

TEST_F(ClientWorldTest, AnEntryNamingAnEntityItHoldsIsRefused)
{
    ASSERT_TRUE(m_world);
    deliver(heard(CHARACTER_INFO_LIST, 0));
    deliver(heard(CHARACTER_CREATE));
    ASSERT_TRUE(m_world->player);
    const boost::shared_ptr<Entity> own = m_world->player->entity;

    // Bob's entry, naming the local player's entity.
    DataStream taken(static_cast<std::uint8_t>(CHARACTER_INFO_LIST));
    {
        // Here the entity id is the replaced field; the realm's uid and all after it are copied as
        // they were.
        DataStream entry = heard(CHARACTER_INFO_LIST, 1);
        entry.readUint8();
        entry.readUint32();
        taken.writeUint32(1);
        taken.writeString(entry.readString());
        CharacterInfo info;
        info.read(entry);
        info.write(taken);
        entry.readUint32();
        taken.writeUint32(own->getId());
        taken.append(entry.data() + entry.readPosition(), entry.size() - entry.readPosition());
    }
    deliver(taken);
    EXPECT_EQ(m_world->players.size(), 1u);
    // The same object must still answer to the id: overwriting the entry would take the local
    // player's entity out of the manager.
    EXPECT_EQ(m_game->getEntityManager()->get(own->getId()), own);
    EXPECT_FALSE(own->isDestroyed());
    EXPECT_TRUE(logged("its entity id " + std::to_string(own->getId()) + " is taken"));
}

TEST_F(ClientWorldTest, RegionRequestsInARowAreAllAnswered)
{
    ASSERT_TRUE(m_world);
    boost::shared_ptr<TileLayer> ground = m_world->realm->getLayers()->getTileLayer(LayerType::Ground);
    boost::shared_ptr<StateCommunication> states = m_world->getStateCommunication();
    int first = 0, second = 0, outside = 0, present = 0;
    // On a client a request is answered once the tiles are here, and the test plays the host by
    // filling them in itself. The two positions lie in different regions.
    m_world->requestRegion(m_world->realm, Vector(100, 100), counter(first));
    m_world->requestRegion(m_world->realm, Vector(5000, 3000), counter(second));
    for (const Vector& position : {Vector(100, -50), Vector(100, 5000), Vector(INFINITY, 10)}) {
        m_world->requestRegion(m_world->realm, position, counter(outside));
    }
    EXPECT_EQ(m_log.find("Refused a region request at").size(), 3u);
    states->runPendingCheck();
    EXPECT_EQ(first + second, 0);

    // Empty segments suffice: what counts is that the ground layer has them, not what they
    // contain.
    for (int segment = 0; segment < ground->getRealmSize().segmentCount; ++segment) {
        ground->tiles[static_cast<std::uint32_t>(segment)] = TileSegment();
    }
    states->runPendingCheck();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(states->hasPendingCheck());
    // Runs with nothing waiting any more; a callback kept after its answer would be called again
    // here.
    states->runPendingCheck();
    EXPECT_EQ(first + second, 2);

    m_world->requestRegion(m_world->realm, Vector(100, 100), counter(present));
    EXPECT_EQ(present, 1);
    EXPECT_EQ(outside, 0);
}


TEST_F(WorldNetworkTest, GrabbedItemsAndViewportsOfRemotePlayers)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    Peer& ann = link.connect("Ann");
    Peer& bob = link.connect("Bob");
    ASSERT_TRUE(join(link, ann));
    ASSERT_TRUE(join(link, bob));

    boost::shared_ptr<Player> annOnHost = hostPlayer("Ann");
    GrabbedItem previous;
    GrabbedItem current;
    current.location = GrabbedItem::GEAR;
    current.entity = hostPlayer("Bob")->entity;
    current.slot = "head";
    current.elapsed = 40;
    // Invoked directly, with no item moved: the new state has to be sent on to the player it
    // belongs to, and not to Bob, whose entity it names.
    annOnHost->onGrabbedChange.invoke(annOnHost, previous, current);
    ASSERT_EQ(ann.count(CHARACTER_GRABBED), 1u);
    EXPECT_EQ(bob.count(CHARACTER_GRABBED), 0u);
    DataStream sent = ann.last(CHARACTER_GRABBED);
    EXPECT_EQ(sent.readUint8(), GrabbedItem::GEAR);
    EXPECT_EQ(sent.readUint32(), 40u);

    DataStream resolution(static_cast<std::uint8_t>(RESOLUTION_CHANGED));
    resolution.writePixelVector(PixelVector(1920, 1080));
    link.send(bob, resolution);
    EXPECT_EQ(hostPlayer("Bob")->viewportSize, PixelVector(1920, 1080));
    Peer& stranger = link.connect("Stranger");
    link.send(stranger, resolution);
    EXPECT_TRUE(logged("Player does not exist: "));
}

// A character message of a hostile peer's making; the counts and names it claims.
struct Hostile {
    // Every field but the name has a value that passes, so a test changes just what it wants
    // refused. Cases fill the fields by position, which makes their order part of the tests.
    std::string name;
    std::uint32_t claimedNameLength = 0;  // a length with no name behind it
    std::string body = "human";
    std::uint32_t customizations = 0;
    std::uint32_t worlds = 0;
    std::string entityName{};  // empty: the character's own name

    DataStream message() const
    {
        DataStream out(static_cast<std::uint8_t>(CHARACTER_INFO));
        // Ends after a single byte of the name, so the host has to judge the announced length and
        // cannot wait for the bytes.
        if (claimedNameLength != 0) {
            out.writeUint32(claimedNameLength);
            out.writeUint8('n');
            return out;
        }
        out.writeString(name);
        out.writeString(body);
        out.writeUint32(customizations);
        // The count is sent in full, the entries only up to 4096; a claim of 1800000 stays a small
        // message and must be refused by its count. The world records below are cut at 65536 in
        // the same way.
        for (std::uint32_t i = 0; i < customizations && i < 4096; ++i) {
            CustomizationInfo chosen;
            chosen.content = "hat";
            chosen.group = "head";
            chosen.write(out);
        }
        out.writeUint8(Normal);
        out.writeUint32(worlds);
        for (std::uint32_t i = 0; i < worlds && i < 1u << 16; ++i) {
            out.writeUint32(0x40000000 + i);
            out.writeUint32(0xFFFFFFF0);  // no record of this world
        }
        out.writeString(entityName.empty() ? name : entityName);
        out.writeUint8(0);
        out.writeUint8(0);
        out.writePixelVector(PixelVector(800, 600));
        return out;
    }
};

TEST_F(WorldNetworkTest, HostileCharactersAreRefusedWhileABystanderPlaysOverUdp)
{
    UdpLink link(network());
    boost::shared_ptr<World> world = createWorld();
    Peer& ann = link.connect("Ann");
    ASSERT_TRUE(join(link, ann));
    Peer& mal = link.connect("Mal");
    ASSERT_TRUE(link.waitFor(mal, WORLD_INFO));

    // This limit depends on the world's contents, so it is asked for and not written as a number;
    // the other limits are constants.
    const std::uint32_t customizations = Player::customizationLimit(*m_game->getContentStash());
    const std::uint32_t worlds = Player::MAX_WORLD_RECORDS;
    const std::string longest(CharacterInfo::MAX_NAME_LENGTH, 'm');
    struct Case {
        Hostile character;
        std::string reason;
    };
    // Several cases lie one over a limit: 65 of 64 bytes, 256 of 255, 1025 of 1024 worlds. The
    // others claim sizes far beyond it.
    const std::vector<Case> cases = {
        {{longest + "m"}, "Refused a character name of 65 bytes: at most 64 are allowed"},
        {{"", 16u << 20}, "Refused a character name of 16777216 bytes"},
        // A message over the character ceiling is refused before its name is read.
        {{std::string(1u << 20, 'm')}, "bytes, at most 1048576 are allowed"},
        {{"Mal", 0, std::string(256, 'b')}, "Refused a body name of 256 bytes: at most 255 are allowed"},
        {{"Mal", 0, "human", customizations + 1},
         "Refused a character of " + std::to_string(customizations + 1) + " customizations: at most " +
             std::to_string(customizations) + " are allowed"},
        {{"Mal", 0, "human", 1800000}, "Refused a character of 1800000 customizations"},
        {{"Mal", 0, "human", 0, worlds + 1}, "Refused a character with records in 1025 worlds: at most 1024"},
        {{"Mal", 0, "human", 0, 2000000}, "Refused a character with records in 2000000 worlds"},
        {{"Mal", 0, "human", 0, 0, longest + "m"}, "Refused a player entity name of 65 bytes"},
    };
    int frame = 0;
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.reason);
        m_log.clear();
        link.send(mal, refused.character.message());
        ASSERT_TRUE(pumpUntil([&] { pump(link); }, [&] { return logged("Refused the character information of"); }, 5000));
        const auto records = m_log.find("Refused the character information of");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log4cplus::WARN_LOG_LEVEL);
        EXPECT_NE(records[0].message.find(refused.reason), std::string::npos) << records[0].message;
        for (const auto& record : m_log.records()) {
            EXPECT_LT(record.level, log4cplus::ERROR_LOG_LEVEL) << record.message;
        }
        EXPECT_EQ(world->players.size(), 1u);
        EXPECT_EQ(mal.count(CHARACTER_CREATE), 0u);

        // The bystander's next message is taken as ever.
        DataStream resolution(static_cast<std::uint8_t>(RESOLUTION_CHANGED));
        // A new size every round, 641 x 480 first, so the wait cannot be satisfied by the value
        // from the round before.
        const PixelVector size(640 + ++frame, 480);
        resolution.writePixelVector(size);
        link.send(ann, resolution);
        EXPECT_TRUE(pumpUntil([&] { pump(link); }, [&] { return hostPlayer("Ann")->viewportSize == size; }, 5000));
    }

    // At every cap, and with a line break of its own in the name: taken, and the text
    // reaches the log escaped.
    const std::string forged = "Mal\nERROR|forged";
    // The name is 16 bytes of text with the line break plus 48 exclamation marks, exactly 64. The
    // counts of customizations and worlds sit at their limits as well, so this shows the limits
    // themselves are allowed.
    Hostile atCaps{forged + std::string(CharacterInfo::MAX_NAME_LENGTH - forged.size(), '!'), 0, "human",
                   customizations, worlds};
    link.send(mal, atCaps.message());
    ASSERT_TRUE(pumpUntil([&] { pump(link); }, [&] { return mal.count(CHARACTER_CREATE) > 0; }, 5000));
    EXPECT_EQ(hostPlayer(atCaps.name)->info.customizations.size(), customizations);
    // And the record of this world it was given.
    EXPECT_EQ(hostPlayer(atCaps.name)->worldUids.size(), worlds + 1);
    link.disconnect(mal);
    ASSERT_TRUE(link.waitFor(ann, CHARACTER_DESTROY));
    EXPECT_TRUE(logged("Finished loading character: Mal\\nERROR|forged"));
    EXPECT_TRUE(logged("Chat: Mal\\nERROR|forged"));
    // The break appears in the log as a backslash and an n; a raw one would let a name start a
    // line of its own that looks like an ERROR.
    for (const std::string& message : m_log.messages()) {
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST_F(WorldNetworkTest, CustomizationsNamingNothingOfTheWorldAreSkippedWithOneWarn)
{
    boost::shared_ptr<World> world = createWorld();
    vd::test::HostRole host;
    struct Case {
        std::string content, group;
        bool kept;
    };
    // An empty content passes, with a known group or an empty one. Dropped are an unknown content,
    // a known one under a group that is not its own, and an unknown group even with no content.
    const std::vector<Case> cases = {
        {"hat", "head", true},      {"", "head", true},     {"", "", true},
        {"crown", "head", false},   {"hat", "tail", false}, {"", "tail", false},
        {std::string(255, 'c'), "head", false},
    };
    for (const Case& chosen : cases) {
        SCOPED_TRACE(chosen.content + "/" + chosen.group);
        CharacterInfo info;
        info.name = "Eve";
        info.body = "human";
        // The world's one kind chosen as well: only the stranger goes.
        info.customizations.resize(2);
        info.customizations[0].content = "hat";
        info.customizations[0].group = "head";
        info.customizations[1].content = chosen.content;
        info.customizations[1].group = chosen.group;
        // Player::read is called directly, so the stream starts at the character information and
        // has neither message id nor viewport. The single zero after the name is the number of
        // components.
        DataStream stream;
        info.write(stream);
        stream.writeUint8(Normal);
        stream.writeUint32(0);
        stream.writeString("Eve");
        stream.writeUint8(0);
        auto eve = boost::make_shared<Player>();
        m_log.clear();
        eve->read(stream, m_game->getContentStash(), m_game->getEntityManager());
        ASSERT_EQ(eve->info.customizations.size(), chosen.kept ? 2u : 1u);
        EXPECT_EQ(eve->info.customizations.back().content, chosen.kept ? chosen.content : "hat");
        const auto warnings = m_log.find("Skipped 1 customizations of Eve naming no customization or group");
        ASSERT_EQ(warnings.size(), chosen.kept ? 0u : 1u);
        if (!chosen.kept) {
            EXPECT_EQ(warnings[0].level, log4cplus::WARN_LOG_LEVEL);
        }
    }
}

// One component's saved form inside an entity's.
void writeComponent(DataStream& out, const std::string& key, const std::function<void(DataStream&)>& form)
{
    // diverge and converge put the length of the record in front of it, so a reader can step over
    // a record as a whole. Inside come the key, the version 1 and then the fields the caller
    // writes.
    out.diverge();
    out.writeString(key);
    out.writeUint16(1);
    form(out);
    out.converge();
}

TEST_F(WorldNetworkTest, ACharacterArrivesWithNothingItsContentsDoNotGive)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    Peer& kay = link.connect("Kay");
    ASSERT_TRUE(link.waitFor(kay, WORLD_INFO));

    // The message is built field by field to carry values an ordinary character would not have.
    // Three components follow the entity's name, each with claims its body does not support.
    DataStream message(static_cast<std::uint8_t>(CHARACTER_INFO));
    CharacterInfo info;
    info.name = "Kay";
    info.body = "knight";
    info.write(message);
    message.writeUint8(9);  // no play mode
    message.writeUint32(0);
    message.writeString("Kay");
    message.writeUint8(3);
    // The knight has the levels 10, 20 and 30, three of them, so the claimed 50 comes down to 3.
    // Both flags end as a new body has them: not invincible, and targetable.
    writeComponent(message, "combat", [](DataStream& out) {
        out.writeUint8(1);
        out.writeInt32(50);  // beyond the three levels
        out.writeInt32(0);
        out.writeBool(true);
        out.writeBool(true);   // invincible
        out.writeBool(false);  // out of reach
        out.writeUint16(0);
    });
    writeComponent(message, "reserves", [](DataStream& out) {
        out.writeUint32(1);
        out.writeString("mana");
        out.writeUint32(4000000000u);
    });
    // NaN would spread through every sum made with it. The record is passed over as a whole and
    // the body's own value of 50 remains.
    writeComponent(message, "stats", [](DataStream& out) {
        out.writeUint32(1);
        out.writeString("health");
        out.writeFloat(std::numeric_limits<float>::quiet_NaN());
        out.writeFloat(100);
        out.writeFloat(100);
        out.writeFloat(std::numeric_limits<float>::quiet_NaN());
    });
    message.writeUint8(0);
    message.writePixelVector(PixelVector(800, 600));
    link.send(kay, message);
    ASSERT_TRUE(pumpUntil([&] { pump(link); }, [&] { return kay.count(CHARACTER_CREATE) > 0; }, 5000));

    boost::shared_ptr<Player> arrived = hostPlayer("Kay");
    EXPECT_EQ(arrived->playMode, Normal);
    auto combat = arrived->entity->getComponent<CombatComponent>();
    ASSERT_TRUE(combat);
    EXPECT_FALSE(combat->getInvincible().get());
    EXPECT_TRUE(combat->isTargetable());
    EXPECT_EQ(combat->getLevel().get(), 3);
    auto reserves = arrived->entity->getComponent<ReservesComponent>();
    ASSERT_TRUE(reserves);
    EXPECT_TRUE(reserves->getReserves().empty());
    auto health = arrived->entity->getComponent<StatsComponent>()->find("health");
    // The stats record is never taken: the body's own stand.
    EXPECT_EQ(health->getValue(), 50.0f);
    EXPECT_EQ(health->getModifier(), 1.0f);
    for (const char* claim : {"claimed the unknown play mode 9", "claimed combat flags", "claimed the combat level 50"}) {
        EXPECT_EQ(m_log.find(std::string("The character Kay ") + claim).size(), 1u) << claim;
    }
}

// What a character says of its body's motion or place is not taken: the host's body starts
// as one of its own making, where the host puts it, and falls under the realm's step.
TEST_F(WorldNetworkTest, ABodyArrivesInTheHostsStartingStateWhateverTheCharacterSays)
{
    // Replaces the body from SetUp with one that has physics, before the world is made and
    // registers it. The test puts no ground into the world, so the body can fall.
    m_folder.write("mods/kit/characters/human.ce",
                   "from core.define import content\nfrom vardo.component import Physics\nfrom vardo.util import Rect\n"
                   "from kit.registration import Body, Render\n"
                   "content('human', [Body([Render(), Physics(body=Rect(0, 0, 16, 48))])])\n");
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    // A package that keeps the body's motion in its block, as a character could claim it.
    bp::dict ns = vd::test::runScript("def read(player, stream):\n"
                                      "    physics = player.entity.get('physics')\n"
                                      "    physics.setVelocity(stream.readVector())\n"
                                      "    physics.addTouching(stream.readUint32())\n");
    // The reader takes a velocity and a contact number, exactly what each message writes into its
    // block; reading less would make the arrival fail.
    world->addPlayerDataHandlers("motion", ns["read"], bp::object());

    struct Case {
        const char* claim;
        bool active;
        Vector velocity;
        std::uint32_t touching;
        Vector topLeft;  // of the render record
    };
    // Each case differs in one point from an active body at rest in the start area, so a failure
    // names the claim that got through.
    const Case cases[] = {
        {"inactive", false, Vector(), collision::NONE, Vector(150, 200)},
        {"a speed", true, Vector(12, -9), collision::NONE, Vector(150, 200)},
        {"a contact", true, Vector(), collision::BOTTOM | collision::LEFT, Vector(150, 200)},
        {"a place far off", true, Vector(), collision::NONE, Vector(3000, 116)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.claim);
        // A name of its own per case makes each one a new character, never a claim on an earlier
        // one's record.
        const std::string name = std::string("Eve ") + c.claim;
        DataStream message(static_cast<std::uint8_t>(CHARACTER_INFO));
        CharacterInfo info;
        info.name = name;
        info.body = "human";
        info.write(message);
        message.writeUint8(Normal);
        message.writeUint32(0);
        message.writeString(name);
        message.writeUint8(2);
        // For physics the saved form is a single flag; speed and contacts cannot travel in it, so
        // they go through the script block.
        writeComponent(message, "physics", [&](DataStream& out) { out.writeBool(c.active); });
        writeComponent(message, "render", [&](DataStream& out) {
            out.writeVector(c.topLeft);
            out.writeVector(Vector());
            out.writeBool(false);
            out.writeBool(false);
            out.writeInt32(0);
        });
        message.writeUint8(1);
        message.writeString("motion");
        message.diverge();
        message.writeVector(c.velocity);
        message.writeUint32(c.touching);
        message.converge();
        message.writePixelVector(PixelVector(800, 600));
        Peer& eve = link.connect(name);
        ASSERT_TRUE(join(link, eve, message));

        boost::shared_ptr<Entity> entity = hostPlayer(name)->entity;
        boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>();
        ASSERT_TRUE(physics);
        // The yardstick: a component built from the same definition and never attached to an
        // entity. Comparing with it keeps the test right when the starting values of a body
        // change.
        const PhysicsComponent fresh(physics->getDefinition(), nullptr);
        EXPECT_EQ(physics->isActive(), fresh.isActive());
        EXPECT_EQ(physics->isSleeping(), fresh.isSleeping());
        EXPECT_EQ(physics->getVelocity(), fresh.getVelocity());
        EXPECT_EQ(physics->getTouching(), fresh.getTouching());
        EXPECT_EQ(physics->getGravity(), fresh.getGravity());
        EXPECT_EQ(physics->getFriction(), fresh.getFriction());
        EXPECT_EQ(physics->hasGroundCollision(), fresh.hasGroundCollision());
        // The start area's top right corner, and nothing of the claimed place behind it.
        const Vector placed = entity->getPosition();
        EXPECT_EQ(placed, Vector(150, 200));
        EXPECT_EQ(entity->getRender()->getPreviousPosition(), placed);

        // Nothing below it: the realm's steps let it fall straight down.
        for (int step = 0; step < 10; ++step) {
            // Ten steps of 16 must bring it down by more than 10 pixels and not sideways: a
            // claimed speed of 12 would show in x.
            world->realm->getPhysics()->update(16);
        }
        EXPECT_EQ(entity->getPosition().x, placed.x);
        EXPECT_GT(entity->getPosition().y, placed.y + 10.0f);
        link.disconnect(eve);
    }
}

TEST_F(WorldNetworkTest, ItemsAndTalentsArriveWithinWhatTheWorldGives)
{
    InProcessLink link(network());
    boost::shared_ptr<World> world = createWorld();
    Peer& lee = link.connect("Lee");
    ASSERT_TRUE(link.waitFor(lee, WORLD_INFO));

    // The peer's own build of its character, then the claims.
    auto made = boost::make_shared<Player>();
    made->info.name = "Lee";
    made->info.body = "knight";
    // The claims are set on a real Player, so the message is well formed and just its amounts are
    // too high.
    made->setup(m_game->getContentStash(), m_game->getEntityManager(), 0);
    boost::shared_ptr<ItemBag> bag = made->entity->getComponent<InventoryComponent>()->getBag(0);
    ASSERT_TRUE(bag);
    // Apples stack to 99 and the claim is 70000; the bag takes it here, and the limit is applied
    // when the host reads the character.
    bag->set(0, Item(m_game->getEntityManager()->getContentEntity("apple"), 70000));
    bag->set(1, Item(m_game->getEntityManager()->getContentEntity("relic"), 1));
    boost::shared_ptr<Talent> talent = made->entity->getComponent<TalentsComponent>()->get("mining");
    bp::list noArgs;
    // mining has thresholds for two levels and dig has one level, so 50 and 7 have to come down to
    // 2 and 1.
    talent->level.set(50, noArgs);
    talent->get("dig")->setLevel(7);
    DataStream message = characterMessage(*made);
    // The relic is a content only the peer has.
    std::string bytes(message.data(), message.size());
    const std::size_t relic = bytes.find("relic");
    ASSERT_NE(relic, std::string::npos);
    // The replacement has the same five bytes as the name it covers, so the length written before
    // it and those of the enclosing blocks remain right.
    bytes.replace(relic, 5, "idol!");
    DataStream sent;
    sent.append(bytes.data(), bytes.size());
    m_log.clear();
    link.send(lee, sent);
    ASSERT_TRUE(pumpUntil([&] { pump(link); }, [&] { return lee.count(CHARACTER_CREATE) > 0; }, 5000));

    boost::shared_ptr<Player> arrived = hostPlayer("Lee");
    boost::shared_ptr<ItemBag> arrivedBag = arrived->entity->getComponent<InventoryComponent>()->getBag(0);
    ASSERT_TRUE(arrivedBag);
    EXPECT_EQ(arrivedBag->get(0).quantity, 99u);
    EXPECT_FALSE(arrivedBag->get(1).entity);
    EXPECT_EQ(arrivedBag->get(1).quantity, 0u);
    boost::shared_ptr<Talent> arrivedTalent = arrived->entity->getComponent<TalentsComponent>()->get("mining");
    EXPECT_EQ(arrivedTalent->level.get(), 2);
    EXPECT_EQ(arrivedTalent->get("dig")->getLevel(), 1);
    EXPECT_EQ(m_log.find("The character Lee claimed stacks above their limits").size(), 1u);
    const auto unknown = m_log.find("The character Lee named 1 contents this world does not have");
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].level, log4cplus::WARN_LOG_LEVEL);
}

// Resident memory of this process in KiB, from the kernel's own account.
std::size_t statusKib(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches the field only at the start of a line. stoul skips the blanks before the number
        // and stops at the unit after it. Without such a file or field the result is 0.
        if (line.rfind(field, 0) == 0) {
            return std::stoul(line.substr(field.size()));
        }
    }
    return 0;
}

std::size_t residentKib() { return statusKib("VmRSS:"); }

// A measurement, not a check: run it by name with --gtest_also_run_disabled_tests. The host
// takes 255 players over UDP, each sending the largest character it allows: 64 customizations
// of a world with 32 kinds, 1024 world records, the longest names. Clients come from 16 loopback
// addresses, as many as the host allows each one.
TEST_F(WorldNetworkTest, DISABLED_HostMemoryWith255LargestCharacters)
{
    m_folder.write("mods/looks/__init__.py", "title = 'Looks'\nauthor = 'tests'\ndescription = 'Looks'\nversion = 1\npriority = 2\n");
    // Raises the world's customization limit to the fixed maximum, which the test asserts before
    // it measures.
    for (int kind = 0; kind < 32; ++kind) {
        m_folder.write("mods/looks/styles/look" + std::to_string(kind) + ".ce",
                       "from core.define import content\nfrom vardo.component import Customization\ncontent('look" +
                           std::to_string(kind) + "', [Customization('group" + std::to_string(kind) + "')])\n");
    }
    // One test thread plays 255 clients, each taking hundreds of announcements: slower than
    // real players, so nobody is timed out for it.
    const std::uint32_t timeout = Transport::getTimeout();
    Transport::setTimeout(600000);
    // Restores the old timeout when the test ends, also by a failed ASSERT, since it is set on
    // Transport itself and not on one connection.
    struct RestoreTimeout {
        std::uint32_t timeout;
        ~RestoreTimeout() { Transport::setTimeout(timeout); }
    } restoreTimeout{timeout};
    // The world takes its messages on the server it finds when it is made.
    ASSERT_TRUE(network().setupServer(0, ""));
    boost::shared_ptr<World> world = createWorld();
    const std::uint32_t customizations = Player::customizationLimit(*m_game->getContentStash());
    ASSERT_EQ(customizations, CharacterInfo::MAX_CUSTOMIZATIONS);

    const std::uint16_t port = network().getServer()->getPort();
    constexpr int PLAYERS = 255;
    std::vector<std::shared_ptr<Client>> clients;
    // Sized once for all players: atomics cannot be moved, so the vector must not grow. The
    // handlers later run on the players' thread while this one counts, which is why the elements
    // are atomic.
    std::vector<std::atomic<int>> created(PLAYERS);
    for (int i = 0; i < PLAYERS; ++i) {
        // i / 16 runs from 0 to 15, so 16 clients share each address and the last one has 15.
        Transport::setListenAddress("127.0.1." + std::to_string(1 + i / 16));
        auto client = std::make_shared<Client>("127.0.0.1", port, "", false);
        client->registerHandler(CHARACTER_CREATE, [&created, i](const NetworkId&, DataStream&) { ++created[i]; });
        clients.push_back(client);
    }
    Transport::setListenAddress("127.0.0.1");
    auto pumpAll = [&] {
        network().update(0);
        for (auto& client : clients) {
            client->receive();
        }
    };
    ASSERT_TRUE(pumpUntil(pumpAll, [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->isConnected(); });
    }, 60000));
    // The condition is never true, so this just pumps for its full time and lets the connections'
    // own traffic die down before the baseline is taken.
    pumpUntil(pumpAll, [] { return false; }, 1000);
    const std::size_t before = residentKib();

    std::size_t messageBytes = 0;
    for (int i = 0; i < PLAYERS; ++i) {
        Hostile largest;
        // 61 letters and the three digits 100 to 354 give 64 bytes, the longest name allowed, and
        // a different one for each player.
        largest.name = std::string(CharacterInfo::MAX_NAME_LENGTH - 3, 'p') + std::to_string(100 + i);
        largest.customizations = customizations;
        largest.worlds = Player::MAX_WORLD_RECORDS;
        // Every kind twice: what the world allows, names a modder might give.
        DataStream message(static_cast<std::uint8_t>(CHARACTER_INFO));
        message.writeString(largest.name);
        message.writeString(largest.body);
        message.writeUint32(customizations);
        for (std::uint32_t c = 0; c < customizations; ++c) {
            CustomizationInfo chosen;
            chosen.content = "look" + std::to_string(c % 32);
            chosen.group = "group" + std::to_string(c % 32);
            chosen.hsv = Vector3(1, 2, 3);
            chosen.write(message);
        }
        message.writeUint8(Normal);
        message.writeUint32(largest.worlds);
        for (std::uint32_t w = 0; w < largest.worlds; ++w) {
            message.writeUint32(0x40000000 + w);
            message.writeUint32(0xFFFFFFF0);
        }
        message.writeString(largest.name);
        message.writeUint8(0);
        message.writeUint8(0);
        message.writePixelVector(PixelVector(800, 600));
        messageBytes = message.size();
        clients[i]->send(message, 0, RELIABLE, MEDIUM_PRIORITY);
    }
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::cout << "character message: " << messageBytes << " bytes" << std::endl
              << "resident before the characters: " << before << " KiB" << std::endl;
    // Players run apart from their host, as they would: one slow host update must not starve
    // 255 clients of their acknowledgements.
    std::atomic<bool> playing{true};
    std::thread players([&] {
        // From here this thread is the only one that receives for the clients, while the main
        // thread updates the host alone.
        while (playing) {
            for (auto& client : clients) {
                client->receive();
            }
        }
    });
    // Declared after the clients and the thread, so it is destroyed before them: the loop ends and
    // the thread is joined while the clients still exist. Without it a failed ASSERT would destroy
    // a running std::thread, which terminates the program.
    struct Stop {
        std::atomic<bool>& playing;
        std::thread& players;
        ~Stop()
        {
            playing = false;
            players.join();
        }
    } stop{playing, players};
    auto pumpHost = [&] {
        network().update(0);
        m_game->getFileManager()->update();
    };
    auto lastReport = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil(pumpHost, [&] {
        if (std::chrono::steady_clock::now() - lastReport > std::chrono::seconds(10)) {
            lastReport = std::chrono::steady_clock::now();
            std::cout << seconds() << " s: " << world->players.size() << " players, resident " << residentKib()
                      << " KiB, " << std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->isConnected(); })
                      << " clients connected" << std::endl;
        }
        return world->players.size() == PLAYERS;
    }, 600000));
    const std::size_t joined = residentKib();
    std::cout << "resident when all 255 had joined: " << joined << " KiB (+" << (joined - before) << ", "
              << (joined - before) / PLAYERS << " KiB per player) after " << seconds() << " s" << std::endl;
    // Every announcement delivered: nothing of them waits in the host's queues any more.
    auto admitted = [&] { return std::count_if(created.begin(), created.end(), [](const auto& c) { return c == 1; }); };
    // The result is not asserted: if some never get their character back, the figures are still
    // printed with the number that did.
    pumpUntil(pumpHost, [&] { return admitted() == PLAYERS; }, 600000);
    const std::size_t settled = residentKib();
    std::cout << "peak resident: " << statusKib("VmHWM:") << " KiB" << std::endl;
    std::cout << "resident once " << admitted()
              << " players had their own character back: " << settled << " KiB (+" << (settled - before) << ") after "
              << seconds() << " s" << std::endl;
}

TEST_F(ClientWorldTest, FollowsItsHostsNoticesAndLeavesWithIt)
{
    ASSERT_TRUE(m_world);
    DataStream grabbed(static_cast<std::uint8_t>(CHARACTER_GRABBED));
    GrabbedItem held;
    held.location = GrabbedItem::HAND;
    held.elapsed = 12;
    held.write(grabbed, m_game->getContentStash());
    deliver(grabbed);
    EXPECT_TRUE(logged("Got a grabbed item before the local player exists."));
    // A saved notice without a local player has no character to store, so the folder is not even
    // created.
    m_world->getNetwork().handleWorldSaved(NetworkId(), grabbed);
    EXPECT_FALSE(fs::exists("characters"));

    deliver(heard(CHARACTER_CREATE));
    ASSERT_TRUE(m_world->player);
    deliver(grabbed);
    EXPECT_EQ(m_world->player->grabbed.location, GrabbedItem::HAND);
    EXPECT_EQ(m_world->player->grabbed.elapsed, 12u);

    // The host is gone before it ever saved: nothing of this visit is kept.
    DataStream lost(static_cast<std::uint8_t>(ID_CONNECTION_LOST));
    bp::list left = listen("host_left");
    deliver(lost);
    EXPECT_FALSE(fs::exists("characters"));
    EXPECT_FALSE(World::get());
    // The event's argument tells a host that closed from a connection that broke: here it is
    // false, and after a disconnection notice it is true.
    ASSERT_EQ(bp::len(left), 1);
    EXPECT_FALSE(bp::extract<bool>(left[0]));
}

// A guest's character file holds what the host last saved of it, never its own copy:
// a crash of either side then loses and doubles nothing.
TEST_F(ClientWorldTest, KeepsWhatTheHostSavedOfItWhenTheHostGoes)
{
    ASSERT_TRUE(m_world);
    // saved takes the role of the form the host holds; the names given to the entity afterwards
    // make the guest's own state differ from it.
    DataStream saved;
    boost::shared_ptr<Player> local = arrive(saved);
    ASSERT_TRUE(local);

    // The host's form, then its notice to all: the file holds the form, not the entity.
    local->entity->setName("Changed meanwhile");
    noticeSaved(savedNotice(saved));
    // This one carries no form and must leave the file alone.
    noticeSaved(DataStream(static_cast<std::uint8_t>(WORLD_SAVED)));
    EXPECT_TRUE(fileHolds(saved));

    // A damaged form is refused and the file stays; so does one over the character cap.
    DataStream damaged(static_cast<std::uint8_t>(WORLD_SAVED));
    // The length promises one byte more than follows, so the handler has to check it against the
    // message.
    damaged.writeUint32(saved.size() + 1);
    damaged.append(saved);
    noticeSaved(damaged);
    EXPECT_TRUE(logged("Refused a saved character form of " + std::to_string(saved.size() + 1) + " bytes"));
    DataStream huge(static_cast<std::uint8_t>(WORLD_SAVED));
    huge.writeUint32(Player::MAX_CHARACTER_BYTES + 1);
    noticeSaved(huge);
    EXPECT_TRUE(fileHolds(saved));

    // The host closes: the last form is what stays, whatever the guest did since.
    local->entity->setName("Changed again");
    DataStream closing(static_cast<std::uint8_t>(ID_DISCONNECTION_NOTIFICATION));
    closing.writeUint8(1);
    bp::list left = listen("host_left");
    deliver(closing);
    EXPECT_FALSE(World::get());
    EXPECT_TRUE(fileHolds(saved));
    ASSERT_EQ(bp::len(left), 1);
    EXPECT_TRUE(bp::extract<bool>(left[0]));
}

// A guest who carries things: a knight with a pouch holding a stack of apples and a relic.
class CarryingGuestTest : public ClientWorldTest {
protected:
    // SetUp calls this for Ann, so overriding it is enough to put the pouch through the whole
    // path: host, recording and client world.
    DataStream character(const std::string& name) override
    {
        auto made = boost::make_shared<Player>();
        made->info.name = name;
        made->info.body = "knight";
        made->setup(m_game->getContentStash(), m_game->getEntityManager(), 0);
        boost::shared_ptr<ItemBag> bag = made->entity->getComponent<InventoryComponent>()->getBag(0);
        EXPECT_TRUE(bag);
        if (bag) {
            // Apples use the entity shared by their content, while the relic gets an entity of its
            // own, so both ways of storing an item are carried.
            bag->set(0, Item(m_game->getEntityManager()->getContentEntity("apple"), 7));
            bag->set(1, Item(m_game->getEntityManager()->createEntity(m_game->getContentStash()->get("relic")), 1));
        }
        DataStream message = characterMessage(*made);
        // The player was needed only for its message, so the entities made for it are destroyed
        // before the message is sent to the host.
        made->destroyEntities();
        return message;
    }

    static DataStream framed(const std::string& form)
    {
        // Turns any bytes into a notice whose length is right, so the refusal has to come from the
        // form itself.
        DataStream bytes;
        bytes.append(form.data(), form.size());
        return savedNotice(bytes);
    }

    static std::string contentName(const Item& item)
    {
        return item.content ? item.content->getName() : std::string();
    }
};

// The host's saved form is written only when it reads back whole with nothing after it: a
// damaged one leaves the character file as it was, with one ERROR, and the character comes
// back to a host with what it carried.
TEST_F(CarryingGuestTest, ADamagedSavedFormLeavesTheCharacterFileAsItWas)
{
    ASSERT_TRUE(m_world);
    DataStream saved;
    boost::shared_ptr<Player> local = arrive(saved);
    ASSERT_TRUE(local);
    const std::string form(saved.data(), saved.size());
    // The form starts with the entity's name, a four-byte length and the text. Splitting there
    // lets the cases swap the name or cut off the components and keep the rest as it was written.
    const std::uint32_t nameLength = DataStream(saved).readUint32();
    ASSERT_LT(nameLength, 64u);
    const std::string name = form.substr(0, 4 + nameLength);
    const std::string afterName = form.substr(name.size());
    // Same components, but a name of the wanted length: 64 is the bound and passes, 65 does not.
    auto named = [&](std::uint32_t length) {
        DataStream header;
        header.writeUint32(length);
        return std::string(header.data(), header.size()) + std::string(length, 'n') + afterName;
    };
    noticeSaved(savedNotice(saved));
    ASSERT_TRUE(fileHolds(saved));
    const std::string good = fileBytes();

    DataStream pastTheMessage(static_cast<std::uint8_t>(WORLD_SAVED));
    pastTheMessage.writeUint32(saved.size() + 1);
    pastTheMessage.append(saved);
    DataStream empty(static_cast<std::uint8_t>(WORLD_SAVED));
    empty.writeUint32(0);
    // Here the form is whole and one byte follows its frame, unlike the case where the extra byte
    // lies inside.
    DataStream trailed = savedNotice(saved);
    trailed.writeUint8(0);
    // One component record over the character bound on its own, whole in the message.
    DataStream record;
    // The component body alone has MAX_CHARACTER_BYTES zeros, so key and framing push the form
    // over the bound although the message really contains it all.
    record.diverge();
    record.writeString("stats");
    record.append(std::string(Player::MAX_CHARACTER_BYTES, '\0').data(), Player::MAX_CHARACTER_BYTES);
    record.converge();
    const std::string overBound = name + '\x01' + std::string(record.data(), record.size());
    struct Case {
        const char* what;
        DataStream notice;
        const char* why;
    };
    // After the name comes the number of components in one byte: 0xC8 announces 200 and 0xFF 255
    // with none behind. The name length 80 00 00 00 is 2147483648; its string needs the explicit
    // size 4, as it contains zero bytes. In 64 bytes of 0xFF the first four read as a length of
    // 4294967295.
    const std::vector<Case> cases = {
        {"a length past the message", pastTheMessage, "runs past the message"},
        {"an empty form", empty, "is empty"},
        {"the form cut in half", framed(form.substr(0, form.size() / 2)), "ends early"},
        {"64 bytes of 0xFF", framed(std::string(64, '\xff')), "entity name of 4294967295 bytes"},
        {"200 components and nothing behind them", framed(name + '\xc8'), "ends early"},
        {"255 components and nothing behind them", framed(name + '\xff'), "ends early"},
        {"an entity name of 2 GB", framed(std::string("\x80\0\0\0", 4) + afterName), "entity name of 2147483648 bytes"},
        {"an entity name one byte over the bound", framed(named(65)), "entity name of 65 bytes is over 64"},
        {"16 bytes after the form", framed(form + std::string(16, '\0')), "16 bytes follow its last component"},
        {"one byte after the form", framed(form + '\0'), "1 bytes follow its last component"},
        {"one byte after the form's message", trailed, "1 bytes follow it in the message"},
        {"a form over the character bound, carried whole", framed(overBound), "runs past the message or is empty"},
    };
    for (const Case& damaged : cases) {
        m_log.clear();
        noticeSaved(damaged.notice);
        // Compared whole, not printed: a form may be over a mebibyte.
        EXPECT_TRUE(fileBytes() == good) << damaged.what;
        const auto refusals = m_log.find("Refused a saved character form");
        // One ERROR per notice, and a text that names the reason: a form refused for another
        // reason than the intended one fails here too.
        ASSERT_EQ(refusals.size(), 1u) << damaged.what;
        EXPECT_EQ(refusals[0].level, log4cplus::ERROR_LOG_LEVEL) << damaged.what;
        EXPECT_NE(refusals[0].message.find(damaged.why), std::string::npos) << damaged.what << ": " << refusals[0].message;
    }

    // A name at the bound reads whole and is written.
    m_log.clear();
    // The file changes, which proves that the earlier refusals came from the damage and not from a
    // handler that writes nothing at all. Saving the first form again has to give the same bytes,
    // as the return below starts from them.
    noticeSaved(framed(named(64)));
    EXPECT_TRUE(m_log.find("Refused a saved character form").empty());
    EXPECT_NE(fileBytes(), good);
    noticeSaved(savedNotice(saved));
    ASSERT_EQ(fileBytes(), good);

    // The file takes the character back to a host, with what it carried.
    World::reset();
    // The fixture's own pointer goes too, and the network is reset before this process turns back
    // into a host.
    m_world.reset();
    network().reset();
    InProcessLink link(network());
    boost::shared_ptr<World> host = createWorld();
    Peer& ann = link.connect("Ann");
    DataStream rejoining(static_cast<std::uint8_t>(CHARACTER_INFO));
    // The character file holds just what stands between the message id and the viewport, so adding
    // these two makes it a message to join with.
    rejoining.append(good.data(), good.size());
    rejoining.writePixelVector(PixelVector(800, 600));
    ASSERT_TRUE(join(link, ann, rejoining));
    boost::shared_ptr<Player> back = hostPlayer("Ann");
    ASSERT_TRUE(back && back->entity);
    boost::shared_ptr<ItemBag> bag = back->entity->getComponent<InventoryComponent>()->getBag(0);
    ASSERT_TRUE(bag);
    // Contents, slots and quantities come back as the guest first brought them: 7 apples, 1 relic.
    EXPECT_EQ(contentName(bag->get(0)), "apple");
    EXPECT_EQ(bag->get(0).quantity, 7u);
    EXPECT_EQ(contentName(bag->get(1)), "relic");
    EXPECT_EQ(bag->get(1).quantity, 1u);
}

// A guest that closes its window leaves a host that plays on and keeps it as it is now.
TEST_F(ClientWorldTest, LeavingAHostThatPlaysOnKeepsTheCharacterAsItIs)
{
    ASSERT_TRUE(m_world);
    DataStream saved;
    boost::shared_ptr<Player> local = arrive(saved);
    ASSERT_TRUE(local);
    // Puts a host's form into the file first, so the test can tell that leaving replaces it and is
    // not merely the first write.
    noticeSaved(savedNotice(saved));

    local->entity->setName("Played on");
    // Taken after the renaming and before leaving; the file must hold this state and no longer the
    // host's. When the host goes first it is the other way round: then the host's form stays.
    DataStream now;
    local->writeEntity(now);
    (*m_game->getEvents())["exit_game"].invoke();
    EXPECT_TRUE(fileHolds(now));
    EXPECT_FALSE(fileHolds(saved));
}

TEST_F(WorldNetworkTest, HostsOwnPlayerArrivesThroughTheInProcessLinkAndSavesWithTheWorld)
{
    // A host with a window: its own client sends its character in process.
    struct Window {
        // Standalone is a static setting that outlasts the test, so the destructor puts it back
        // also after a failed ASSERT.
        Window() { NetworkManager::setStandalone(false); }
        ~Window() { NetworkManager::setStandalone(true); }
    } window;
    network().setupPassthrough();
    // Four regions: the start area's neighbourhood leaves out region 2.
    boost::shared_ptr<World> world = World::create(m_game, "Wide", TileVector(1024, 256));
    world->realm->startArea = Rect(100, 200, 50, 50);
    world->realm->getLoader()->loadedRegions.erase(2);
    // Spawning moves the newcomer into a region not loaded yet: a second pass follows.
    bp::list loaded = listen("world_loaded");
    // Regions are 256 tiles or 4096 pixels wide, so region 2 begins at 8192: the place 9000 chosen
    // here lies in the region erased above.
    listen("player_spawn", bp::eval("lambda player: player.entity.getRender().setVolatilePosition(9000, 300)"));

    DataStream own = characterInfo("Hal");
    network().getClient()->send(own, 0, RELIABLE, MEDIUM_PRIORITY);
    // The first pass ends inside send, as the regions around the start area are loaded. The player
    // appears only after the second, once the region it was moved into has arrived as well.
    EXPECT_EQ(m_log.find("Finished loading needed startup regions for host.").size(), 1u);
    EXPECT_FALSE(world->player);
    ASSERT_TRUE(pumpUntil([&] { m_game->getFileManager()->update(); }, [&] { return bool(world->player); }, 5000));
    EXPECT_EQ(m_log.find("Finished loading needed startup regions for host.").size(), 2u);
    EXPECT_EQ(world->player->info.name, "Hal");
    EXPECT_TRUE(world->isLoaded());
    EXPECT_EQ(bp::len(loaded), 1);
    EXPECT_EQ(world->getPlayerData().size(), 1u);

    world->save(false);
    m_game->getFileManager()->flush();
    EXPECT_TRUE(fs::is_regular_file("characters/Hal.cpf"));
}

}  // namespace

// Forged item requests from a peer on real UDP: each is refused with a record and changes
// nothing, while an honest player goes on being served.
TEST_F(WorldNetworkTest, ForgedItemRequestsAreRefusedWhileABystanderPlaysOverUdp)
{
    UdpLink link(network());
    boost::shared_ptr<World> world = createWorld();
    Peer& ann = link.connect("Ann");
    ASSERT_TRUE(join(link, ann));
    Peer& mal = link.connect("Mal");
    ASSERT_TRUE(join(link, mal));
    boost::shared_ptr<Player> malOnHost = hostPlayer("Mal");
    const boost::shared_ptr<Entity> self = malOnHost->entity;
    // Mal gets a reach of 64, added through script, because his body has no stats; the chest, 500
    // pixels away, then lies well beyond it.
    bp::object vardo = bp::import("vardo");
    bp::object stats = vardo.attr("component").attr("Stats")();
    stats.attr("stats").attr("append")(vardo.attr("component").attr("Stat")("reach", "Reach", 64, 1000, false, false));
    m_game->getEntityManager()->addComponent(self, stats);
    // A chest of the realm, far beyond Mal's reach.
    boost::shared_ptr<Entity> chest = m_game->getEntityManager()->createEntity(m_game->getContentStash()->get("human"));
    world->move(chest, world->realm, 7);
    chest->setPosition(self->getPosition() + Vector(500, 0));
    // Where Mal stands, as far as positions go, but in the other realm; and an entity of no
    // realm at all, as an item lying in a bag is.
    boost::shared_ptr<Entity> deep = m_game->getEntityManager()->createEntity(m_game->getContentStash()->get("human"));
    world->move(deep, world->getRealm(2), 7);
    deep->setPosition(self->getPosition());
    boost::shared_ptr<Entity> bagged = m_game->getEntityManager()->createEntity(m_game->getContentStash()->get("human"));
    bagged->setPosition(self->getPosition());
    // Makes sure the two foreign entities are what the cases take them for: one in another realm,
    // one in none. Both were put at Mal's own position, so distance cannot be the reason for the
    // refusal.
    ASSERT_TRUE(deep->realm() && deep->realm() != self->realm() && !bagged->realm());

    // The fields are location, entity id, bag 0 and slot; the entity and the slot vary between
    // cases.
    auto bag = [](std::uint32_t entity, std::uint32_t slot) {
        DataStream out(static_cast<std::uint8_t>(ITEM_SWAP_WITH_GRAB));
        out.writeUint8(GrabbedItem::BAG);
        out.writeUint32(entity);
        out.writeUint32(0);
        out.writeUint32(slot);
        return out;
    };
    auto useAt = [](const Vector& target, std::uint8_t side) {
        DataStream out(static_cast<std::uint8_t>(ITEM_USE));
        out.writeUint16(0);
        out.writeVector(target);
        out.writeUint8(side);
        out.writeBool(false);
        out.writeBool(false);
        return out;
    };
    struct Case {
        DataStream message;
        std::string reason;
    };
    // Each request is wrong in one point. For slot 9999 the entity is Mal's own, so it passes the
    // checks on the entity and fails at the slot; for side 7 the target (100, 100) is inside the
    // realm.
    const std::vector<Case> cases = {
        {bag(987654, 0), "entity id names no entity"},
        {bag(hostPlayer("Ann")->entity->getId(), 0), "entity id names another player"},
        {bag(chest->getId(), 0), "entity id lies out of reach"},
        {bag(deep->getId(), 0), "entity id lies in another realm"},
        {bag(bagged->getId(), 0), "entity id lies in another realm"},
        {bag(self->getId(), 9999), "slot 9999 does not exist"},
        {useAt(Vector(100, 100), 7), "side 7 does not exist"},
        {useAt(Vector(std::nanf(""), 100), 0), "target lies outside the realm"},
        {useAt(Vector(100, 1e9f), 0), "target lies outside the realm"},
    };
    const GrabbedItem before = malOnHost->grabbed;
    int frame = 0;
    for (const Case& forged : cases) {
        SCOPED_TRACE(forged.reason);
        m_log.clear();
        link.send(mal, forged.message);
        ASSERT_TRUE(pumpUntil([&] { pump(link); }, [&] { return logged("Item request of Mal refused: "); }, 5000));
        const auto records = m_log.find("Item request of Mal refused: ");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, log4cplus::WARN_LOG_LEVEL);
        EXPECT_NE(records[0].message.find(forged.reason), std::string::npos) << records[0].message;
        for (const auto& record : m_log.records()) {
            EXPECT_LT(record.level, log4cplus::ERROR_LOG_LEVEL) << record.message;
        }
        EXPECT_TRUE(malOnHost->grabbed == before && malOnHost->grabbed.location == before.location);
        EXPECT_EQ(mal.count(CHARACTER_GRABBED), 0u);

        DataStream resolution(static_cast<std::uint8_t>(RESOLUTION_CHANGED));
        const PixelVector size(640 + ++frame, 480);
        resolution.writePixelVector(size);
        link.send(ann, resolution);
        EXPECT_TRUE(pumpUntil([&] { pump(link); }, [&] { return hostPlayer("Ann")->viewportSize == size; }, 5000));
    }
}
