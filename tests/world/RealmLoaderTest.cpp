#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "support/Components.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/characters/MonsterSystem.h"
#include "vd/characters/NpcSystem.h"
#include "vd/characters/Player.h"
#include "vd/core/BasicSystem.h"
#include "vd/entity/Content.h"
#include "vd/physics/LightSystem.h"
#include "vd/physics/PhysicsComponent.h"
#include "world/WorldFixture.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;
using namespace vd;
using vd::test::LogCapture;
using vd::test::SpotComponent;
using vd::test::ValueComponent;

namespace {

std::string readFile(const fs::path& filePath)
{
    std::ifstream in(filePath.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& filePath, const std::string& bytes)
{
    std::ofstream(filePath.string(), std::ios::binary | std::ios::trunc) << bytes;
}

std::uint32_t pattern(std::int32_t segment, int x, int y, LayerType layer)
{
    return static_cast<std::uint32_t>(segment * 300 + x * 16 + y + (layer == LayerType::Wall ? 7 : 1));
}

class RealmLoaderTest : public vd::test::WorldFixture {
protected:
    // A new world: its one realm holds every region in memory.
    boost::shared_ptr<Realm> makeRealm(int regions = 3)
    {
        world = World::create(game, "alpha", TileVector(256 * regions, 64));
        registerSpots();
        return world->realm;
    }

    // The world saved, unloaded and loaded again: its realm holds no region yet.
    boost::shared_ptr<Realm> reloadRealm()
    {
        world->save(false);
        writeInfo(world);
        World::reset();
        world = World::load(game, "worlds/alpha");
        registerSpots();
        return world->realm;
    }

    // Records onRegionLoad and onRegionUnload as scripts see them.
    bp::dict watch(const boost::shared_ptr<RealmLoader>& loader)
    {
        bp::dict ns = vd::test::runScript(
            "loads = []\nunloads = []\n"
            "def load(region, segments, ms): loads.append((region, list(segments), ms))\n"
            "def unload(region, segments): unloads.append((region, len(segments)))\n");
        loader->onRegionLoad.listen(ns["load"]);
        loader->onRegionUnload.listen(ns["unload"]);
        return ns;
    }

    static std::set<std::uint32_t> loaded(const boost::shared_ptr<RealmLoader>& loader)
    {
        std::set<std::uint32_t> regions;
        for (const auto& entry : loader->loadedRegions) {
            regions.insert(entry.first);
        }
        return regions;
    }

    // A new realm, with a content whose entities have a component of each kind of system: the
    // generic one (a tally of its updates), a monster's and an NPC's (their cores note each
    // update in `beats`) and a light's. Its destroy hook notes the entity in `ends`.
    boost::shared_ptr<Realm> makeBeastRealm()
    {
        mods.write("mods/stones/things/beast.ce",
                   "import vardo\n"
                   "from vardo.component import ComponentDefinition, Light, Monster, Npc\n"
                   "class Spot(ComponentDefinition):\n"
                   "    def getType(self):\n"
                   "        return 'spot'\n"
                   "class Tally(ComponentDefinition):\n"
                   "    def getType(self):\n"
                   "        return 'tally'\n"
                   "class Core:\n"
                   "    def update(self, frameTime):\n"
                   "        beats.append(frameTime)\n"
                   "class _Content:\n"
                   "    name = 'beast'\n"
                   "    components = [Spot(), Tally(), Monster(onCreate=lambda e, c: Core()),\n"
                   "                  Npc(onCreate=lambda e, c: Core()), Light()]\n"
                   "    _onCreate = staticmethod(lambda e: e.monster.create())\n"
                   "    _onDestroy = staticmethod(lambda e: ends.append(e.id))\n"
                   "vardo.game.entity.associate(_Content())\n");
        main = vd::test::mainNamespace();
        main["beats"] = bp::list();
        main["ends"] = bp::list();
        boost::shared_ptr<Realm> realm = makeRealm();
        game->registerComponent("tally",
                                [](boost::shared_ptr<Entity> entity, const std::string& key,
                                   bp::object) -> boost::shared_ptr<Component> {
                                    auto tally = boost::make_shared<ValueComponent>(key, 41);
                                    entity->add(tally);
                                    return tally;
                                });
        return realm;
    }

    // As a player coming near does, then the files arrive.
    void loadRegion(RealmLoader& loader, std::uint32_t region)
    {
        loader.updateRegion(region, RealmLoader::Handler());
        clock += 250;
        settle();
    }

    boost::shared_ptr<Entity> beast(const boost::shared_ptr<Realm>& realm, Vector position)
    {
        boost::shared_ptr<Entity> made =
            game->getEntityManager()->createEntity(game->getContentStash()->get("beast"));
        made->setLayer(static_cast<int>(LayerType::Back));
        made->setPosition(position);
        realm->add(made);
        return made;
    }

    // The entries of the beast's systems, and the entities the manager holds.
    struct Entries {
        std::size_t generic;
        std::size_t monsters;
        std::size_t npcs;
        std::size_t lights;
        std::size_t live;
        Entries plus(std::size_t more) const
        {
            return {generic + more, monsters + more, npcs + more, lights + more, live + more};
        }
        bool operator==(const Entries&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Entries& e)
        {
            return out << "generic " << e.generic << ", monsters " << e.monsters << ", npcs " << e.npcs
                       << ", lights " << e.lights << ", live " << e.live;
        }
    };

    Entries entries() const
    {
        std::size_t live = 0;
        for (const auto& entry : game->getEntityManager()->getEntities()) {
            live += entry.second ? 1 : 0;
        }
        return {game->getBasicSystem()->getComponents().size(), game->getSubsystem<MonsterSystem>()->getCount(),
                game->getSubsystem<NpcSystem>()->get(game->getContentStash()->get("beast")->getId()).size(),
                game->getSubsystem<LightSystem>()->getLights().size(), live};
    }

    // One frame of the beast's systems.
    void frame()
    {
        game->getBasicSystem()->update(16);
        game->getSubsystem<MonsterSystem>()->update(16);
        game->getSubsystem<NpcSystem>()->update(16);
        game->getSubsystem<LightSystem>()->update(16);
    }

    boost::shared_ptr<World> world;
    bp::object main;
};

TEST_F(RealmLoaderTest, NearbyRegionsWrapAroundTheRealm)
{
    struct Case {
        int regions;
        float x;
        std::set<std::uint32_t> expected;
    };
    for (const Case& c : {Case{8, 10, {0, 7, 1}}, Case{8, 7 * 4096 + 5, {7, 6, 0}}, Case{8, 3 * 4096, {2, 3, 4}},
                          Case{1, 100, {0}}, Case{2, 100, {0, 1}}, Case{8, -1, {7, 6, 0}}}) {
        SCOPED_TRACE(std::to_string(c.regions) + " regions, x " + std::to_string(c.x));
        boost::shared_ptr<Realm> realm = makeRealm(c.regions);
        boost::shared_ptr<RealmLoader> loader = realm->getLoader();
        EXPECT_EQ(loader->getNearbyRegions(Vector(c.x, 500), realm->getLayers()->getTileLayer(LayerType::Ground)),
                  c.expected);
        World::reset();
    }
    // A position outside the realm's rows names no region; it never ends the process.
    boost::shared_ptr<Realm> realm = makeRealm();
    LogCapture log;
    EXPECT_TRUE(realm->getLoader()
                    ->getNearbyRegions(Vector(10, 1024), realm->getLayers()->getTileLayer(LayerType::Ground))
                    .empty());
    EXPECT_FALSE(realm->getLoader()->areNearbyRegionsLoaded(Vector(10, -17)));
    EXPECT_EQ(log.find("Invalid position resulting in no nearby regions: (10, 1024)").size(), 1u);
    EXPECT_TRUE(realm->getLoader()->areNearbyRegionsLoaded(Vector(10, 20)));
}

TEST_F(RealmLoaderTest, SegmentsAreListedColumnByColumn)
{
    world = World::create(game, "alpha", TileVector(256 * 2 + 0, 640));
    boost::shared_ptr<RealmLoader> loader = world->realm->getLoader();
    SegmentList first = loader->getSegments(0);
    ASSERT_EQ(first.size(), 16u * 40u);
    for (int index = 0; index < 80; ++index) {
        EXPECT_EQ(first[index], index);
    }
    EXPECT_EQ(loader->getSegments(1).front(), 16 * 40);
    EXPECT_TRUE(loader->getSegments(2).empty());
    EXPECT_EQ(loader->getRegionPath(12, "g"), fs::path("worlds/alpha/12g.region"));
}

TEST_F(RealmLoaderTest, AReloadRightAfterAnUnloadReadsWhatWasJustWritten)
{
    boost::shared_ptr<Realm> realm = makeRealm();
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();
    fill(realm, 1, pattern);
    boost::shared_ptr<Entity> stored = rock(realm, Vector(4096 + 700, 300), 77);
    const std::uint32_t id = stored->getId();
    bp::dict events = watch(loader);
    clock += 5000;

    loader->unloadRegion(1);
    EXPECT_FALSE(loader->isLoaded(1));
    EXPECT_EQ(loader->saveCountdown, RealmLoader::SAVE_INTERVAL);
    // The region's tiles and entities left memory.
    EXPECT_FALSE(realm->getLayers()->getTileLayer(LayerType::Ground)->tiles.count(
        static_cast<std::uint32_t>(loader->getSegments(1).front())));
    EXPECT_TRUE(realm->getLayers()->getEntityLayer(LayerType::Back)->getAll().empty());
    EXPECT_TRUE(stored->isDestroyed());

    // Asked for again before the writes are done: the reads wait for them.
    bp::dict handled = vd::test::runScript("calls = []\ndef handler(path, stream): calls.append(path)\n");
    loader->updateRegion(1, [&](const fs::path& path, DataStream&) { handled["calls"].attr("append")(path.string()); });
    loader->updateRegion(1, RealmLoader::Handler());
    EXPECT_TRUE(loader->isLoading(1));
    clock += 250;
    settle();

    EXPECT_TRUE(loader->isLoaded(1));
    EXPECT_EQ(mismatch(realm, 1, pattern), "");
    boost::shared_ptr<Entity> back = game->getEntityManager()->get(id);
    ASSERT_TRUE(back);
    EXPECT_NE(back, stored);
    EXPECT_EQ(back->getComponent<SpotComponent>()->value, 77);
    EXPECT_EQ(back->getPosition(), Vector(4096 + 700, 300));
    EXPECT_TRUE(realm->getLayers()->getEntityLayer(LayerType::Back)->has(back));
    EXPECT_EQ(bp::len(handled["calls"]), 1);
    EXPECT_EQ(bp::extract<std::string>(bp::str(events["unloads"]))(), "[(1, 64)]");
    ASSERT_EQ(bp::len(events["loads"]), 1);
    // Milliseconds since the unload.
    EXPECT_EQ(bp::extract<int>(events["loads"][0][2])(), 250);
    EXPECT_EQ(bp::len(events["loads"][0][1]), 64);
    // The unload asked the world to save.
    EXPECT_EQ(saves, std::vector<bool>{true});
}

// An entity of an unloaded region leaves every system and the manager, as a destroyed one
// does; but it lives on in the region's file under its id: no content hook runs, no guest
// hears of an end, and the id stays reserved until the region brings it back.
TEST_F(RealmLoaderTest, AnUnloadedEntityLeavesEverySystemLikeADestroyedOne)
{
    boost::shared_ptr<Realm> realm = makeBeastRealm();
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();
    EntityManager& manager = *game->getEntityManager();
    const Entries none = entries();
    struct Case {
        const char* name;
        bool unloaded;
    };
    std::uint32_t id = 0;
    for (const Case& c : {Case{"its region unloaded", true}, Case{"destroyed", false}}) {
        SCOPED_TRACE(c.name);
        if (!c.unloaded) {
            loadRegion(*loader, 1);
            manager.update();
            ASSERT_EQ(entries(), none.plus(1)) << "the region brought the entity back into each system once";
            ASSERT_TRUE(manager.get(id));
        }
        boost::shared_ptr<Entity> made = c.unloaded ? beast(realm, Vector(4096 + 700, 300)) : manager.get(id);
        id = made->getId();
        auto tally = boost::dynamic_pointer_cast<ValueComponent>(made->get("tally"));
        ASSERT_TRUE(tally);
        EXPECT_EQ(entries(), none.plus(1));
        // The frame reaches each system's component while the entity is in play.
        main["beats"] = bp::list();
        frame();
        EXPECT_EQ(tally->updates.size(), 1u);
        EXPECT_EQ(bp::len(main["beats"]), 2) << "the monster's and the NPC's core";
        const bp::ssize_t ends = bp::len(main["ends"]);
        boost::weak_ptr<Entity> watched = made;
        made.reset();

        // In the game's order: the region's save (or a script), the manager's update, a frame.
        if (c.unloaded) {
            loader->unloadRegion(1);
        } else {
            manager.destroy(manager.get(id));
        }
        manager.update();
        main["beats"] = bp::list();
        frame();
        EXPECT_TRUE(watched.expired());
        EXPECT_EQ(entries(), none);
        EXPECT_EQ(tally->updates.size(), 1u);
        EXPECT_EQ(bp::len(main["beats"]), 0);
        EXPECT_EQ(manager.getEntities().count(id), c.unloaded ? 1u : 0u) << "an unloaded entity's id stays reserved";
        EXPECT_EQ(manager.getDestroyed().has(id), !c.unloaded);
        EXPECT_EQ(bp::len(main["ends"]) - ends, c.unloaded ? 0 : 1);
    }
}

// Players walking to and fro load and unload regions all the time: the systems keep one
// entry per entity in play however often its region came and went, whether the region came
// back before the manager's update or after it.
TEST_F(RealmLoaderTest, WalkingThroughRegionsKeepsTheSystemsEntriesFlat)
{
    boost::shared_ptr<Realm> realm = makeBeastRealm();
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();
    EntityManager& manager = *game->getEntityManager();
    const Entries none = entries();
    std::vector<boost::weak_ptr<Entity>> first;
    for (std::uint32_t region = 0; region < 3; ++region) {
        first.push_back(beast(realm, Vector(4096.0f * static_cast<float>(region) + 700, 300)));
    }
    ASSERT_EQ(entries(), none.plus(3));
    for (int step = 0; step < 1000; ++step) {
        const std::uint32_t region = static_cast<std::uint32_t>(step % 3);
        loader->unloadRegion(region);
        if (step % 2 == 0) {
            manager.update();
        }
        loadRegion(*loader, region);
        manager.update();
        frame();
        ASSERT_TRUE(loader->isLoaded(region));
        ASSERT_EQ(entries(), none.plus(3)) << "after " << step + 1 << " unloads and loads";
    }
    for (const boost::weak_ptr<Entity>& entity : first) {
        EXPECT_TRUE(entity.expired());
    }
}

TEST_F(RealmLoaderTest, RegionsWithMissingOrDamagedFilesStillLoad)
{
    boost::shared_ptr<Realm> realm = makeRealm();
    fill(realm, 0, pattern);
    fill(realm, 2, pattern);
    realm = reloadRealm();
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();
    bp::dict events = watch(loader);
    EXPECT_TRUE(loaded(loader).empty());

    // Region 1 never had changed tiles: no tile files. Region 2 loses every file.
    EXPECT_FALSE(fs::exists("worlds/alpha/1w.region"));
    for (const char* kind : {"w", "g", "e", "a"}) {
        fs::remove(std::string("worlds/alpha/2") + kind + ".region");
    }
    // Region 0's ground file holds noise behind a valid header.
    DataStream noise;
    noise.writeUint8(1);
    noise.writeUint32(5000);
    noise.writeString("not compressed at all");
    File::save("worlds/alpha/0g.region", noise);

    LogCapture log;
    for (std::uint32_t region : {0u, 1u, 2u}) {
        loader->updateRegion(region, RealmLoader::Handler());
    }
    settle();
    EXPECT_EQ(loaded(loader), (std::set<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(bp::len(events["loads"]), 3);
    EXPECT_EQ(log.find("Region file is damaged: worlds/alpha/0g.region; kept as worlds/alpha/0g.region.damaged")
                  .size(),
              1u);
    // Missing tile files are normal (never written); missing entity and automata files are not.
    EXPECT_EQ(log.find("Could not read: worlds/alpha/2").size(), 2u);
    EXPECT_EQ(log.find("Could not read: worlds/alpha/2e.region").size(), 1u);
    EXPECT_EQ(log.find("Could not read: worlds/alpha/2a.region").size(), 1u);
    EXPECT_TRUE(log.find("1w.region").empty());
    EXPECT_TRUE(log.find("1g.region").empty());
    // The wall file of region 0 was fine.
    EXPECT_EQ(realm->getLayers()->getTileLayer(LayerType::Wall)->tiles.at(0)[1][2].id,
              pattern(0, 1, 2, LayerType::Wall));
    EXPECT_FALSE(realm->getLayers()->getTileLayer(LayerType::Ground)->tiles.count(0));
}

TEST_F(RealmLoaderTest, DamagedRegionFilesAreKeptAsideNotSavedOverEmpty)
{
    boost::shared_ptr<Realm> realm = makeRealm();
    for (std::int32_t value : {1, 2, 3}) {
        rock(realm, Vector(100.0f * value, 300), value);
    }
    realm = reloadRealm();
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();

    struct Case {
        const char* name;
        std::string bytes;  // left in the region's entity file
    };
    DataStream header;
    File::save("worlds/alpha/scratch", header);
    const std::string onlyHeader = readFile("worlds/alpha/scratch");
    fs::remove("worlds/alpha/scratch");
    const std::string whole = readFile("worlds/alpha/0e.region");
    // Region 0 loaded from an entity file of these bytes: the records of its damage.
    auto loadFrom = [&](const std::string& bytes) {
        writeFile("worlds/alpha/0e.region", bytes);
        fs::remove("worlds/alpha/0e.region.damaged");
        LogCapture log;
        loader->updateRegion(0, RealmLoader::Handler());
        settle();
        EXPECT_TRUE(loader->isLoaded(0));
        return log.find("Region file is damaged: worlds/alpha/0e.region; kept as worlds/alpha/0e.region.damaged")
            .size();
    };
    for (const Case& c : {Case{"empty", ""}, Case{"shorter than its header", whole.substr(0, FileHeader::SIZE - 1)},
                          Case{"header only", onlyHeader}, Case{"cut short", whole.substr(0, whole.size() - 3)}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadFrom(c.bytes), 1u);
        EXPECT_EQ(readFile("worlds/alpha/0e.region.damaged"), c.bytes);
        // The unload's save writes what the region now holds; the damaged bytes stay beside it.
        loader->unloadRegion(0);
        settle();
        EXPECT_TRUE(fs::exists("worlds/alpha/0e.region"));
        EXPECT_EQ(readFile("worlds/alpha/0e.region.damaged"), c.bytes);
    }
    // The last unload saved the region as it was left, without entities. Marked compressed
    // with an announced length of nothing, that region's bytes still read as a region: the
    // expansion fails, and the file must not be read as if it had expanded.
    DataStream saved;
    File::load("worlds/alpha/0e.region", saved);
    saved.decompress();
    ASSERT_TRUE(saved.good());
    const std::string fileHeader = readFile("worlds/alpha/0e.region").substr(0, FileHeader::SIZE);
    const std::string body(saved.data() + saved.readPosition(), saved.size() - saved.readPosition());
    const std::string emptied = fileHeader + std::string(1, '\0') + body;
    const std::string unexpandable = fileHeader + std::string("\1\0\0\0\0", 5) + body;
    for (const Case& c : {Case{"stored", emptied}, Case{"compressed, its expansion failing", unexpandable}}) {
        SCOPED_TRACE(c.name);
        const bool damaged = c.bytes == unexpandable;
        EXPECT_EQ(loadFrom(c.bytes), damaged ? 1u : 0u);
        EXPECT_EQ(fs::exists("worlds/alpha/0e.region.damaged"), damaged);
        loader->unloadRegion(0);
        settle();
    }

    // A whole file is neither moved nor reported.
    writeFile("worlds/alpha/0e.region", whole);
    fs::remove("worlds/alpha/0e.region.damaged");
    LogCapture log;
    loader->updateRegion(0, RealmLoader::Handler());
    settle();
    EXPECT_TRUE(log.find("damaged").empty());
    EXPECT_FALSE(fs::exists("worlds/alpha/0e.region.damaged"));
    EXPECT_EQ(realm->getLayers()->getEntityLayer(LayerType::Back)->getAll().size(), 3u);
}

TEST_F(RealmLoaderTest, RegionReadersNoticeAStreamThatEndsEarly)
{
    makeRealm();
    boost::shared_ptr<RealmLoader> loader = reloadRealm()->getLoader();
    struct Case {
        const char* file;
        std::vector<std::uint32_t> words;  // the whole payload, before compression
        const char* reason;
    };
    const Case cases[] = {
        {"a", {3}, "Automata data ends before its 3 nodes"},
        {"a", {1, 7}, "Automata data ends before its 1 nodes"},
        // The back layer is empty; the item and fore layers lack even their counts.
        {"e", {0}, "Entity data of layer"},
        {"e", {0, 0}, "ends before its count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.reason);
        const std::string name = std::string("worlds/alpha/0") + c.file + ".region";
        DataStream payload;
        for (std::uint32_t word : c.words) {
            payload.writeUint32(word);
        }
        payload.compress();
        File::save(name, payload);
        fs::remove(name + ".damaged");

        LogCapture log;
        loader->updateRegion(0, RealmLoader::Handler());
        settle();
        ASSERT_TRUE(loader->isLoaded(0));
        EXPECT_EQ(log.find("Failed to load region file " + name + ": ").size(), 1u);
        EXPECT_EQ(log.find(c.reason).size(), 2u);  // the refusal and the file's record
        EXPECT_TRUE(fs::exists(name + ".damaged"));
        loader->unloadRegion(0);
        settle();
    }
}

TEST_F(RealmLoaderTest, FilesThatNeverArriveDoNotBlockTheRegion)
{
    makeRealm();
    boost::shared_ptr<RealmLoader> loader = reloadRealm()->getLoader();
    bp::dict events = watch(loader);

    // The first request's files are still on their way when it is given up.
    loader->updateRegion(1, RealmLoader::Handler());
    clock += RealmLoader::LOADING_TIMEOUT;
    LogCapture log;
    loader->update(0);
    EXPECT_FALSE(loader->isLoading(1));
    EXPECT_EQ(log.find("Region files did not all arrive, requesting them again: 1").size(), 1u);

    loader->updateRegion(1, RealmLoader::Handler());
    settle();
    // The late files of the first request are dropped: one load, counted once.
    EXPECT_TRUE(loader->isLoaded(1));
    EXPECT_FALSE(loader->isLoading(1));
    EXPECT_EQ(bp::len(events["loads"]), 1);
}

TEST_F(RealmLoaderTest, RegionsNoPlayerIsNearUnloadAfterTwoMinutes)
{
    boost::shared_ptr<Realm> realm = makeRealm(8);
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();
    auto player = boost::make_shared<Player>();
    player->entity = rock(realm, Vector(100, 100), 0);
    player->entity->add(boost::make_shared<PhysicsComponent>());
    world->players.push_back(player);

    clock += RealmLoader::UNLOAD_TIMEOUT - 1;
    loader->update(0);
    EXPECT_EQ(loaded(loader).size(), 8u);

    LogCapture log;
    clock += 1;
    loader->update(0);
    // Near the player: its region and both neighbours, across the seam.
    EXPECT_EQ(loaded(loader), (std::set<std::uint32_t>{0, 1, 7}));
    EXPECT_EQ(log.find("Unloading timed out region: ").size(), 5u);
    EXPECT_EQ(log.find("Unloading region: ").size(), 5u);
    EXPECT_EQ(loader->saveCountdown, RealmLoader::SAVE_INTERVAL);
    // The player's entity stays: the Active layer is never stored with regions.
    EXPECT_FALSE(player->entity->isDestroyed());
}

TEST_F(RealmLoaderTest, TheWorldSavesEveryTwoMinutesOfFrameTime)
{
    boost::shared_ptr<Realm> realm = makeRealm();
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();
    loader->update(RealmLoader::SAVE_INTERVAL - 10);
    settle();
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(loader->saveCountdown, 10);
    loader->update(10);
    EXPECT_EQ(loader->saveCountdown, RealmLoader::SAVE_INTERVAL);
    settle();
    EXPECT_EQ(saves, std::vector<bool>{true});
    EXPECT_TRUE(fs::exists("worlds/alpha/2a.region"));
}

TEST_F(RealmLoaderTest, TileFilesAreWrittenOnlyForChangedLayers)
{
    boost::shared_ptr<Realm> realm = makeRealm();
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();
    fill(realm, 0, pattern);
    realm->getLayers()->getTileLayer(LayerType::Ground)->clearDirtyRegion(0);
    loader->saveRegion(0, false, false);
    EXPECT_TRUE(fs::exists("worlds/alpha/0w.region"));
    EXPECT_FALSE(fs::exists("worlds/alpha/0g.region"));
    EXPECT_FALSE(realm->getLayers()->getTileLayer(LayerType::Wall)->isRegionDirty(0));

    for (const char* kind : {"w", "e", "a"}) {
        fs::remove(std::string("worlds/alpha/0") + kind + ".region");
    }
    loader->saveRegion(0, false, false);
    EXPECT_FALSE(fs::exists("worlds/alpha/0w.region"));
    EXPECT_TRUE(fs::exists("worlds/alpha/0e.region"));
    EXPECT_TRUE(fs::exists("worlds/alpha/0a.region"));
    // An unchanged tile layer keeps its tiles in memory through an unload.
    loader->saveRegion(0, true, false);
    EXPECT_TRUE(realm->getLayers()->getTileLayer(LayerType::Wall)->tiles.count(0));
}

// The buffers a loader keeps from save to save hand nothing of one region's tiles to
// the next region's files.
TEST_F(RealmLoaderTest, EachRegionsTileFilesHoldItsOwnTilesOnly)
{
    boost::shared_ptr<Realm> realm = makeRealm();
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();
    fill(realm, 0, pattern);
    fill(realm, 1, pattern);
    loader->saveRegion(0, false, false);
    const std::string first = readFile("worlds/alpha/0g.region");
    loader->saveRegion(1, false, false);
    realm->getLayers()->getTileLayer(LayerType::Ground)->markRegionDirty(0);
    loader->saveRegion(0, false, false);
    EXPECT_EQ(readFile("worlds/alpha/0g.region"), first);

    realm = reloadRealm();
    loader = realm->getLoader();
    loader->updateRegion(0, RealmLoader::Handler());
    loader->updateRegion(1, RealmLoader::Handler());
    settle();
    EXPECT_EQ(mismatch(realm, 0, pattern), "");
    EXPECT_EQ(mismatch(realm, 1, pattern), "");
}

TEST_F(RealmLoaderTest, RegionsThatAreNotLoadedAreNeitherSavedNorUnloaded)
{
    boost::shared_ptr<Realm> realm = makeRealm();
    rock(realm, Vector(300, 300), 5);
    realm = reloadRealm();
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();
    const auto written = fs::last_write_time("worlds/alpha/0e.region");
    const auto size = fs::file_size("worlds/alpha/0e.region");
    bp::dict events = watch(loader);
    LogCapture log;
    loader->saveRegion(0, false, false);
    loader->unloadRegion(0);
    loader->saveRegion(9, false, false);
    loader->updateRegion(9, RealmLoader::Handler());
    settle();
    EXPECT_EQ(fs::file_size("worlds/alpha/0e.region"), size);
    EXPECT_EQ(fs::last_write_time("worlds/alpha/0e.region"), written);
    EXPECT_EQ(bp::len(events["unloads"]), 0);
    EXPECT_EQ(log.find("Cannot save region 0: it is not loaded").size(), 1u);
    EXPECT_EQ(log.find("Cannot unload region 0: it is not loaded").size(), 1u);
    EXPECT_EQ(log.find("Cannot save region 9: the realm has 3 regions").size(), 1u);
    EXPECT_FALSE(loader->isLoading(9));
}

}  // namespace

namespace {

TEST_F(RealmLoaderTest, AnAtOnceSaveLandsAfterTheQueuedOnes)
{
    boost::shared_ptr<Realm> realm = makeRealm();
    boost::shared_ptr<RealmLoader> loader = realm->getLoader();
    for (std::uint32_t round = 1; round <= 5; ++round) {
        fill(realm, 0, [round](std::int32_t, int, int, LayerType) { return round; });
        loader->saveRegion(0, false, true);
        fill(realm, 0, [round](std::int32_t, int, int, LayerType) { return round + 100; });
        loader->saveRegion(0, false, false);
        settle();
        DataStream stored;
        File::load("worlds/alpha/0g.region", stored);
        stored.decompress();
        stored.readUint32();
        stored.readUint32();
        EXPECT_EQ(stored.readUint32(), round + 100);
    }
}

}  // namespace
