/*
 * Tests the life of a World: creating, joining, saving, loading, updating and resetting it, with
 * real files under the relative folder "worlds". A test makes a world through the static World
 * functions, which also publish it as World::get(), fills tiles and entities through the fixture,
 * and compares what comes back. The fixture's saves and notices record the announcements of
 * finished saves, and settle() has to run before the results of asynchronous work are checked.
 * After a create or load the tests register the spot component before they place or load entities
 * that carry it. Two tests fork a child process, one to get a dead process id and one to kill a
 * save part way.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/characters/Player.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Random.h"
#include "vd/render/RenderSystem.h"
#include "vd/world/WorldFolder.h"
#include "vd/world/WorldTime.h"
#include "world/WorldFixture.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;
using namespace vd;
using vd::test::LogCapture;
using vd::test::SpotComponent;

namespace {

// Adds to the shared fixture a standard two-realm world, a recognisable tile pattern and a way to
// load whole worlds. The game, network, saves and notices used in the tests are inherited.
class WorldTest : public vd::test::WorldFixture {
protected:
    // A world of three regions (segment height 4) with a second realm.
    boost::shared_ptr<World> makeWorld(const std::string& name = "alpha")
    {
        // The size is in tiles of 16 pixels: 768 tiles are 12288 pixels, which makes three regions
        // of 4096 pixels. The second realm is given in pixels instead, and its 4096 make a single
        // region.
        boost::shared_ptr<World> world = World::create(game, name, TileVector(768, 64));
        registerSpots();
        world->addRealm(Realm::create(game, 3, "beta", RealmSize(PixelVector(4096, 1024)), world->time, 7));
        return world;
    }

    // Gives tiles values that depend on segment, place and layer, so that data put back in the
    // wrong place shows up. Segment 2, x 3, y 5 gives 2000 + 48 + 5 = 2053, stored as 502053 on
    // the wall layer and 2054 elsewhere. The added 1 keeps the very first ground tile from being
    // 0.
    static std::uint32_t pattern(std::int32_t segment, int x, int y, LayerType layer)
    {
        return static_cast<std::uint32_t>(segment * 1000 + x * 16 + y + (layer == LayerType::Wall ? 500000 : 1));
    }

    // Loads every region of every realm of the current world.
    void loadAllRegions()
    {
        // Works on the published world, so a test must have created or loaded one first. The
        // requests carry an empty handler; settle() is what lets them finish before the caller
        // looks at tiles or entities.
        for (const auto& realm : World::get()->getRealms()) {
            for (int region = 0; region < realm->size.regionWidth; ++region) {
                realm->getLoader()->updateRegion(static_cast<std::uint32_t>(region), RealmLoader::Handler());
            }
        }
        settle();
    }
};

TEST_F(WorldTest, CreateMakesOneRealmNamedLikeTheWorldAndAnnouncesIt)
{
    // Both script callbacks append to one Python list, so its final content proves the order of
    // the two events as well as their arguments.
    std::vector<std::string> order;
    bp::dict ns = vd::test::runScript(
        "order = []\n"
        "def created(realm): order.append('create_realm %d %s' % (realm.uid, realm.name))\n"
        "def announced(world): order.append('world_created %s' % world.name)\n");
    (*game->getEvents())["create_realm"].listen(ns["created"]);
    (*game->getEvents())["world_created"].listen(ns["announced"]);

    boost::shared_ptr<World> world = World::create(game, "a", TileVector(1024, 512));
    (*game->getEvents())["create_realm"].clear();
    (*game->getEvents())["world_created"].clear();

    EXPECT_EQ(World::get(), world);
    ASSERT_EQ(world->getRealms().size(), 1u);
    EXPECT_EQ(world->realm, world->getRealm(1));
    EXPECT_EQ(world->realm->name, "a");
    // 1024 tiles of 16 pixels are 16384 pixels, and 512 tiles are 8192.
    EXPECT_EQ(world->realm->size.width, 16384);
    EXPECT_EQ(world->realm->size.height, 8192);
    EXPECT_EQ(world->realm->groundLevel, 0u);
    EXPECT_EQ(world->path, fs::path("worlds/a"));
    EXPECT_EQ(world->realm->getLoader()->getPath(), fs::path("worlds/a"));
    EXPECT_EQ(bp::extract<std::string>(bp::str(ns["order"]))(), "['create_realm 1 a', 'world_created a']");
    // Scripts find it as the global "world".
    EXPECT_EQ(bp::extract<boost::shared_ptr<World>>(vd::test::mainNamespace()["world"])(), world);
    // Uid 0 is refused with an exception, while a uid that merely has no realm gives an empty
    // pointer. Callers have to handle the two cases differently.
    EXPECT_THROW(world->getRealm(0), util::KeyError);
    EXPECT_FALSE(world->getRealm(9));
}

TEST_F(WorldTest, UidsHashTheNameWithADrawnNumber)
{
    // makeUid draws from the shared generator, so the same name gives the same uid only when the
    // generator is put back to the same state before each call.
    Random::seed(42);
    std::uint32_t first = World::makeUid("a");
    Random::seed(42);
    EXPECT_EQ(World::makeUid("a"), first);
    // "a" followed by the drawn number, hashed byte by byte with 32-bit wrap-around.
    Random::seed(42);
    // Repeats the draw made inside makeUid. The range has to match as well as the seed, or the
    // digits appended to the name would differ.
    std::string text = "a" + std::to_string(Random::get(0, 999999));
    std::uint32_t seed = 0;
    for (char c : text) {
        // Each byte is mixed into the result so far, so order matters. For the first byte 'a'
        // (0x61) the seed is still 0 and becomes 0x61 + 0x9E3779B9 = 0x9E377A1A.
        seed ^= static_cast<std::uint32_t>(c) + 0x9E3779B9u + (seed << 6) + (seed >> 2);
    }
    EXPECT_EQ(first, seed);
    // A byte of 0x80 or more enters as a negative value.
    Random::seed(42);
    std::uint32_t accented = World::makeUid("\xE9");
    Random::seed(42);
    text = "\xE9" + std::to_string(Random::get(0, 999999));
    seed = 0;
    for (char c : text) {
        // Going through signed char gives the same result whether plain char is signed or not.
        // 0xE9 becomes -23, or 0xFFFFFFE9 as 32 bits, so the first step yields 0x9E3779A2 after
        // wrapping.
        seed ^= static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c))) + 0x9E3779B9u +
                (seed << 6) + (seed >> 2);
    }
    EXPECT_EQ(accented, seed);
}

// Makes a round trip with data in both realms: tiles, entities, clock, player records and the
// random generator. What is read back is compared with values noted before the reset, since the
// old objects are gone from the game by then.
TEST_F(WorldTest, SaveResetAndLoadFindTheSameWorld)
{
    boost::shared_ptr<World> world = makeWorld();
    const std::uint32_t uid = world->uid;
    boost::shared_ptr<Realm> beta = world->getRealm(3);
    for (std::uint32_t region = 0; region < 3; ++region) {
        fill(world->realm, region, pattern);
    }
    fill(beta, 0, [](std::int32_t, int x, int, LayerType) { return static_cast<std::uint32_t>(x + 7); });
    const std::uint32_t near = rock(world->realm, Vector(100, 300), 11)->getId();
    // x = 2 * 4096 + 50 = 8242 lies in the third region, so this entity is stored apart from the
    // one at x = 100 in the first region.
    const std::uint32_t far = rock(world->realm, Vector(2 * 4096 + 50, 900), 22)->getId();
    const std::uint32_t other = rock(beta, Vector(4000, 10), 33)->getId();
    world->time->days.set(3);
    world->time->hours.set(14);
    world->time->minutes.set(25);
    world->getPlayerData().push_back(WorldPlayerData{1, Vector(1, 2), Vector(3, 4), ""});
    world->getPlayerData().push_back(WorldPlayerData{3, Vector(5, 6), Vector(7, 8), ""});
    world->getPlayerData().push_back(WorldPlayerData{1, Vector(9, 10), Vector(11, 12), ""});
    // A player present moves its record; one without a record is left out.
    auto present = boost::make_shared<Player>();
    // A player's uid is an index into the player records, counted from 0. Uid 1 therefore means
    // the second record, whose position changes from (5, 6) to (64, 32) while its home point (7,
    // 8) stays.
    present->uid = 1;
    present->entity = rock(beta, Vector(64, 32), 0);
    auto arriving = boost::make_shared<Player>();
    arriving->entity = present->entity;
    world->players = {present, arriving};

    world->save(false);
    EXPECT_EQ(saves, std::vector<bool>{false});
    settle();
    EXPECT_EQ(notices, 1);
    // save() does not stand alone here: the "info" file is written separately, and World::load
    // needs it beside "data".
    writeInfo(world);
    const std::string random = Random::getState();

    World::reset();
    EXPECT_FALSE(World::get());
    // Moves the generator away from the noted state, so that the later comparison can only hold if
    // the load restored it.
    Random::seed(5);

    world = World::load(game, "worlds/alpha");
    // The component is registered again for the loaded world before any region is requested,
    // because the entities checked below carry it.
    registerSpots();
    EXPECT_EQ(World::get(), world);
    EXPECT_EQ(world->name, "alpha");
    EXPECT_EQ(world->uid, uid);
    EXPECT_EQ(Random::getState(), random);
    EXPECT_EQ(world->time->days.get(), 3);
    EXPECT_EQ(world->time->hours.get(), 14);
    EXPECT_EQ(world->time->minutes.get(), 25);
    ASSERT_EQ(world->getPlayerData().size(), 3u);
    EXPECT_EQ(world->getPlayerData()[1].realmUid, 3u);
    EXPECT_EQ(world->getPlayerData()[1].position, Vector(64, 32));
    EXPECT_EQ(world->getPlayerData()[1].homePoint, Vector(7, 8));
    EXPECT_EQ(world->getPlayerData()[2].realmUid, 1u);
    EXPECT_EQ(world->getPlayerData()[2].position, Vector(9, 10));
    ASSERT_EQ(world->getRealms().size(), 2u);
    EXPECT_EQ(world->realm, world->getRealm(1));
    beta = world->getRealm(3);
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->name, "beta");
    EXPECT_EQ(beta->groundLevel, 7u);
    EXPECT_EQ(world->realm->size.width, 12288);
    // A loaded realm starts without regions; they come when asked for.
    EXPECT_EQ(bp::len(world->realm->getLoader()->getLoadedRegions()), 0);

    loadAllRegions();
    for (std::uint32_t region = 0; region < 3; ++region) {
        EXPECT_EQ(mismatch(world->realm, region, pattern), "") << "region " << region;
    }
    EXPECT_EQ(mismatch(beta, 0, [](std::int32_t, int x, int, LayerType) { return static_cast<std::uint32_t>(x + 7); }),
              "");
    // The entities keep their ids across the save, so they can be looked up by the numbers noted
    // before the reset. This has to follow loadAllRegions(), as a fresh load has no regions yet.
    for (auto [id, value, position] : {std::make_tuple(near, 11, Vector(100, 300)),
                                       std::make_tuple(far, 22, Vector(2 * 4096 + 50, 900)),
                                       std::make_tuple(other, 33, Vector(4000, 10))}) {
        boost::shared_ptr<Entity> loaded = game->getEntityManager()->get(id);
        ASSERT_TRUE(loaded) << id;
        EXPECT_EQ(loaded->getComponent<SpotComponent>()->value, value);
        EXPECT_EQ(loaded->getPosition(), position);
        EXPECT_TRUE(loaded->realm());
    }
    EXPECT_EQ(game->getEntityManager()->get(far)->realm(), world->realm);
}

TEST_F(WorldTest, SaveOnAClientDoesNothing)
{
    boost::shared_ptr<World> world = makeWorld();
    // From here on the game no longer counts as the one that owns the world, so save() returns
    // without writing "data" and without announcing anything.
    network->reset();
    world->save(false);
    EXPECT_FALSE(fs::exists(world->path / "data"));
    EXPECT_TRUE(saves.empty());
}

TEST_F(WorldTest, AnAsynchronousSaveIsAnnouncedOnceItsFilesAreWritten)
{
    boost::shared_ptr<World> world = makeWorld();
    fill(world->realm, 1, pattern);
    world->save(true);
    // "data" is written at once; the regions follow on the writer thread.
    EXPECT_TRUE(fs::exists(world->path / "data"));
    // save(true) returns before the announcement is made; it arrives while settle() runs.
    EXPECT_TRUE(saves.empty());
    settle();
    EXPECT_EQ(saves, std::vector<bool>{true});
    EXPECT_EQ(notices, 1);
    // Only region 1 was filled, yet files also appear for region 2 and for the second realm. That
    // realm writes to a folder of its own, named after it, and not into the folder of the world.
    EXPECT_TRUE(fs::exists(world->path / "1w.region"));
    EXPECT_TRUE(fs::exists(world->path / "2e.region"));
    EXPECT_TRUE(fs::exists("worlds/beta/0a.region"));
}

// Blocks one file at a time and checks that a failure is logged with its path, that nobody is told
// the save succeeded, and that unsaved tiles stay marked for the next save.
TEST_F(WorldTest, AFailedWriteIsReportedAndNotAnnounced)
{
    struct Case {
        const char* blocked;  // made a folder, so that the file cannot replace it
        bool asynchronous;
    };
    for (Case c : {Case{"data", false}, Case{"data", true}, Case{"1e.region", false}, Case{"1e.region", true},
                   Case{"1w.region", true}}) {
        SCOPED_TRACE(std::string(c.blocked) + (c.asynchronous ? " async" : " sync"));
        boost::shared_ptr<World> world = makeWorld();
        fill(world->realm, 1, pattern);
        fs::create_directories(world->path / c.blocked);
        // The counters belong to the fixture and live through all cases of the loop, so they are
        // cleared before each save.
        saves.clear();
        notices = 0;
        LogCapture log;
        world->save(c.asynchronous);
        settle();
        EXPECT_TRUE(saves.empty());
        EXPECT_EQ(notices, 0);
        EXPECT_FALSE(log.find("Could not save: worlds/alpha/" + std::string(c.blocked)).empty());
        // Tiles whose file was not written are written by the next save. A synchronous
        // save replaces all of its files or none.
        EXPECT_EQ(world->realm->getLayers()->getTileLayer(LayerType::Wall)->isRegionDirty(1),
                  !c.asynchronous || std::string(c.blocked) != "1e.region");
        if (!c.asynchronous) {
            // "1w.region" was not the blocked file in the synchronous cases, but it must be absent
            // all the same, because one failure holds back the whole set.
            EXPECT_FALSE(fs::exists(world->path / "1w.region"));
            EXPECT_TRUE(fs::is_directory(world->path / c.blocked));
        }
        // The next case uses the same world name, so both the published world and its folder must
        // go, or files and blocking folders would carry over.
        World::reset();
        fs::remove_all("worlds");
    }
}

TEST_F(WorldTest, NamesAndFoldersOutsideWorldsAreRefused)
{
    // The name becomes a folder under "worlds", so empty names, separators of either kind and any
    // dots that could climb out are refused. Creating and joining apply the same rule, and neither
    // leaves a world published.
    for (const char* name : {"", "/etc", "a/b", "a\\b", "..", "a..b", "."}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(World::create(game, name, TileVector(256, 64)), InvalidWorld);
        EXPECT_THROW(World::join(game, 5, name, RealmInfoList()), InvalidWorld);
        EXPECT_FALSE(World::get());
    }
    // Realm names become folders too. The world's name is valid here, so the exception must come
    // from the record of the realm.
    RealmInfo escaping;
    escaping.name = "../out";
    escaping.uid = 1;
    escaping.size = PixelVector(4096, 1024);
    EXPECT_THROW(World::join(game, 5, "fine", RealmInfoList{escaping}), InvalidRealm);
    EXPECT_FALSE(World::get());

    // Only a direct child of "worlds" is accepted: "worlds" itself is too short, "worlds/a/b" too
    // deep, and a path with ".." is refused even though it starts with "worlds".
    for (const char* folder : {"worlds/../x", "../worlds/x", "/tmp/worlds/x", "elsewhere/x", "worlds", "worlds/a/b"}) {
        SCOPED_TRACE(folder);
        EXPECT_THROW(World::load(game, folder), InvalidWorld);
    }
    // An "info" naming a world outside "worlds" is refused before anything is read there.
    DataStream info;
    // An "info" file starts with the world's name, followed by its uid. The folder is valid, so
    // only the name inside the file can cause the refusal.
    info.writeString("../../evil");
    info.writeUint32(1);
    fs::create_directories("worlds/good");
    File::save("worlds/good/info", info);
    EXPECT_THROW(World::load(game, "worlds/good"), InvalidWorld);
    // The same folder given absolutely is fine.
    EXPECT_TRUE(worldFolderName(fs::current_path() / "worlds" / "good"));
    EXPECT_FALSE(fs::exists("evil"));
    EXPECT_FALSE(World::get());
}

TEST_F(WorldTest, AFailedLoadPublishesNothing)
{
    boost::shared_ptr<World> world = makeWorld();
    world->save(false);
    writeInfo(world);
    World::reset();

    // No "data": refused before a world is made.
    fs::rename("worlds/alpha/data", "worlds/alpha/saved");
    EXPECT_THROW(World::load(game, "worlds/alpha"), FileNotFound);
    EXPECT_FALSE(World::get());

    // Damaged "data": the half-made world is taken back, with its listeners.
    DataStream data;
    File::load("worlds/alpha/saved", data);
    // Counted after the reset, so it holds no listener of a world. Each failed load must bring the
    // count back to exactly this number.
    const std::size_t before = (*game->getEvents())["exit_game"].size();
    for (const char* cut : {"half", "records"}) {
        SCOPED_TRACE(cut);
        DataStream damaged;
        if (std::string(cut) == "half") {
            damaged.append(data.data(), data.size() / 2);
        } else {
            // The record count of a world without records, raised to billions.
            DataStream reader;
            reader.append(data.data(), data.size());
            reader.readString();
            // Walks over the fields in the order they were written, a string, a counted list of
            // ids, three numbers and one byte, until the reader stands right before the record
            // count. A change to the layout of "data" has to be followed here.
            std::uint32_t ids = reader.readUint32();
            for (std::uint32_t id = 0; id < ids; ++id) {
                reader.readUint32();
            }
            for (int field = 0; field < 3; ++field) {
                reader.readUint32();
            }
            reader.readUint8();
            // Joins the bytes before the count, the new count and the bytes after the old one.
            // With the count at offset 40 of 60 bytes this is 40 + 4 + 16 = 60, so the length is
            // unchanged and only the count, now 4294967280, is wrong.
            damaged.append(data.data(), reader.readPosition());
            damaged.writeUint32(0xFFFFFFF0u);
            damaged.append(data.data() + reader.readPosition() + 4, data.size() - reader.readPosition() - 4);
        }
        File::save("worlds/alpha/data", damaged);
        LogCapture log;
        EXPECT_THROW(World::load(game, "worlds/alpha"), FileReadError);
        EXPECT_FALSE(World::get());
        // A world begins to listen for "exit_game" while it is being made, so an unchanged count
        // shows that the abandoned one was unhooked.
        EXPECT_EQ((*game->getEvents())["exit_game"].size(), before);
        EXPECT_FALSE(log.find("is damaged").empty());
    }
}

TEST_F(WorldTest, ResetTakesBackOnlyTheWorldsOwnListeners)
{
    boost::shared_ptr<RenderSystem> render = game->getSubsystem<RenderSystem>();
    bp::dict ns = vd::test::runScript("def other(*args): pass\n");
    render->getOnResize().listen(ns["other"]);
    (*game->getEvents())["exit_game"].listen(ns["other"]);
    const std::size_t exits = (*game->getEvents())["exit_game"].size();

    bp::dict seen = vd::test::runScript("unloaded = []\ndef note(world): unloaded.append(world.name)\n");
    (*game->getEvents())["world_unloaded"].listen(seen["note"]);
    makeWorld();
    // The world's registration cleared the render system, resize listeners included. The
    // clock and each realm's light handler follow resizes; the world answers "exit_game".
    EXPECT_EQ(render->getOnResize().size(), 3u);
    // Adds a foreign listener again, now beside the world's three. The reset must remove those
    // three and leave this one.
    render->getOnResize().listen(ns["other"]);
    EXPECT_EQ((*game->getEvents())["exit_game"].size(), exits + 1);

    World::reset();
    (*game->getEvents())["world_unloaded"].clear();
    EXPECT_EQ(render->getOnResize().size(), 1u);
    EXPECT_TRUE(render->getOnResize().listeners().back() == ns["other"]);
    EXPECT_EQ((*game->getEvents())["exit_game"].size(), exits);
    EXPECT_EQ(bp::len(seen["unloaded"]), 1);
    EXPECT_TRUE(vd::test::mainNamespace()["world"] == bp::object());
    EXPECT_FALSE(World::get());

    // A world replaced without a reset stops answering as well.
    boost::shared_ptr<World> first = World::create(game, "one", TileVector(256, 64));
    World::create(game, "two", TileVector(256, 64));
    EXPECT_EQ((*game->getEvents())["exit_game"].size(), exits + 1);
    // The new world has one realm, so its clock and a single light handler make two. The foreign
    // resize listener went when the world was registered.
    EXPECT_EQ(render->getOnResize().size(), 2u);
    World::reset();
    EXPECT_TRUE(render->getOnResize().empty());
    (*game->getEvents())["exit_game"].remove(ns["other"]);

    // Reset without a world does nothing.
    World::reset();
}

TEST_F(WorldTest, GameExitSavesAtOnce)
{
    boost::shared_ptr<World> world = makeWorld();
    fill(world->realm, 0, pattern);
    (*game->getEvents())["exit_game"].invoke();
    // Checked without settle(): the save on exit has to be finished and announced when the event
    // returns.
    EXPECT_EQ(saves, std::vector<bool>{false});
    EXPECT_TRUE(fs::exists(world->path / "0g.region"));
}

TEST_F(WorldTest, UpdateRunsOnlyOnceLoaded)
{
    boost::shared_ptr<World> world = makeWorld();
    auto player = boost::make_shared<Player>();
    player->useTimer.reset(30);
    world->players.push_back(player);

    // Until the world is marked loaded, an update leaves timers, players and clock untouched,
    // however much time is passed in.
    world->update(1000);
    EXPECT_EQ(player->useTimer.remaining(), 30);
    EXPECT_EQ(player->grabbed.elapsed, 0u);
    EXPECT_EQ(world->time->minutes.get(), 0);

    world->setLoaded(true);
    world->update(50);
    // 50 milliseconds exceed the 30 left, and the timer stops at 0 instead of going negative. Its
    // total keeps the original length.
    EXPECT_EQ(player->useTimer.remaining(), 0);
    EXPECT_EQ(player->useTimer.total(), 30);
    EXPECT_EQ(player->grabbed.elapsed, 50u);
    player->grabbed.elapsed = 0xFFFFFFF0u;
    world->update(1000);
    // The elapsed time is an unsigned 32-bit number and wraps: 0xFFFFFFF0 is 16 short of 2^32, so
    // adding 1000 gives 984.
    EXPECT_EQ(player->grabbed.elapsed, 1000u - 16u);
    EXPECT_EQ(world->time->minutes.get(), 1);
}

// The list is anyone's to change (scripts, the network's arrivals and departures): a player
// is found as it stands in the list after each change, and one gone from it is not found.
TEST_F(WorldTest, APlayerIsFoundByNetworkIdHoweverTheListChanged)
{
    boost::shared_ptr<World> world = makeWorld();
    // Holds the players in a fixed order apart from the world's list, so the steps below can still
    // reach one that was taken out.
    std::vector<boost::shared_ptr<Player>> made;
    for (std::uint64_t id = 1; id <= 4; ++id) {
        made.push_back(boost::make_shared<Player>());
        made.back()->networkId = NetworkId(id);
    }
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The steps build on each other, so their order matters. By ids the list runs 1 2 3 4, then 1
    // 3 4, then 4 3 1, then 9 3 1, then an empty place before 9 3 1, then nothing, then 3 1.
    // Changing an id leaves the list itself untouched, so a lookup that only watched the list
    // would miss it.
    const Case cases[] = {
        {"all four", [&] { world->players = made; }},
        {"the second gone", [&] { world->players.erase(world->players.begin() + 1); }},
        {"in the other order", [&] { std::reverse(world->players.begin(), world->players.end()); }},
        {"one given another id", [&] { made[3]->networkId = NetworkId(9); }},
        {"an empty place", [&] { world->players.insert(world->players.begin(), nullptr); }},
        {"none", [&] { world->players.clear(); }},
        {"back again", [&] { world->players = {made[2], made[0]}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        for (std::uint64_t id = 1; id <= 9; ++id) {
            // A plain walk through the list gives the expected answer: the first match, with empty
            // places skipped. It stays empty for an unknown id, and findPlayer must then return
            // empty too. Ids up to 9 cover the changed id and some that no player has.
            boost::shared_ptr<Player> walked;
            for (const boost::shared_ptr<Player>& present : world->players) {
                if (present && present->networkId == NetworkId(id)) {
                    walked = present;
                    break;
                }
            }
            EXPECT_EQ(world->findPlayer(NetworkId(id)), walked) << id;
        }
    }
}

TEST_F(WorldTest, PlayersAreFoundByNetworkIdAndEntity)
{
    boost::shared_ptr<World> world = makeWorld();
    EXPECT_FALSE(world->getNewestPlayer());
    auto first = boost::make_shared<Player>();
    first->networkId = NetworkId(7);
    first->entity = rock(world->realm, Vector(1, 1), 0);
    // This player has no entity, so the lookups by entity below also run over a player without
    // one.
    auto second = boost::make_shared<Player>();
    second->networkId = NetworkId(8);
    world->players = {first, second};
    // The newest player is the last in the list.
    EXPECT_EQ(world->getNewestPlayer(), second);
    EXPECT_EQ(world->getPlayer(NetworkId(8)), second);
    EXPECT_EQ(world->getPlayer(first->entity), first);
    EXPECT_FALSE(world->getPlayer(rock(world->realm, Vector(2, 2), 0)));
    LogCapture log;
    // Unlike findPlayer and unlike the lookup by entity, getPlayer with an unknown network id
    // throws, and it logs the failure once.
    EXPECT_THROW(world->getPlayer(NetworkId(9)), BasicException);
    EXPECT_EQ(log.find("Player does not exist: ").size(), 1u);

    bp::dict ns = vd::test::runScript("def reader(p, s): pass\ndef writer(p, s): pass\n");
    world->addPlayerDataHandlers("bag", ns["reader"], ns["writer"]);
    // Registering the same name again replaces the pair instead of adding a second one. The
    // functions are swapped here to make the replacement visible.
    world->addPlayerDataHandlers("bag", ns["writer"], ns["reader"]);
    EXPECT_EQ(world->getPlayerReaders().size(), 1u);
    EXPECT_TRUE(world->getPlayerReaders().get("bag") == ns["writer"]);
    EXPECT_TRUE(world->getPlayerWriters().get("none").is_none());
}

TEST_F(WorldTest, JoinMakesARealmPerRecord)
{
    bp::dict ns = vd::test::runScript("order = []\ndef created(realm): order.append(realm.uid)\n");
    (*game->getEvents())["create_realm"].listen(ns["created"]);
    RealmInfo second;
    second.name = "second";
    second.uid = 2;
    second.size = PixelVector(8192, 1024);
    // Copied from the other record, so the two share a size and differ only in the fields set
    // below.
    RealmInfo first = second;
    first.name = "first";
    first.uid = 1;
    first.groundLevel = 12;
    boost::shared_ptr<World> world = World::join(game, 99, "joined", RealmInfoList{second, first});
    (*game->getEvents())["create_realm"].clear();
    EXPECT_EQ(bp::extract<std::string>(bp::str(ns["order"]))(), "[2, 1]");
    EXPECT_EQ(world->uid, 99u);
    // The main realm is the one with uid 1, wherever it stands in the list. The realms themselves
    // are created in list order, hence [2, 1] above.
    EXPECT_EQ(world->realm->name, "first");
    EXPECT_EQ(world->realm->groundLevel, 12u);

    World::join(game, 98, "no-first", RealmInfoList{second});
    // Without a record of uid 1 the join still succeeds, but the world has no main realm.
    EXPECT_FALSE(World::get()->realm);
}

// A save killed part way leaves every file either as it was or as the new save wrote
// it, so the world still loads.
TEST_F(WorldTest, TemporariesOfAKilledSaveAreRemovedByALoadOrTheNextSave)
{
    boost::shared_ptr<World> world = World::create(game, "alpha", TileVector(512, 64));
    registerSpots();
    world->save(false);
    writeInfo(world);

    // A process that has ended: its pid names no running one.
    pid_t gone = ::fork();
    // The child leaves through _exit, so it runs none of the exit handlers it inherited from the
    // test program. Waiting for it afterwards matters as well, since an ended child keeps its pid
    // until it is reaped.
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    // The parent of the test process serves as a running process other than the test itself.
    const std::string alive = std::to_string(::getppid());
    // A temporary is named with a leading dot, the target file, the pid of the writer, a number
    // and ".tmp".
    const std::vector<std::string> stale = {"worlds/alpha/.data." + dead + ".0.tmp",
                                            "worlds/alpha/.0e.region." + dead + ".17.tmp"};
    // A running process's save, and files that only look alike, are left alone.
    const std::vector<std::string> kept = {"worlds/alpha/.data." + alive + ".3.tmp", "worlds/alpha/notes.tmp",
                                           "worlds/alpha/.data." + dead + ".x.tmp", "worlds/alpha/data." + dead + ".0.tmp"};
    auto plant = [&] {
        for (const auto& name : stale) {
            std::ofstream(name) << "half";
        }
        for (const auto& name : kept) {
            std::ofstream(name) << "mine";
        }
    };
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const auto& name : stale) {
            EXPECT_FALSE(fs::exists(name)) << name;
        }
        for (const auto& name : kept) {
            EXPECT_TRUE(fs::exists(name)) << name;
        }
    };

    plant();
    World::reset();
    world = World::load(game, "worlds/alpha");
    registerSpots();
    check("load");
    // The load has already removed the stale files, so they are planted again to test the save by
    // itself.
    plant();
    world->save(false);
    check("save");
}

TEST_F(WorldTest, AnInterruptedSaveLeavesThePreviousSaveLoadable)
{
    // 8 regions of 16 segments each.
    boost::shared_ptr<World> world = World::create(game, "alpha", TileVector(2048, 256));
    registerSpots();
    // Fills a whole region with one id, so a file holding parts of two saves shows two different
    // ids.
    auto constant = [](std::uint32_t id) {
        return [id](std::int32_t, int, int, LayerType) { return id; };
    };
    for (std::uint32_t region = 0; region < 8; ++region) {
        fill(world->realm, region, constant(1));
    }
    world->save(false);
    writeInfo(world);

    fs::path started = fs::current_path() / "started";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The loop has no end, so the child never returns into the test framework and stops only
        // when it is killed. Every round writes its own number as tile id.
        for (std::uint32_t round = 2;; ++round) {
            for (std::uint32_t region = 0; region < 8; ++region) {
                fill(world->realm, region, constant(round));
            }
            world->save(false);
            // The marker appears after one complete save by the child, which tells the parent that
            // saving is under way. It lies outside the world's folder.
            if (round == 2) {
                File::save(started, DataStream());
            }
        }
    }
    // Killed at some point of a later save.
    while (!fs::exists(started)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(37));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Confirms that the child ended by a signal while it was still saving, and did not exit on its
    // own.
    ASSERT_TRUE(WIFSIGNALED(status));

    World::reset();
    LogCapture log;
    world = World::load(game, "worlds/alpha");
    registerSpots();
    loadAllRegions();
    EXPECT_TRUE(log.find("damaged").empty());
    EXPECT_TRUE(log.find("Could not read").empty());
    // Whatever the killed save had half written is gone.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator("worlds/alpha")) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    std::set<std::uint32_t> rounds;
    for (std::uint32_t region = 0; region < 8; ++region) {
        for (LayerType type : {LayerType::Wall, LayerType::Ground}) {
            boost::shared_ptr<TileLayer> layer = world->realm->getLayers()->getTileLayer(type);
            const SegmentList segments = world->realm->getLoader()->getSegments(region);
            // The first tile of the region sets the value that all others in the same layer must
            // match. Each region and layer is judged alone: one region from round 5 beside another
            // from round 4 is accepted.
            const std::uint32_t round = layer->tiles.at(static_cast<std::uint32_t>(segments.front()))[0][0].id;
            rounds.insert(round);
            // A whole file of one save, never a mix.
            for (std::int32_t segment : segments) {
                const TileSegment& tiles = layer->tiles.at(static_cast<std::uint32_t>(segment));
                for (std::size_t index = 0; index < TileSegment::COUNT; ++index) {
                    ASSERT_EQ(tiles.id(index), round) << "region " << region << " segment " << segment;
                }
            }
        }
    }
    // The set is ordered, so its first element is the smallest id found. Ids start at 1 with the
    // first save, and a 0 would mean tiles that no save had filled.
    EXPECT_GE(*rounds.begin(), 1u);
}

}  // namespace
